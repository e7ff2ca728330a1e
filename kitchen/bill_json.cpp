/*
 * Turns one bill of the back office's JSON into rows of the local tables. `restore_server_tab`
 * decides whether the bill is written at all, builds the header, then goes through the lines and
 * the tickets, which take the bill's uuid and opening time from that header. The bill row goes in
 * before the rows that name it. The JSON readers report no errors: they answer with nothing and
 * the code around them picks a default, so the errors that come back are those of the store calls.
 */
#include "kitchen/bill_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/kitchen_ticket_numbers.hpp"
#include "db/server_tabs.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/decimal.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace kitchen_ops {

namespace {

using Json = nlohmann::json;
using errors::from_db;
using errors::PosError;

// The pointer leads into `object` and holds as long as that does. Null means a missing key or a
// value that is no object; a key holding JSON null still gives a pointer, and the readers' kind
// checks turn it away.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An empty string counts as given and is kept; a missing or non-text value gets a new uuid.
std::string text_or_new_uuid(const Json& object, std::string_view key) {
  auto given = bill_text(object, key);
  return given ? std::move(*given) : ids::new_uuid();
}

// True for a JSON true alone: 1 and "true" both read as false.
bool boolean(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Answers a reference, so the empty case needs an array that outlives the call. A missing or
// malformed list thus makes the callers' loops run zero times.
const Json& array_of(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  const Json* v = member(object, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

repo::restaurant::Tab bill_header(std::string_view sale_uuid, const Json& bill) {
  repo::restaurant::Tab t;
  t.sale_uuid = sale_uuid;
  auto opened_by = bill_text(bill, "opened_by_user_uuid");
  // Waiter and opener stand in for each other. With just an opener "A" both fields become "A",
  // with just a waiter "B" both become "B", and with neither both are empty.
  t.waiter_staff_uuid = bill_text(bill, "waiter_user_uuid").value_or(opened_by.value_or(""));
  t.opened_by_staff_uuid = opened_by.value_or(t.waiter_staff_uuid);
  t.receipt_number = bill_text(bill, "receipt_number").value_or("");
  t.receipt_counter = trailing_receipt_counter(t.receipt_number);
  const auto opened_at = repo::restaurant::json_time_ms(bill, "opened_at");
  // This time is used again further down: lines take it as the time they were added, and tickets
  // without a "sent_at" take it as their sending time.
  t.opened_at = opened_at ? *opened_at : time_util::now_ms();
  // The age confirmation is gathered from the bill's lines, not from a key of the bill itself.
  if (const auto age = repo::restaurant::read_age_confirmation(array_of(bill, "lines"))) {
    t.age_confirmed_at = age->confirmed_at;
    t.age_confirmed_by_staff_uuid = age->confirmed_by_staff_uuid;
  }
  t.order_type = bill_text(bill, "order_type").value_or("dine_in");
  t.dining_table_uuid = bill_text(bill, "dining_table_uuid");
  t.covers = bill_integer(bill, "covers");
  t.tab_name = bill_text(bill, "tab_name");
  t.customer_uuid = bill_text(bill, "customer_uuid");
  t.delivery_address = bill_text(bill, "delivery_address");
  t.delivery_phone = bill_text(bill, "delivery_phone");
  t.delivery_by_staff_uuid = bill_text(bill, "delivery_by_user_uuid");
  t.bill_printed_at = repo::restaurant::json_time_ms(bill, "bill_printed_at");
  // The default of 1 also reaches `set_server_version`, which is given this field after the lines
  // are stored.
  t.tab_version = bill_integer(bill, "tab_version").value_or(1);
  t.status = "open";
  return t;
}

// `position` is the caller's count, not a key of the element. The connection is needed for the
// name, which is why reading a line can fail with a store error.
std::expected<TabLine, PosError> bill_line(db::Connection& conn, const Json& element,
                                           const repo::restaurant::Tab& tab, std::string_view added_by,
                                           std::int64_t position) {
  TabLine l;
  l.uuid = text_or_new_uuid(element, "uuid");
  l.sale_uuid = tab.sale_uuid;
  l.parent_line_uuid = bill_text(element, "parent_line_uuid");
  l.deposit_for_line_uuid = bill_text(element, "deposit_for_line_uuid");
  l.position = position;
  l.item_uuid = bill_text(element, "catalogue_item_uuid");
  l.variant_uuid = bill_text(element, "variant_uuid");
  l.modifier_uuid = bill_text(element, "modifier_uuid");
  VORLEK_TRY_AS(l.name, repo::restaurant::line_name_from_json(conn, element), from_db);
  // Quantity is read from text. "1.5" goes through the parser, while a JSON number 1.5 is not text
  // and leaves one piece, as does text the parser rejects.
  l.quantity = pricing::ONE_PIECE;
  if (const auto quantity = bill_text(element, "quantity"))
    l.quantity = pricing::decimal::parse_quantity(*quantity).value_or(pricing::ONE_PIECE);
  l.unit_price_cents = bill_integer(element, "unit_price_cents").value_or(0);
  l.discount_cents = bill_integer(element, "discount_cents").value_or(0);
  l.charged_cents = bill_integer(element, "charged_cents").value_or(0);
  l.note = bill_text(element, "note");
  l.seat = bill_integer(element, "seat");
  l.course = bill_integer(element, "course");
  l.sent_at = repo::restaurant::json_time_ms(element, "sent_at");
  l.added_by_staff_uuid = added_by;
  l.added_at = tab.opened_at;
  l.package_name = bill_text(element, "package_name");
  l.awaiting_confirmation = boolean(element, "awaiting_confirmation");
  l.quantity_fixed = boolean(element, "quantity_fixed");
  return l;
}

// Stores one ticket of the bill and decides whether this till still has to print it. The steps
// build on each other: the sending time gives the business date, the date picks the ticket
// counter, and the row must exist before its print device can be set.
std::expected<void, PosError> restore_ticket(db::Connection& conn, const Json& element,
                                             const repo::restaurant::Tab& tab, std::string_view device_uuid,
                                             const settings::Settings& settings) {
  const auto given_uuid = bill_text(element, "uuid");
  const auto print_device = bill_text(element, "print_device_uuid");
  const auto printed_at = repo::restaurant::json_time_ms(element, "printed_at");

  repo::restaurant::TabTicketRecord t;
  t.uuid = given_uuid ? *given_uuid : ids::new_uuid();
  t.sale_uuid = tab.sale_uuid;
  t.kind = bill_text(element, "kind").value_or("order");
  t.station_uuid = bill_text(element, "kitchen_station_uuid");
  t.station_name = bill_text(element, "station_name");
  t.ticket_number = bill_integer(element, "ticket_number");
  t.course = bill_integer(element, "course");
  t.sent_at = repo::restaurant::json_time_ms(element, "sent_at").value_or(tab.opened_at);
  t.business_date = restaurant_ops::business_date(settings, t.sent_at);
  t.printed_at = printed_at;
  t.print_attempts = bill_integer(element, "print_attempts").value_or(0);
  t.print_error = bill_text(element, "print_error");
  // What this till still owes stays pending for preparing; anything else the kitchen already had.
  const bool owed = print_device == device_uuid && !printed_at;
  // A ticket that names no print device is not owed either, as an absent value equals no uuid. For
  // one sent at 1000 and not owed, `reported_at` is 1000, and `dismissed_at` is 5000 if it was
  // printed at 5000 or 1000 if no print time is given. An owed ticket leaves both fields unset.
  if (!owed) {
    t.dismissed_at = printed_at.value_or(t.sent_at);
    t.reported_at = t.sent_at;
  }
  for (const auto& line : array_of(element, "lines")) t.lines.push_back(repo::restaurant::ticket_line_from_json(line));

  // The counter is the one for the day the ticket was sent, so restoring a ticket of yesterday
  // does not touch today's numbers. Without a station or a number there is no counter to raise.
  if (t.station_uuid && t.ticket_number) {
    VORLEK_TRY_VOID_AS(
        repo::restaurant::raise_ticket_number(conn, *t.station_uuid, t.business_date, *t.ticket_number), from_db);
  }
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_ticket(conn, t), from_db);
  // A uuid made up here names no ticket the back office knows a print device or ready time for.
  if (given_uuid) {
    VORLEK_TRY_VOID(set_ticket_print_device(conn, t.uuid, print_device,
                                            repo::restaurant::json_time_ms(element, "ready_at")));
  }
  return {};
}

}  // namespace

// An empty string is a value here, not an absence, so a `value_or` default does not replace it.
std::optional<std::string> bill_text(const nlohmann::json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> bill_integer(const nlohmann::json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // Must come before the signed check, because the library's `is_number_integer` is true for
  // unsigned values too. Without it 9223372036854775808, one past the signed range, would be
  // converted to a negative number instead of counting as absent.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 2^63 is the first double past the range; -2^63 is its least value exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      return std::nullopt;
    // Converting a double that does not fit the integer type is undefined behaviour, so the range
    // test has to come first. A value such as 7.5 differs from its truncation and has already been
    // turned away.
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Walks back from the end while it sees digits. In "T1-000123" `first` stops at 3, the rest is
// "000123", and the leading zeros vanish in the parsing. A result of 0 can also mean a number that
// really ends in zeros, such as "T1-000".
std::int64_t trailing_receipt_counter(std::string_view receipt_number) {
  std::size_t first = receipt_number.size();
  while (first > 0 && receipt_number[first - 1] >= '0' && receipt_number[first - 1] <= '9') --first;
  const std::string_view digits = receipt_number.substr(first);
  std::int64_t counter = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return counter;
}

// In SQLite an UPDATE that matches no row is no error, so a call made before the ticket is
// inserted would lose both values without notice. Both columns are written on every call.
std::expected<void, PosError> set_ticket_print_device(db::Connection& conn, std::string_view ticket_uuid,
                                                      const std::optional<std::string>& print_device_uuid,
                                                      std::optional<std::int64_t> ready_at) {
  VORLEK_TRY_VOID_AS(conn.run("UPDATE tab_tickets SET print_device_uuid = ?2, ready_at = ?3 WHERE uuid = ?1",
                              ticket_uuid, print_device_uuid, ready_at),
                     from_db);
  return {};
}

// The early returns are successes that write nothing, so a caller cannot tell a skipped bill from
// a restored one by the result.
std::expected<void, PosError> restore_server_tab(db::Connection& conn, const nlohmann::json& bill,
                                                 const settings::Settings& settings) {
  const auto sale_uuid = bill_text(bill, "sale_uuid");
  if (!sale_uuid) return {};
  VORLEK_TRY_AS(const auto local, repo::restaurant::tab(conn, *sale_uuid), from_db);
  if (local) return {};
  // A bill without a "status", or with one that is not text, passes as in progress.
  if (const auto status = bill_text(bill, "status"); status && *status != "in_progress") return {};

  const repo::restaurant::Tab tab = bill_header(*sale_uuid, bill);
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab(conn, tab), from_db);

  // Lines carry the waiter only; the opener does not stand in for one here.
  const std::string added_by = bill_text(bill, "waiter_user_uuid").value_or("");
  // Positions follow the order of the JSON array, counted from 0.
  std::int64_t position = 0;
  for (const auto& element : array_of(bill, "lines")) {
    VORLEK_TRY(const TabLine line, bill_line(conn, element, tab, added_by, position++));
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_line(conn, line), from_db);
  }
  VORLEK_TRY_VOID_AS(repo::restaurant::set_server_version(conn, tab.sale_uuid, tab.tab_version), from_db);
  VORLEK_TRY_VOID_AS(repo::reservations::apply_server_tab_reservation(conn, bill), from_db);

  // Tells which tickets are this till's own to print. It is required before the loop, so a missing
  // device record fails a bill without tickets too.
  VORLEK_TRY_AS(const auto device, repo::device_state::require(conn), from_db);
  for (const auto& element : array_of(bill, "tickets")) {
    VORLEK_TRY_VOID(restore_ticket(conn, element, tab, device.device_uuid, settings));
  }
  return {};
}

}  // namespace kitchen_ops
