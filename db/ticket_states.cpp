/*
 * Keeps one row per ticket in two forms: columns to filter on and to build KitchenTicketState
 * from, and the whole ticket as JSON text for printing. store_kitchen_ticket_state writes both in
 * one statement, gated by seq so that a late, older report cannot undo a newer one. State reads go
 * through kitchen_ticket_state_from_row, while the print list decodes the ticket text. Printing
 * here is noted in the printed_at column alone, which takes the ticket off that list; the JSON
 * text stays as reported.
 */
#include "db/ticket_states.hpp"

#include <algorithm>
#include <utility>

#include "db/json_error_text.hpp"
#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::kitchen_screen {

namespace {

// Both reads select the columns of kitchen_ticket_state_from_row.
constexpr std::string_view STATE_BY_UUID =
    "SELECT ticket_uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, place, "
    "waiter_staff_uuid, lines, ready_at, bumped_at, delivered_at, printed_at, sale_closed_at, received_at "
    "FROM kitchen_ticket_states WHERE ticket_uuid = ?1";
constexpr std::string_view NON_VOID_STATES =
    "SELECT ticket_uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, place, "
    "waiter_staff_uuid, lines, ready_at, bumped_at, delivered_at, printed_at, sale_closed_at, received_at "
    "FROM kitchen_ticket_states WHERE kind <> 'void' ORDER BY seq";

}  // namespace

std::expected<KitchenTicketState, db::DbError> kitchen_ticket_state_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using MaybeTime = std::optional<std::int64_t>;
  // Sixteen types in the order of the two select lists above. Seven of the first eight columns are
  // plain Text, so a changed order there would go unnoticed by the compiler.
  auto row = db::read_row<Text, std::int64_t, Text, Text, Text, Text, Text, Text, MaybeText, Text, MaybeTime, MaybeTime,
                          MaybeTime, MaybeTime, MaybeTime, std::int64_t>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, seq, from_device, sale, station, station_name, kind, place, waiter, lines, ready_at, bumped_at,
         delivered_at, printed_at, sale_closed_at, received_at] = *row;
  auto decoded = KitchenStateLine::from_json_text(lines);
  // Lines that do not decode fail the row instead of giving a ticket without lines, which would
  // look like a ticket with nothing ready. One such copy therefore also fails ready_line_marks.
  if (!decoded) return std::unexpected(repo::json_error_text(decoded.error()));
  KitchenTicketState state;
  state.ticket_uuid = std::move(uuid);
  state.seq = seq;
  state.from_device_uuid = std::move(from_device);
  state.sale_uuid = std::move(sale);
  state.station_uuid = std::move(station);
  state.station_name = std::move(station_name);
  state.kind = std::move(kind);
  state.place = std::move(place);
  state.waiter_staff_uuid = std::move(waiter);
  state.lines = std::move(*decoded);
  state.ready_at = ready_at;
  state.bumped_at = bumped_at;
  state.delivered_at = delivered_at;
  state.printed_at = printed_at;
  state.sale_closed_at = sale_closed_at;
  state.received_at = received_at;
  return state;
}

std::expected<void, db::DbError> store_kitchen_ticket_state(db::Connection& conn, const HubTicket& t,
                                                            std::int64_t now) {
  std::vector<KitchenStateLine> lines;
  lines.reserve(t.lines.size());
  // The lines column takes these five values per line, in the field order of KitchenStateLine; the
  // full ticket goes into the ticket column beside it.
  for (const HubTicketLine& l : t.lines) lines.push_back({l.line_uuid, l.name, l.quantity, l.ready_at, l.voided_at});
  const std::string lines_text = KitchenStateLine::to_json_text(lines);
  const std::string ticket_text = t.to_json_text();
  // With seq 7 stored, a report with seq 6 changes nothing and is no error, while 7 or 8 is
  // applied; accepting the equal one lets a repeated report refresh the row. COALESCE prefers the
  // stored printed_at: 500 stays 500 when the report has none, and an empty one takes the report's
  // value. As received_at is not refreshed, a ticket's age for purging and for
  // has_open_kitchen_tickets counts from its first store.
  return conn.run(
      "INSERT INTO kitchen_ticket_states (ticket_uuid, seq, from_device_uuid, sale_uuid, station_uuid, "
      "station_name, kind, place, waiter_staff_uuid, lines, ready_at, bumped_at, delivered_at, printed_at, "
      "sale_closed_at, received_at, updated_at, print_device_uuid, ticket) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
      "ON CONFLICT (ticket_uuid) DO UPDATE SET seq = excluded.seq, sale_uuid = excluded.sale_uuid, "
      "place = excluded.place, lines = excluded.lines, ready_at = excluded.ready_at, "
      "bumped_at = excluded.bumped_at, delivered_at = excluded.delivered_at, "
      "sale_closed_at = excluded.sale_closed_at, print_device_uuid = excluded.print_device_uuid, "
      "ticket = excluded.ticket, updated_at = excluded.updated_at, "
      "printed_at = COALESCE(kitchen_ticket_states.printed_at, excluded.printed_at) "
      "WHERE excluded.seq >= kitchen_ticket_states.seq",
      t.uuid, t.seq, t.from_device_uuid, t.sale_uuid, t.station_uuid, t.station_name, t.kind, t.place,
      t.waiter_staff_uuid, lines_text, t.ready_at, t.bumped_at, t.delivered_at, t.printed_at, t.sale_closed_at,
      t.received_at, now, t.print_device_uuid, ticket_text);
}

