/*
 * Stores the kitchen tickets and hands out the sequence number that each insert and update stamps
 * on its row. A reader that remembers the highest number it has seen can ask for the rows above
 * it, so a new number must lie above every earlier one; next_hub_ticket_seq sees to that with a
 * setting kept beside the table. The whole-ticket statements share one column list, which
 * hub_ticket_from_row reads back by position. Lookups by station or line narrow the rows in SQL
 * first and filter the decoded tickets afterwards.
 */
#include "db/hub_tickets.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "db/json_error_text.hpp"
#include "db/local_settings.hpp"
#include "db/rows.hpp"
#include "db/sql_text.hpp"
#include "records/record_json.hpp"

namespace repo::kitchen_screen {

namespace {

// There are 29 columns, from uuid at 0 to alerts at 28, in the order of the next() calls in
// hub_ticket_from_row. A column added in the middle shifts all the later ones. reported_state is
// not among them; it has its own read and write below.
constexpr std::string_view SELECT_TICKETS =
    "SELECT uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, ticket_number, course, "
    "place, covers, waiter_name, waiter_staff_uuid, void_reason, reprint_of_ticket_uuid, sent_at, received_at, "
    "lines, ready_at, bumped_at, delivered_at, on_screen, print_device_uuid, printed_at, sale_closed_at, "
    "updated_by_device_uuid, updated_by_staff_name, updated_at, alerts FROM hub_tickets";
constexpr std::string_view BY_UUID = " WHERE uuid = ?1";
// A ticket not yet bumped passes whatever its age, and a bumped one passes while bumped_at is at
// or after ?2: with ?2 at 1000, a bump at 1000 is kept and one at 999 is not. A ticket taken off
// the screen does not appear here even when its seq is new.
constexpr std::string_view ON_SCREEN_SINCE =
    " WHERE seq > ?1 AND on_screen = 1 AND (bumped_at IS NULL OR bumped_at >= ?2) ORDER BY received_at, seq";
constexpr std::string_view CHANGED_SINCE = " WHERE seq > ?1 ORDER BY seq";
// instr finds the text anywhere in the stored JSON, so a match in some other field counts too
// until hub_tickets_with_line drops it. The order matters: first_void_received_at takes the first
// row as the earliest.
constexpr std::string_view VOIDS_NAMING = " WHERE kind = 'void' AND instr(lines, ?1) > 0 ORDER BY received_at, seq";
constexpr std::string_view OTHERS_NAMING = " WHERE kind <> 'void' AND instr(lines, ?1) > 0 ORDER BY received_at, seq";

// A row read by position, keeping the first failure.
class Columns {
 public:
  explicit Columns(const db::Statement& stmt) : stmt_(stmt) {}

  template <class T>
  void next(T& out) {
    const int i = at_++;
    // After the first failure later calls leave their targets alone, so a caller can run through
    // the whole list and test failure() once at the end.
    if (failure_) return;
    auto v = db::read_column<T>(stmt_, i);
    if (!v)
      failure_ = std::move(v.error());
    else
      out = std::move(*v);
  }

  // Being no template, this overload wins for a bool. The flag is read as an integer, and anything
  // but 0 is true; after a failure v is still 0 and out becomes false.
  void next(bool& out) {
    std::int64_t v = 0;
    next(v);
    out = v != 0;
  }

  const std::optional<db::DbError>& failure() const { return failure_; }

