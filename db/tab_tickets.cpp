/*
 * Stores tickets as rows of tab_tickets and selects those that need work. The reads share one
 * column list and one row reader, and differ only in the condition appended to it. Whether a
 * ticket waits for printing, for scheduling or for a report is not stored as a state: it follows
 * from which of printed_at, dismissed_at, payload, next_attempt_at and reported_at are NULL. The
 * updates further down move a ticket between those lists by setting or clearing these columns, so
 * a change to one side has to be checked against the other.
 */
#include "db/tab_tickets.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "db/sql_text.hpp"
#include "records/change_values.hpp"

namespace repo::restaurant {

namespace {

// The order of these 21 columns is the contract with tab_ticket_from_row. The trailing space
// separates the table name from the appended condition. The print device and print claim columns
// are not part of the record.
constexpr std::string_view SELECT_TICKET =
    "SELECT uuid, sale_uuid, kind, station_uuid, station_name, ticket_number, course, business_date, sent_at, "
    "sent_by_staff_uuid, printed_at, print_attempts, print_error, next_attempt_at, dismissed_at, reported_at, "
    "reprint_of_ticket_uuid, void_reason, lines, payload, sent_entity_uuid FROM tab_tickets ";
constexpr std::string_view BY_UUID = "WHERE uuid = ?1";
// rowid settles ties, so tickets sent at the same moment keep a steady order.
constexpr std::string_view OF_SALE = "WHERE sale_uuid = ?1 ORDER BY sent_at, rowid";
// The limit is inclusive: with next_attempt_at 1000 a ticket is due at now = 1000 but not at 999.
// A NULL next_attempt_at is kept out here and picked up by WITHOUT_ATTEMPT, so no ticket is in
// both lists.
constexpr std::string_view DUE =
    "WHERE printed_at IS NULL AND dismissed_at IS NULL AND payload IS NOT NULL "
    "AND next_attempt_at IS NOT NULL AND next_attempt_at <= ?1 ORDER BY sent_at, rowid";
// Tickets that have something to print but no time set for it; they stay out of DUE until
// next_attempt_at is filled.
constexpr std::string_view WITHOUT_ATTEMPT =
    "WHERE printed_at IS NULL AND dismissed_at IS NULL AND payload IS NOT NULL AND next_attempt_at IS NULL "
    "ORDER BY sent_at, rowid";
// Requires payload to be NULL where the two print lists require it to be present, so a ticket to
// report is not also one to print. Setting reported_at takes it off this list.
constexpr std::string_view TO_REPORT =
    "WHERE print_device_uuid = ?1 AND printed_at IS NULL AND payload IS NULL AND dismissed_at IS NULL "
    "AND reported_at IS NULL ORDER BY sent_at, rowid";
// sent_at alone orders this list, so tickets with equal times come in no fixed order.
constexpr std::string_view WITHOUT_DATE = "WHERE business_date = '' ORDER BY sent_at";

// An absent payload stays absent and is stored as NULL, which the conditions above test for.
std::optional<db::Blob> blob(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return db::Blob{*bytes};
}

// Condition is a reference to one of the constants above, so the full SQL text is fixed for each
// instantiation. The arguments fill ?1 onwards and have to match the placeholders of the chosen
// condition.
template <const std::string_view& Condition, class... A>
std::expected<std::vector<TabTicketRecord>, db::DbError> select_tickets(db::Connection& conn, const A&... args) {
  return repo::query_rows(conn, db::SqlText<SELECT_TICKET, Condition>::text, tab_ticket_from_row, args...);
}

}  // namespace

// The strict reader for stored text: a parse failure comes back as an error for the caller to
// judge.
std::expected<std::vector<TicketLine>, json::Error> parse_ticket_lines(std::string_view text) {
  return TicketLine::from_json_text(text);
}

// The lenient reader for a single JSON value: each field is taken by itself, so one that is
// missing does not cost the rest of the line. An object holding just a name of "Soup" gives that
// name with quantity "1" and the other fields absent.
TicketLine ticket_line_from_json(const nlohmann::json& value) {
  TicketLine line;
  line.line_uuid = repo::changes::json_text(value, "line_uuid");
  line.name = repo::changes::json_text(value, "name").value_or("");
  // The quantity stays text here, so no number is parsed or rounded on the way.
  line.quantity = repo::changes::json_text(value, "quantity").value_or("1");
  line.modifiers_text = repo::changes::json_text(value, "modifiers_text");
  line.note = repo::changes::json_text(value, "note");
  line.seat = repo::changes::json_i64(value, "seat");
  return line;
}

std::expected<TabTicketRecord, db::DbError> tab_ticket_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Int = std::int64_t;
  using MaybeInt = std::optional<std::int64_t>;
  using MaybeBytes = std::optional<std::vector<std::uint8_t>>;
  // Types are listed in SELECT_TICKET's order, and the names below follow it too. Columns read as
  // plain Text or Int are those the record always needs; the others may be NULL.
  auto row =
      db::read_row<Text, Text, Text, MaybeText, MaybeText, MaybeInt, MaybeInt, Text, Int, MaybeText, MaybeInt, Int,
                   MaybeText, MaybeInt, MaybeInt, MaybeInt, MaybeText, MaybeText, Text, MaybeBytes, MaybeText>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, sale_uuid, kind, station_uuid, station_name, ticket_number, course, business_date, sent_at, sent_by,
         printed_at, print_attempts, print_error, next_attempt_at, dismissed_at, reported_at, reprint_of, void_reason,
         lines, payload, sent_entity] = *row;
  // Filled by field name, so unlike the column list, the order of fields in TabTicketRecord does
  // not matter here.
  TabTicketRecord t;
  t.uuid = std::move(uuid);
  t.sale_uuid = std::move(sale_uuid);
  t.kind = std::move(kind);
  t.station_uuid = std::move(station_uuid);
  t.station_name = std::move(station_name);
  t.ticket_number = ticket_number;
  t.course = course;
  t.business_date = std::move(business_date);
  t.sent_at = sent_at;
  t.sent_by_staff_uuid = std::move(sent_by);
  t.printed_at = printed_at;
  t.print_attempts = print_attempts;
  t.print_error = std::move(print_error);
  t.next_attempt_at = next_attempt_at;
  t.dismissed_at = dismissed_at;
  t.reported_at = reported_at;
  t.reprint_of_ticket_uuid = std::move(reprint_of);
  t.void_reason = std::move(void_reason);
  // Lines that do not parse become an empty list and do not fail the read. One damaged row would
  // otherwise block every query that includes it.
  t.lines = parse_ticket_lines(lines).value_or(std::vector<TicketLine>{});
  t.payload = std::move(payload);
  t.sent_entity_uuid = std::move(sent_entity);
  return t;
}