std::expected<std::optional<KitchenTicketState>, db::DbError> kitchen_ticket_state(db::Connection& conn,
                                                                                   std::string_view ticket_uuid) {
  return repo::query_one_row(conn, STATE_BY_UUID, kitchen_ticket_state_from_row, ticket_uuid);
}

std::expected<std::vector<HubTicket>, db::DbError> tickets_to_print_here(db::Connection& conn,
                                                                         std::string_view device_uuid) {
  // The filter looks at the columns, not at the JSON. A newer report naming another print device
  // takes the ticket off this device's list, and mark_state_printed does so even though the ticket
  // text does not change.
  return repo::query_rows(
      conn,
      "SELECT ticket FROM kitchen_ticket_states WHERE print_device_uuid = ?1 AND printed_at IS NULL "
      "ORDER BY received_at",
      [](const db::Statement& s) -> std::expected<HubTicket, db::DbError> {
        auto text = db::read_column<std::string>(s, 0);
        if (!text) return std::unexpected(text.error());
        auto ticket = HubTicket::from_json_text(*text);
        if (!ticket) return std::unexpected(repo::json_error_text(ticket.error()));
        return std::move(*ticket);
      },
      device_uuid);
}

std::expected<std::vector<ReadyLineMark>, db::DbError> ready_line_marks(db::Connection& conn,
                                                                        const std::vector<std::string>& line_uuids) {
  std::vector<ReadyLineMark> marks;
  // Without lines to look for, the read of all non-void copies below is spared.
  if (line_uuids.empty()) return marks;
  // Line uuids sit inside the lines JSON, so every non-void copy is read and decoded and the
  // matching is done in code. The cost grows with the table, which purge_kitchen_states keeps
  // short.
  auto copies = repo::query_rows(conn, NON_VOID_STATES, kitchen_ticket_state_from_row);
  if (!copies) return std::unexpected(copies.error());
  // Marks follow the copies and their lines, not the order of line_uuids. A line ready at 100 on
  // the copy with seq 3 and at 200 on the one with seq 5 gives 100, then 200. Naming a uuid twice
  // in line_uuids adds no mark.
  for (const KitchenTicketState& copy : *copies)
    for (const KitchenStateLine& line : copy.lines)
      if (line.line_uuid && line.ready_at && !line.voided_at &&
          std::find(line_uuids.begin(), line_uuids.end(), *line.line_uuid) != line_uuids.end())
        marks.push_back({*line.line_uuid, *line.ready_at, copy.bumped_at.has_value()});
  return marks;
}

std::expected<bool, db::DbError> has_open_kitchen_tickets(db::Connection& conn, std::int64_t since) {
  // Only the presence of a row counts, so the search stops at the first match and the selected 1
  // is never looked at.
  auto found = repo::query_one_row(
      conn,
      "SELECT 1 FROM kitchen_ticket_states WHERE bumped_at IS NULL AND sale_closed_at IS NULL "
      "AND received_at >= ?1 LIMIT 1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, since);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::expected<void, db::DbError> mark_state_printed(db::Connection& conn, std::string_view ticket_uuid,
                                                    std::int64_t printed_at) {
  // Unlike mark_ticket_printed, this replaces an earlier time. Later reports keep the value set
  // here, through the COALESCE in store_kitchen_ticket_state.
  return conn.run("UPDATE kitchen_ticket_states SET printed_at = ?2 WHERE ticket_uuid = ?1", ticket_uuid, printed_at);
}

std::expected<void, db::DbError> purge_kitchen_states(db::Connection& conn, std::int64_t before) {
  // A copy received exactly at the limit stays. A failure here returns before the notices are
  // touched; if the second delete fails, the first is undone only by rolling back the caller's
  // transaction.
  if (auto r = conn.run("DELETE FROM kitchen_ticket_states WHERE received_at < ?1", before); !r) return r;
  return conn.run("DELETE FROM ready_notices WHERE created_at < ?1", before);
}

}  // namespace repo::kitchen_screen