 private:
  // Held by reference, so the statement must outlive this object.
  const db::Statement& stmt_;
  int at_ = 0;
  std::optional<db::DbError> failure_;
};

// The setting's text as a signed decimal; anything else, or a value beyond 64 bits, is 0.
std::int64_t setting_number(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // At most one sign is taken off: "+12" gives 12 and "-5" gives -5, while "+-5" leaves "-5",
  // which fails the digit test and gives 0.
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view number = negative ? text : digits;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // A value that does not fit, such as 9223372036854775808, comes back as an error code and gives
  // 0.
  if (ec != std::errc{} || end != number.data() + number.size()) return 0;
  return v;
}

}  // namespace

std::string_view hub_ticket_select_sql(HubTicketSelect which) {
  switch (which) {
    case HubTicketSelect::ByUuid:
      return db::SqlText<SELECT_TICKETS, BY_UUID>::text;
    case HubTicketSelect::OnScreenSince:
      return db::SqlText<SELECT_TICKETS, ON_SCREEN_SINCE>::text;
    case HubTicketSelect::ChangedSince:
      return db::SqlText<SELECT_TICKETS, CHANGED_SINCE>::text;
    case HubTicketSelect::VoidsNaming:
      return db::SqlText<SELECT_TICKETS, VOIDS_NAMING>::text;
    case HubTicketSelect::OthersNaming:
      return db::SqlText<SELECT_TICKETS, OTHERS_NAMING>::text;
  }
  // Only a value that none of the cases names gets here, and it is treated as a lookup by uuid.
  return db::SqlText<SELECT_TICKETS, BY_UUID>::text;
}

std::expected<HubTicket, db::DbError> hub_ticket_from_row(const db::Statement& stmt) {
  HubTicket t;
  // These two columns hold JSON. They wait in locals until every column has been read, so text
  // from a failed read is not decoded.
  std::string lines, alerts;
  Columns c(stmt);
  c.next(t.uuid);
  c.next(t.seq);
  c.next(t.from_device_uuid);
  c.next(t.sale_uuid);
  c.next(t.station_uuid);
  c.next(t.station_name);
  c.next(t.kind);
  c.next(t.ticket_number);
  c.next(t.course);
  c.next(t.place);
  c.next(t.covers);
  c.next(t.waiter_name);
  c.next(t.waiter_staff_uuid);
  c.next(t.void_reason);
  c.next(t.reprint_of_ticket_uuid);
  c.next(t.sent_at);
  c.next(t.received_at);
  c.next(lines);
  c.next(t.ready_at);
  c.next(t.bumped_at);
  c.next(t.delivered_at);
  c.next(t.on_screen);
  c.next(t.print_device_uuid);
  c.next(t.printed_at);
  c.next(t.sale_closed_at);
  c.next(t.updated_by_device_uuid);
  c.next(t.updated_by_staff_name);
  c.next(t.updated_at);
  c.next(alerts);
  if (c.failure()) return std::unexpected(*c.failure());
  auto decoded = HubTicketLine::from_json_text(lines);
  if (!decoded) return std::unexpected(repo::json_error_text(decoded.error()));
  t.lines = std::move(*decoded);
  // Alerts that do not decode become an empty list and the ticket is still returned, whereas lines
  // that do not decode fail the whole row.
  t.alerts = json::from_text<std::vector<std::string>>(alerts).value_or(std::vector<std::string>{});
  return t;
}

std::expected<std::int64_t, db::DbError> hub_ticket_seq(db::Connection& conn) {
  auto setting = repo::local_settings::get(conn, HUB_TICKETS_SEQ_SETTING);
  if (!setting) return std::unexpected(setting.error());
  const std::int64_t kept = *setting ? setting_number(**setting) : 0;
  // MAX over an empty table is NULL, which COALESCE turns into 0 so that the column reads as a
  // number.
  auto highest = repo::query_one_row(conn, "SELECT COALESCE(MAX(seq), 0) FROM hub_tickets",
                                     [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!highest) return std::unexpected(highest.error());
  // The setting can be ahead of the table once a purge has removed the newest rows. With 41 kept
  // and 37 the highest row, the answer is 41, and the next number does not repeat one already
  // given out. With no setting, or one that is not a number, the answer is 37.
  return std::max(kept, highest->value_or(0));
}

std::expected<std::int64_t, db::DbError> next_hub_ticket_seq(db::Connection& conn, std::int64_t updated_at) {
  auto current = hub_ticket_seq(conn);
  if (!current) return std::unexpected(current.error());
  // Only damaged data gets here; going on would overflow.
  if (*current == std::numeric_limits<std::int64_t>::max())
    return std::unexpected(db::DbError::invalid_data("hub ticket sequence " + std::to_string(*current) +
                                                     " has no next number"));
  const std::int64_t next = *current + 1;
  // The number is saved before the ticket is written. If that write then fails, the number is
  // skipped and not used again, unless a rollback undoes both.
  if (auto r = repo::local_settings::set(conn, HUB_TICKETS_SEQ_SETTING, std::to_string(next), updated_at); !r)
    return std::unexpected(r.error());
  return next;
}

std::expected<std::optional<HubTicket>, db::DbError> hub_ticket(db::Connection& conn, std::string_view uuid) {
  auto found = select_hub_tickets(conn, HubTicketSelect::ByUuid, uuid);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<HubTicket>{};
  return std::optional<HubTicket>(std::move(found->front()));
}

std::expected<std::int64_t, db::DbError> insert_hub_ticket(db::Connection& conn, const HubTicket& t) {
  // Any seq already in t is ignored; the row gets the fresh number, which is also the result.
  auto seq = next_hub_ticket_seq(conn, t.updated_at);
  if (!seq) return std::unexpected(seq.error());
  const std::string lines = HubTicketLine::to_json_text(t.lines);
  const std::string alerts = json::to_text(t.alerts);
  // Values bind by position, so the columns, the placeholders and the arguments must keep one
  // order, with *seq second.
  auto r = conn.execute(
      "INSERT INTO hub_tickets (uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, "
      "ticket_number, course, place, covers, waiter_name, waiter_staff_uuid, void_reason, reprint_of_ticket_uuid, "
      "sent_at, received_at, lines, ready_at, bumped_at, delivered_at, on_screen, print_device_uuid, printed_at, "
      "sale_closed_at, updated_by_device_uuid, updated_by_staff_name, updated_at, alerts) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25, ?26, ?27, ?28, ?29)",
      t.uuid, *seq, t.from_device_uuid, t.sale_uuid, t.station_uuid, t.station_name, t.kind, t.ticket_number, t.course,
      t.place, t.covers, t.waiter_name, t.waiter_staff_uuid, t.void_reason, t.reprint_of_ticket_uuid, t.sent_at,
      t.received_at, lines, t.ready_at, t.bumped_at, t.delivered_at, t.on_screen, t.print_device_uuid, t.printed_at,
      t.sale_closed_at, t.updated_by_device_uuid, t.updated_by_staff_name, t.updated_at, alerts);
  if (!r) return std::unexpected(r.error());
  return *seq;
}

std::expected<std::int64_t, db::DbError> update_hub_ticket(db::Connection& conn, const HubTicket& t) {
  // An update takes a new number as well, which lifts the ticket above what a reader asking by seq
  // has already seen. The number is used up and returned even if no row has this uuid.
  auto seq = next_hub_ticket_seq(conn, t.updated_at);
  if (!seq) return std::unexpected(seq.error());
  const std::string lines = HubTicketLine::to_json_text(t.lines);
  // Only the columns named here change. Others, such as kind, station_uuid, ticket_number and
  // alerts, keep their stored values whatever t holds.
  auto r = conn.execute(
      "UPDATE hub_tickets SET seq = ?2, lines = ?3, ready_at = ?4, bumped_at = ?5, updated_by_device_uuid = ?6, "
      "updated_by_staff_name = ?7, updated_at = ?8, place = ?9, sale_uuid = ?10, delivered_at = ?11, "
      "on_screen = ?12, print_device_uuid = ?13, printed_at = ?14, sale_closed_at = ?15 WHERE uuid = ?1",
      t.uuid, *seq, lines, t.ready_at, t.bumped_at, t.updated_by_device_uuid, t.updated_by_staff_name, t.updated_at,
      t.place, t.sale_uuid, t.delivered_at, t.on_screen, t.print_device_uuid, t.printed_at, t.sale_closed_at);
  if (!r) return std::unexpected(r.error());
  return *seq;
}

std::expected<std::vector<HubTicket>, db::DbError> screen_tickets_since(db::Connection& conn,
                                                                        const std::vector<std::string>& station_uuids,
                                                                        std::int64_t since_seq,
                                                                        std::int64_t bumped_since) {
  // Without stations the filter below would drop every ticket, so the query is spared.
  if (station_uuids.empty()) return std::vector<HubTicket>{};
  auto tickets = select_hub_tickets(conn, HubTicketSelect::OnScreenSince, since_seq, bumped_since);
  if (!tickets) return std::unexpected(tickets.error());
  // The stations are matched here because their number varies while the statement is fixed.
  // erase_if keeps the order of the rows that stay.
  std::erase_if(*tickets, [&](const HubTicket& t) {
    return std::find(station_uuids.begin(), station_uuids.end(), t.station_uuid) == station_uuids.end();
  });
  return tickets;
}

std::expected<std::vector<HubTicket>, db::DbError> hub_tickets_with_line(db::Connection& conn, LineTicketKind kind,
                                                                         std::string_view line_uuid) {
  // SQLite narrows by text; only the rows found are decoded and compared exactly.
  auto tickets = select_hub_tickets(
      conn, kind == LineTicketKind::Void ? HubTicketSelect::VoidsNaming : HubTicketSelect::OthersNaming, line_uuid);
  if (!tickets) return std::unexpected(tickets.error());
  std::erase_if(*tickets, [&](const HubTicket& t) {
    // One line with exactly this uuid is enough to keep the ticket. Lines without a line_uuid do
    // not match.
    return std::none_of(t.lines.begin(), t.lines.end(),
                        [&](const HubTicketLine& l) { return l.line_uuid && *l.line_uuid == line_uuid; });
  });
  return tickets;
}

std::expected<std::optional<std::int64_t>, db::DbError> first_void_received_at(db::Connection& conn,
                                                                               std::string_view line_uuid) {
  auto voids = hub_tickets_with_line(conn, LineTicketKind::Void, line_uuid);
  if (!voids) return std::unexpected(voids.error());
  if (voids->empty()) return std::optional<std::int64_t>{};
  // The rows come sorted by received_at and the filter keeps that order, so the front one is the
  // earliest.
  return std::optional<std::int64_t>(voids->front().received_at);
}

std::expected<std::optional<std::string>, db::DbError> reported_state(db::Connection& conn, std::string_view uuid) {
  auto row = repo::query_one_row(
      conn, "SELECT reported_state FROM hub_tickets WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, uuid);
  if (!row) return std::unexpected(row.error());
  // The outer optional tells whether there is a row and the inner one whether its column is NULL.
  // Both become an empty result, so an unknown uuid looks the same as a ticket with no state
  // reported.
  return row->value_or(std::nullopt);
}

std::expected<void, db::DbError> set_reported_state(db::Connection& conn, std::string_view uuid,
                                                    std::string_view state) {
  // Leaves seq and updated_at as they are, so this write does not make the ticket count as changed
  // for readers asking by seq.
  return conn.run("UPDATE hub_tickets SET reported_state = ?2 WHERE uuid = ?1", uuid, state);
}

std::expected<std::int64_t, db::DbError> purge_bumped_hub_tickets(db::Connection& conn, std::int64_t bumped_before) {
  // A ticket that was never bumped stays, however old it is, and one bumped exactly at the bound
  // stays too. The highest seq may go with the deleted rows, which is why the numbering also
  // relies on the setting.
  return conn.execute("DELETE FROM hub_tickets WHERE bumped_at IS NOT NULL AND bumped_at < ?1", bumped_before);
}

}  // namespace repo::kitchen_screen