// Placeholders follow the same column order as SELECT_TICKET, so a new column has to be added in
// the names, the numbers and the arguments. Columns outside the record, such as print_device_uuid
// and print_claim, get the table's defaults.
std::expected<void, db::DbError> insert_tab_ticket(db::Connection& conn, const TabTicketRecord& t) {
  return conn.run(
      "INSERT INTO tab_tickets (uuid, sale_uuid, kind, station_uuid, station_name, ticket_number, course, "
      "business_date, sent_at, sent_by_staff_uuid, printed_at, print_attempts, print_error, next_attempt_at, "
      "dismissed_at, reported_at, reprint_of_ticket_uuid, void_reason, lines, payload, sent_entity_uuid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
      t.uuid, t.sale_uuid, t.kind, t.station_uuid, t.station_name, t.ticket_number, t.course, t.business_date,
      t.sent_at, t.sent_by_staff_uuid, t.printed_at, t.print_attempts, t.print_error, t.next_attempt_at, t.dismissed_at,
      t.reported_at, t.reprint_of_ticket_uuid, t.void_reason, TicketLine::to_json_text(t.lines), blob(t.payload),
      t.sent_entity_uuid);
}

// An unknown uuid gives an empty optional, not an error.
std::expected<std::optional<TabTicketRecord>, db::DbError> tab_ticket(db::Connection& conn,
                                                                      std::string_view ticket_uuid) {
  return repo::query_one_row(conn, db::SqlText<SELECT_TICKET, BY_UUID>::text, tab_ticket_from_row, ticket_uuid);
}

std::expected<std::vector<TabTicketRecord>, db::DbError> tab_tickets(db::Connection& conn, std::string_view sale_uuid) {
  return select_tickets<OF_SALE>(conn, sale_uuid);
}

// The caller supplies the time, which has to be in the same unit as the stored next_attempt_at.
std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_due_for_print(db::Connection& conn, std::int64_t now) {
  return select_tickets<DUE>(conn, now);
}

std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_without_attempt(db::Connection& conn) {
  return select_tickets<WITHOUT_ATTEMPT>(conn);
}

std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_to_report(db::Connection& conn,
                                                                           std::string_view device_uuid) {
  return select_tickets<TO_REPORT>(conn, device_uuid);
}

std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_without_date(db::Connection& conn) {
  return select_tickets<WITHOUT_DATE>(conn);
}

std::expected<std::optional<std::string>, db::DbError> ticket_print_device(db::Connection& conn,
                                                                           std::string_view ticket_uuid) {
  auto device = repo::query_one_row(
      conn, "SELECT print_device_uuid FROM tab_tickets WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, ticket_uuid);
  if (!device) return std::unexpected(device.error());
  // A ticket that does not exist and one without a device both give no value.
  return device->value_or(std::nullopt);
}

// Records the outcome of one try. With print_attempts at 2, a failure passing no printed_at and a
// next time of 5000 leaves 3 attempts, and a ticket with a payload that is not dismissed is due
// again from 5000. All three values are written as given, so a missing printed_at clears an
// earlier one. The print claim is released in the same statement, whatever the outcome.
std::expected<void, db::DbError> record_print_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                      std::optional<std::int64_t> printed_at,
                                                      std::optional<std::string_view> error,
                                                      std::optional<std::int64_t> next_attempt_at) {
  return conn.run(
      "UPDATE tab_tickets SET print_attempts = print_attempts + 1, printed_at = ?2, print_error = ?3, "
      "next_attempt_at = ?4, print_claim = NULL, print_claimed_at = NULL WHERE uuid = ?1",
      ticket_uuid, printed_at, error, next_attempt_at);
}

// Resets the count and the error text but not next_attempt_at, so the ticket's place in the print
// lists does not change.
std::expected<void, db::DbError> clear_print_failure(db::Connection& conn, std::string_view ticket_uuid) {
  return conn.run("UPDATE tab_tickets SET print_attempts = 0, print_error = NULL WHERE uuid = ?1", ticket_uuid);
}

// For an unprinted ticket with a payload that is not dismissed, no value moves it from the due
// list to the one without an attempt, and a time moves it back.
std::expected<void, db::DbError> set_ticket_next_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                         std::optional<std::int64_t> next_attempt_at) {
  return conn.run("UPDATE tab_tickets SET next_attempt_at = ?2 WHERE uuid = ?1", ticket_uuid, next_attempt_at);
}

// dismissed_at alone takes the ticket out of the print and report lists; the planned attempt is
// cleared with it so that none remains on a dismissed ticket.
std::expected<void, db::DbError> dismiss_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                                std::int64_t dismissed_at) {
  return conn.run("UPDATE tab_tickets SET dismissed_at = ?2, next_attempt_at = NULL WHERE uuid = ?1", ticket_uuid,
                  dismissed_at);
}

std::expected<void, db::DbError> set_ticket_sent_entity(db::Connection& conn,
                                                        const std::vector<std::string>& ticket_uuids,
                                                        std::string_view entity_uuid) {
  // One UPDATE per ticket, stopping at the first error. Tickets before it are already changed, so
  // undoing them is left to the caller's transaction. An empty list writes nothing.
  for (const auto& uuid : ticket_uuids)
    if (auto r = conn.run("UPDATE tab_tickets SET sent_entity_uuid = ?2 WHERE uuid = ?1", uuid, entity_uuid); !r)
      return r;
  return {};
}

// Moves all tickets of the bill, printed or not. sent_at is kept, so on the target bill they are
// sorted in among its own tickets by time and not put at the end.
std::expected<void, db::DbError> move_tickets(db::Connection& conn, std::string_view from_sale_uuid,
                                              std::string_view to_sale_uuid) {
  return conn.run("UPDATE tab_tickets SET sale_uuid = ?2 WHERE sale_uuid = ?1", from_sale_uuid, to_sale_uuid);
}

// Touches the date alone; number_ticket sets it together with the number and the print state.
std::expected<void, db::DbError> set_ticket_business_date(db::Connection& conn, std::string_view ticket_uuid,
                                                          std::string_view business_date) {
  return conn.run("UPDATE tab_tickets SET business_date = ?2 WHERE uuid = ?1", ticket_uuid, business_date);
}

// Replaces all five values at once, so an omitted one is cleared and not kept. Passing a payload
// with a next attempt makes an open ticket printable, while no payload and no reported_at leaves
// it for the report list of its print device. Writing them in one statement keeps a ticket from
// being seen with a new number and an old payload.
std::expected<void, db::DbError> number_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                               std::optional<std::int64_t> ticket_number,
                                               std::string_view business_date,
                                               const std::optional<std::vector<std::uint8_t>>& payload,
                                               std::optional<std::int64_t> next_attempt_at,
                                               std::optional<std::int64_t> reported_at) {
  return conn.run(
      "UPDATE tab_tickets SET ticket_number = ?2, business_date = ?3, payload = ?4, next_attempt_at = ?5, "
      "reported_at = ?6 WHERE uuid = ?1",
      ticket_uuid, ticket_number, business_date, blob(payload), next_attempt_at, reported_at);
}

}  // namespace repo::restaurant
