/*
 * Brings the back office's records of restaurant bills, given as JSON, into this till's tables.
 * store_server_snapshot decides whether a record is applied at once, kept in the bill's row for
 * later or ignored, and apply_server_tab does the writing: header first, then the shared columns,
 * lines and tickets. The stored server_version orders the records, so one older than it changes no
 * header, line or ticket. Unsent changes and a payment begun here hold off store_server_snapshot
 * and close_tab_elsewhere, but apply_server_tab does not test for them: a caller that uses it
 * directly must have done so. Errors come back at the first failed step and no transaction is
 * begun here, so the writes of one record stand or fall together only inside a transaction of the
 * caller.
 */
#include "db/server_tabs.hpp"

#include <charconv>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/catalogue_items.hpp"
#include "db/dish_options.hpp"
#include "db/local_settings.hpp"
#include "db/outbox_refusals.hpp"
#include "db/rows.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/change_values.hpp"
#include "records/decimal.hpp"

namespace repo::restaurant {

namespace {

using Json = nlohmann::json;
using repo::changes::json_cents;
using repo::changes::json_i64;
using repo::changes::json_text;

// Set for a record that names a bill, before its version is looked at, so a record that is then
// ignored sets it too.
constexpr std::string_view SHARED_BILLS_SEEN = "restaurant.shared_bills_seen";
// Set ahead of the writes it tells of. It says that something may have changed: a closed bill that
// is unknown here and has nothing to print sets it without leaving a bill behind.
constexpr std::string_view BILLS_CHANGED = "restaurant.bills_changed";
// The one status handled as an open bill, and the one assumed when a record gives none. Any other
// status takes the closing path of apply_server_tab.
constexpr std::string_view IN_PROGRESS = "in_progress";
// A payment begun on this till holds off the back office's records of the bill this long.
constexpr std::int64_t OWN_PAYMENT_MS = 180'000;

std::expected<void, db::DbError> set_flag(db::Connection& conn, std::string_view key, std::int64_t now) {
  return repo::local_settings::set(conn, key, "1", now);
}

// The bound is exclusive: a payment begun at 1,000,000 still holds at 1,179,999 and no longer at
// 1,180,000. A start later than `now`, as after the clock was set back, holds as well.
bool paying_here(const TabSharedState& state, std::int64_t now) {
  return state.paying_since && *state.paying_since > now - OWN_PAYMENT_MS;
}

std::expected<std::string, db::DbError> compact_json(const Json& value) {
  try {
    // dump throws on a text that is not valid UTF-8. Catching it here keeps the exception from
    // crossing functions that report failure through std::expected.
    return value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
}

// Static, so that array_member can return a reference to it that stays valid after the call.
const Json& empty_array() {
  static const Json EMPTY = Json::array();
  return EMPTY;
}

// The member when it is an array; an empty one otherwise.
const Json& array_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return empty_array();
  const auto found = record.find(key);
  // The reference points into `record`, so it may be used only while the record lives unchanged.
  return found != record.end() && found->is_array() ? *found : empty_array();
}

// Absent when the record's hold is no JSON object.
std::expected<std::optional<std::string>, db::DbError> payment_hold_text(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto hold = record.find("payment_hold");
  // A JSON null ends here too. The absent result is later written as NULL, which lifts a hold
  // stored from an earlier record.
  if (hold == record.end() || !hold->is_object()) return std::nullopt;
  auto text = compact_json(*hold);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The record's waiter, else the opener, else the local bill's waiter, else the empty text.
std::string waiter_of(const Json& record, const std::optional<Tab>& local) {
  if (auto waiter = json_text(record, "waiter_user_uuid")) return std::move(*waiter);
  if (auto opener = json_text(record, "opened_by_user_uuid")) return std::move(*opener);
  if (local) return local->waiter_staff_uuid;
  return {};
}

// The header of a bill new to this till, as both kinds of insert share it.
Tab new_bill_header(std::string_view sale_uuid, const Json& record, std::string waiter, std::int64_t now) {
  Tab t;
  t.sale_uuid = sale_uuid;
  t.receipt_number = json_text(record, "receipt_number").value_or(std::string(sale_uuid));
  // Read from the receipt number just set, so these two lines keep their order.
  t.receipt_counter = receipt_counter_from_number(t.receipt_number);
  t.dining_table_uuid = json_text(record, "dining_table_uuid");
  t.covers = json_i64(record, "covers");
  t.tab_name = json_text(record, "tab_name");
  t.customer_uuid = json_text(record, "customer_uuid");
  // Copies `waiter` as the fallback before the next line moves it away; the other way round, a
  // bill without an opener could get an empty one.
  t.opened_by_staff_uuid = json_text(record, "opened_by_user_uuid").value_or(waiter);
  t.waiter_staff_uuid = std::move(waiter);
  t.delivery_address = json_text(record, "delivery_address");
  t.delivery_phone = json_text(record, "delivery_phone");
  t.delivery_by_staff_uuid = json_text(record, "delivery_by_user_uuid");
  t.opened_at = json_time_ms(record, "opened_at").value_or(now);
  t.bill_printed_at = json_time_ms(record, "bill_printed_at");
  t.tab_version = json_i64(record, "tab_version").value_or(0);
  return t;
}

// Counts only orphan entries still unresolved. merge_server_lines asks this before it deletes a
// line, and a count of 0 lets the line go.
std::expected<std::int64_t, db::DbError> count_open_orphan(db::Connection& conn, std::string_view line_uuid) {
  auto n = repo::query_one_row(
      conn, "SELECT count(*) FROM orphaned_lines WHERE line_uuid = ?1 AND resolved_at IS NULL",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, line_uuid);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// The line as the record gives it; added_by_staff_uuid and added_at are left to the caller.
std::expected<TabLine, db::DbError> server_line(db::Connection& conn, const Json& element, std::string uuid,
                                                std::string_view sale_uuid, std::int64_t position) {
  using repo::changes::json_bool;
  auto name = line_name_from_json(conn, element);
  if (!name) return std::unexpected(name.error());
  TabLine l;
  l.uuid = std::move(uuid);
  l.sale_uuid = sale_uuid;
  l.parent_line_uuid = json_text(element, "parent_line_uuid");
  l.deposit_for_line_uuid = json_text(element, "deposit_for_line_uuid");
  l.position = position;
  l.item_uuid = json_text(element, "catalogue_item_uuid");
  l.variant_uuid = json_text(element, "variant_uuid");
  l.modifier_uuid = json_text(element, "modifier_uuid");
  l.name = std::move(*name);
  // One piece stands both for a missing quantity and for a text that does not parse, so a bad
  // quantity does not fail the whole record.
  l.quantity = pricing::ONE_PIECE;
  if (const auto quantity = json_text(element, "quantity"))
    l.quantity = pricing::decimal::parse_quantity(*quantity).value_or(pricing::ONE_PIECE);
  l.unit_price_cents = json_cents(element, "unit_price_cents").value_or(0);
  l.discount_cents = json_cents(element, "discount_cents").value_or(0);
  l.charged_cents = json_cents(element, "charged_cents").value_or(0);
  l.note = json_text(element, "note");
  l.seat = json_i64(element, "seat");
  l.course = json_i64(element, "course");
  l.sent_at = json_time_ms(element, "sent_at");
  l.package_name = json_text(element, "package_name");
  l.awaiting_confirmation = json_bool(element, "awaiting_confirmation", false);
  l.quantity_fixed = json_bool(element, "quantity_fixed", false);
  return l;
}

// Finds the line by its uuid alone and sets sale_uuid, so a line moved between bills follows to
// the new one. The columns for who added it, when, and when it arrived are not touched. The row
// count answered tells merge_server_lines whether the line exists: 0 means it must be inserted.
std::expected<std::int64_t, db::DbError> update_server_line(db::Connection& conn, const TabLine& l) {
  return conn.execute(
      "UPDATE tab_lines SET sale_uuid = ?2, parent_line_uuid = ?3, deposit_for_line_uuid = ?4, position = ?5, "
      "item_uuid = ?6, variant_uuid = ?7, modifier_uuid = ?8, name = ?9, quantity = ?10, unit_price_cents = ?11, "
      "discount_cents = ?12, charged_cents = ?13, note = ?14, seat = ?15, course = ?16, sent_at = ?17, "
      "package_name = ?18, awaiting_confirmation = ?19, quantity_fixed = ?20 WHERE uuid = ?1",
      l.uuid, l.sale_uuid, l.parent_line_uuid, l.deposit_for_line_uuid, l.position, l.item_uuid, l.variant_uuid,
      l.modifier_uuid, l.name, pricing::decimal::quantity_text(l.quantity), l.unit_price_cents, l.discount_cents,
      l.charged_cents, l.note, l.seat, l.course, l.sent_at, l.package_name, l.awaiting_confirmation,
      l.quantity_fixed);
}

// Tries the update first and inserts only when no row had the uuid. On a known ticket the number
// and station are filled in only where still empty, while ready time and print device follow the
// record even when it gives none. Its print time is taken over only if the ticket has none, holds
// no payload and is not this device's to print.
std::expected<void, db::DbError> merge_server_ticket(db::Connection& conn, std::string_view sale_uuid,
                                                     const Json& element, std::string uuid,
                                                     const std::optional<std::string>& device_uuid, std::int64_t now) {
  const auto print_device = json_text(element, "print_device_uuid");
  // Without the first test, an unknown device would equal a missing print device, and tickets
  // meant for no device would count as this one's.
  const bool mine = device_uuid && print_device == device_uuid;
  const auto printed_at = json_time_ms(element, "printed_at");
  const auto ready_at = json_time_ms(element, "ready_at");
  auto station_uuid = json_text(element, "kitchen_station_uuid");
  auto station_name = json_text(element, "station_name");
  const auto ticket_number = json_i64(element, "ticket_number");

  // A ticket rendered for printing here, or to be printed here, keeps its own print state.
  auto changed = conn.execute(
      "UPDATE tab_tickets SET sale_uuid = ?2, ticket_number = COALESCE(ticket_number, ?3), "
      "station_uuid = COALESCE(station_uuid, ?4), station_name = COALESCE(station_name, ?5), ready_at = ?6, "
      "print_device_uuid = ?7, "
      "printed_at = CASE WHEN printed_at IS NULL AND payload IS NULL AND ?9 = 0 THEN ?8 ELSE printed_at END "
      "WHERE uuid = ?1",
      uuid, sale_uuid, ticket_number, station_uuid, station_name, ready_at, print_device, printed_at, mine);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 0) return {};

  TabTicketRecord t;
  t.uuid = std::move(uuid);
  t.sale_uuid = sale_uuid;
  t.kind = json_text(element, "kind").value_or("order");
  // Moved only now, after the update has bound both values.
  t.station_uuid = std::move(station_uuid);
  t.station_name = std::move(station_name);
  t.ticket_number = ticket_number;
  t.course = json_i64(element, "course");
  t.sent_at = json_time_ms(element, "sent_at").value_or(now);
  t.printed_at = printed_at;
  t.print_attempts = json_i64(element, "print_attempts").value_or(0);
  t.print_error = json_text(element, "print_error");
  // A ticket this device still has to print waits for the kitchen worker; any other is settled here.
  if (!mine || printed_at) {
    // Sent at 5000 and printed at 7000 gives dismissed 7000 and reported 5000; another device's
    // ticket not yet printed gets 5000 for both. sent_at must therefore be set before this.
    t.dismissed_at = printed_at.value_or(t.sent_at);
    t.reported_at = t.sent_at;
  }
  // Lines are read only for a new ticket; a ticket already known keeps the ones it has.
  for (const auto& line : array_member(element, "lines")) t.lines.push_back(ticket_line_from_json(line));
  if (auto r = insert_tab_ticket(conn, t); !r) return r;
  // Neither value was set in `t`, so a second statement writes them once the row exists.
  return conn.run("UPDATE tab_tickets SET print_device_uuid = ?2, ready_at = ?3 WHERE uuid = ?1", t.uuid,
                  print_device, ready_at);
}

}  // namespace

std::optional<std::int64_t> json_time_ms(const nlohmann::json& value, std::string_view field) {
  // Only a text: a number reads as its decimal text, which is no date-time.
  auto text = json_text(value, field);
  if (!text) return std::nullopt;
  return repo::changes::json_timestamp_ms(Json(std::move(*text)));
}

// Takes the run of digits at the end, after passing over at most one character that is no digit.
// "A-0042" and "A-0042X" both give 42. "A-42XY" gives 0, because after the Y is dropped the text
// still ends in a letter.
std::int64_t receipt_counter_from_number(std::string_view receipt_number) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view rest = receipt_number;
  if (!rest.empty() && !is_digit(rest.back())) {
    // Pass over one trailing character, all of its UTF-8 bytes.
    std::size_t start = rest.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(rest[start]) & 0xC0) == 0x80) --start;
    // For a last character of two bytes, 0xC3 0xA9, the loop steps back from the second to the
    // first, and both are cut here. Cutting one byte would leave half a character behind and hide
    // the digits before it.
    rest = rest.substr(0, start);
  }
  std::size_t first = rest.size();
  while (first > 0 && is_digit(rest[first - 1])) --first;
  const std::string_view digits = rest.substr(first);
  std::int64_t counter = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
  // No digits at all, or a number too large for 64 bits such as twenty nines, gives 0 rather than
  // an error or a shortened number.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return counter;
}

// A bill closed with neither status named here counts as merged when its record lists no lines,
// and as voided when it still has some. The answer is never "closed", the reason
// close_tab_elsewhere writes; that is how the closing update in apply_server_tab tells a
// provisional reason from a final one.
std::string closed_reason_for(std::string_view server_status, const nlohmann::json& record) {
  if (server_status == "collected") return "paid_elsewhere";
  if (server_status == "unpaid") return "unpaid";
  return array_member(record, "lines").empty() ? "merged" : "voided";
}

// The first line with a readable time decides for the whole bill. Time and person come from that
// same line, so the person may be absent even if a later line names one.
std::optional<AgeConfirmation> read_age_confirmation(const nlohmann::json& lines) {
  if (!lines.is_array()) return std::nullopt;
  for (const auto& line : lines) {
    if (const auto at = json_time_ms(line, "age_confirmed_at"))
      return AgeConfirmation{*at, json_text(line, "age_confirmed_by_user_uuid")};
  }
  return std::nullopt;
}

// Two levels of result: an error when the query fails, and an empty optional when device_state has
// no row yet. Callers must test both.
std::expected<std::optional<std::string>, db::DbError> this_device_uuid(db::Connection& conn) {
  return repo::query_one_row(
      conn, "SELECT device_uuid FROM device_state WHERE id = 1",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
}

// Tries the line's own name, then the modifier's, then the catalogue item's, and ends at "Item". A
// blank name counts as missing, and so does a uuid not found here, but a failed lookup is returned
// as an error instead of passing on to the next source.
std::expected<std::string, db::DbError> line_name_from_json(db::Connection& conn, const nlohmann::json& line) {
  if (auto name = json_text(line, "name"); name && !repo::changes::trim_white_space(*name).empty())
    return std::move(*name);
  if (const auto modifier_uuid = json_text(line, "modifier_uuid")) {
    auto found = modifier(conn, *modifier_uuid);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move((*found)->name);
  }
  if (const auto item_uuid = json_text(line, "catalogue_item_uuid")) {
    auto found = repo::catalogue::load_item(conn, *item_uuid);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move((*found)->name);
  }
  return std::string("Item");
}

std::expected<ServerTabOutcome, db::DbError> store_server_snapshot(db::Connection& conn, const nlohmann::json& record,
                                                                   std::int64_t now) {
  const auto sale_uuid = json_text(record, "sale_uuid");
  if (!sale_uuid) return ServerTabOutcome::Ignored;
  if (auto r = set_flag(conn, SHARED_BILLS_SEEN, now); !r) return std::unexpected(r.error());
  const std::int64_t version = json_i64(record, "tab_version").value_or(0);

  auto local = tab(conn, *sale_uuid);
  if (!local) return std::unexpected(local.error());
  // A bill not held here has no local work to protect, so its record is applied straight away.
  // Applied is answered even if apply_server_tab finds a closed bill with nothing to print and
  // stores none.
  if (!*local) {
    if (auto r = apply_server_tab(conn, record, now); !r) return std::unexpected(r.error());
    return ServerTabOutcome::Applied;
  }
  auto state = tab_shared_state(conn, *sale_uuid);
  if (!state) return std::unexpected(state.error());
  // Only a strictly older record is dropped. One of the same version goes on, so a repeated record
  // is applied or kept again.
  if (state->server_version && *state->server_version > version) return ServerTabOutcome::Ignored;

  auto unsent = repo::outbox::count_unsent_for_sale(conn, *sale_uuid, false);
  if (!unsent) return std::unexpected(unsent.error());
  const auto& status = (*local)->status;
  // All three conditions are needed: no unsent change that the record would overwrite, no payment
  // under way here, and a status that the back office may still change. A bill settled on this
  // till fails the last one, and its record is kept.
  if (*unsent == 0 && !paying_here(*state, now) && (status == "open" || status == "closed_elsewhere")) {
    if (auto r = apply_server_tab(conn, record, now); !r) return std::unexpected(r.error());
    return ServerTabOutcome::Applied;
  }

  // Kept until the till's own work on the bill is through; a newer kept snapshot stays.
  auto text = compact_json(record);
  if (!text) return std::unexpected(text.error());
  // With version 8 kept, a record of version 7 changes nothing, while another of version 8 or a 9
  // replaces it. The result is Kept in each case, as the number of rows changed is not looked at.
  auto kept = conn.run(
      "UPDATE tabs SET server_snapshot = ?2, server_snapshot_version = ?3 WHERE sale_uuid = ?1 "
      "AND (server_snapshot IS NULL OR server_snapshot_version IS NULL OR server_snapshot_version <= ?3)",
      *sale_uuid, *text, version);
  if (!kept) return std::unexpected(kept.error());
  return ServerTabOutcome::Kept;
}

// Closes a bill without having a record for it. A bill that is unknown, not open, being paid or
// has unsent changes is left in its status, and that counts as success, not as an error.
std::expected<void, db::DbError> close_tab_elsewhere(db::Connection& conn, std::string_view sale_uuid,
                                                     std::int64_t now) {
  auto local = tab(conn, sale_uuid);
  if (!local) return std::unexpected(local.error());
  if (!*local) return {};
  // Runs before the tests below, so it also happens for a bill that then stays open.
  if (auto r = clear_snapshot(conn, sale_uuid); !r) return r;
  auto state = tab_shared_state(conn, sale_uuid);
  if (!state) return std::unexpected(state.error());
  if ((*local)->status != "open" || paying_here(*state, now)) return {};
  auto unsent = repo::outbox::count_unsent_for_sale(conn, sale_uuid, false);
  if (!unsent) return std::unexpected(unsent.error());
  if (*unsent > 0) return {};

  // The reason 'closed' is provisional: a later record of the closed bill replaces it with the
  // real one. server_version is left alone, so that record is not taken for an old one.
  auto closed = conn.run(
      "UPDATE tabs SET status = 'closed_elsewhere', closed_at = ?2, closed_reason = 'closed', "
      "closed_unannounced = 1, payment_hold = NULL WHERE sale_uuid = ?1",
      sale_uuid, now);
  if (!closed) return closed;
  return set_flag(conn, BILLS_CHANGED, now);
}

// Writes one record, by one of two paths: an open bill is inserted or brought up to date, and a
// closed one is closed here or, if unknown, stored only when this device has a ticket of it to
// print. A record without sale_uuid is passed over without error.
std::expected<void, db::DbError> apply_server_tab(db::Connection& conn, const nlohmann::json& record,
                                                  std::int64_t now) {
  const auto sale_uuid = json_text(record, "sale_uuid");
  if (!sale_uuid) return {};
  const std::string status = json_text(record, "status").value_or(std::string(IN_PROGRESS));
  const std::int64_t version = json_i64(record, "tab_version").value_or(0);

  auto local = tab(conn, *sale_uuid);
  if (!local) return std::unexpected(local.error());
  if (*local) {
    auto state = tab_shared_state(conn, *sale_uuid);
    if (!state) return std::unexpected(state.error());
    // The bound is exclusive, hence the + 1. With server_version 9 and a record of version 7, a
    // kept snapshot of version 7 or older goes and one of version 8 stays.
    if (state->server_version && *state->server_version > version)
      return clear_stale_snapshot(conn, *sale_uuid, version + 1);
  }

  if (auto r = set_flag(conn, BILLS_CHANGED, now); !r) return r;
  if (auto r = repo::reservations::apply_server_tab_reservation(conn, record); !r) return r;
  auto hold = payment_hold_text(record);
  if (!hold) return std::unexpected(hold.error());

  if (status == IN_PROGRESS) {
    if (*local && (*local)->status != "open" && (*local)->status != "closed_elsewhere") {
      // Settled on this till: only the version the back office holds moves on.
      return conn.run(
          "UPDATE tabs SET server_version = MAX(COALESCE(server_version, 0), ?2), server_snapshot = NULL, "
          "server_snapshot_version = NULL WHERE sale_uuid = ?1",
          *sale_uuid, version);
    }
    const Json& lines = array_member(record, "lines");
    const auto age = read_age_confirmation(lines);
    std::string waiter = waiter_of(record, *local);

    if (!*local) {
      Tab t = new_bill_header(*sale_uuid, record, waiter, now);
      t.order_type = json_text(record, "order_type").value_or("dine_in");
      t.status = "open";
      if (age) {
        t.age_confirmed_at = age->confirmed_at;
        t.age_confirmed_by_staff_uuid = age->confirmed_by_staff_uuid;
      }
      if (auto r = insert_tab(conn, t); !r) return r;
    } else {
      // Starts from the local bill, so what is not set below, such as the receipt number, opener
      // and opening time, stays. Most fields that follow are emptied when the record lacks them;
      // the order type is replaced only when the record gives one.
      Tab t = **local;
      if (auto order_type = json_text(record, "order_type")) t.order_type = std::move(*order_type);
      t.dining_table_uuid = json_text(record, "dining_table_uuid");
      t.covers = json_i64(record, "covers");
      t.tab_name = json_text(record, "tab_name");
      t.customer_uuid = json_text(record, "customer_uuid");
      t.delivery_address = json_text(record, "delivery_address");
      t.delivery_phone = json_text(record, "delivery_phone");
      t.delivery_by_staff_uuid = json_text(record, "delivery_by_user_uuid");
      t.bill_printed_at = json_time_ms(record, "bill_printed_at");
      t.waiter_staff_uuid = waiter;
      t.tab_version = version;
      t.status = "open";
      // A bill closed elsewhere can come back as open, so its closing time and reason must go
      // along with the status.
      t.closed_at = std::nullopt;
      t.closed_reason = std::nullopt;
      // A confirmation already held here wins. Time and person are filled separately, each only
      // where the till has none.
      if (!t.age_confirmed_at && age) t.age_confirmed_at = age->confirmed_at;
      if (!t.age_confirmed_by_staff_uuid && age) t.age_confirmed_by_staff_uuid = age->confirmed_by_staff_uuid;
      if (auto r = update_tab(conn, t); !r) return r;
    }
    // Needs the row inserted or updated above: it is a plain UPDATE, which would change nothing
    // for a bill not yet stored.
    if (auto r = apply_server_shared_columns(conn, *sale_uuid, version, record, *hold); !r) return r;
    if (auto r = merge_server_lines(conn, *sale_uuid, lines, waiter, now); !r) return r;
    return merge_server_tickets(conn, *sale_uuid, record, now);
  }

  if (!*local) {
    auto to_print = has_tickets_to_print_here(conn, record);
    if (!to_print) return std::unexpected(to_print.error());
    if (!*to_print) return {};
    // The row goes in already closed and with a reason other than 'closed', so the closing update
    // below does not match it and it is not marked for announcement.
    if (auto r = insert_closed_server_tab(conn, *sale_uuid, status, record, now); !r) return r;
    auto inserted = tab(conn, *sale_uuid);
    if (!inserted) return std::unexpected(inserted.error());
    if (!*inserted) return {};
  }

  // An open bill closes and is announced; a close made here without a reason only takes the server's
  // reason and keeps its own time and announcement state. Other closes stay as they are.
  auto closed = conn.run(
      "UPDATE tabs SET status = 'closed_elsewhere', closed_at = COALESCE(closed_at, ?2), closed_reason = ?3, "
      "closed_unannounced = CASE WHEN status = 'open' THEN 1 ELSE closed_unannounced END "
      "WHERE sale_uuid = ?1 AND (status = 'open' OR (status = 'closed_elsewhere' AND closed_reason = 'closed'))",
      *sale_uuid, now, closed_reason_for(status, record));
  if (!closed) return closed;

  // Read only now, so that a bill inserted just above is covered as well.
  auto state = tab_shared_state(conn, *sale_uuid);
  if (!state) return std::unexpected(state.error());
  if (state->conflict_mutation_uuid) {
    // A refusal the back office has since overtaken; one no longer refused stays as it is.
    if (auto r = repo::outbox::dismiss(conn, *state->conflict_mutation_uuid); !r) return std::unexpected(r.error());
    if (auto r = set_conflict(conn, *sale_uuid, std::nullopt); !r) return r;
  }
  if (auto r = apply_server_shared_columns(conn, *sale_uuid, version, record, *hold); !r) return r;
  return merge_server_tickets(conn, *sale_uuid, record, now);
}

// Gives the tickets to be printed here a bill to belong to. closed_at is the time this till stored
// the bill, not one from the record, and a missing order type becomes takeaway, where an open bill
// gets dine_in.
std::expected<void, db::DbError> insert_closed_server_tab(db::Connection& conn, std::string_view sale_uuid,
                                                          std::string_view server_status, const nlohmann::json& record,
                                                          std::int64_t now) {
  Tab t = new_bill_header(sale_uuid, record, waiter_of(record, std::nullopt), now);
  t.order_type = json_text(record, "order_type").value_or("takeaway");
  t.status = "closed_elsewhere";
  t.closed_at = now;
  t.closed_reason = closed_reason_for(server_status, record);
  // closed_unannounced keeps its default: a bill this till never showed is not announced.
  return insert_tab(conn, t);
}

// Runs for open and closed bills alike, after the row exists. MAX keeps server_version from going
// back, and COALESCE lets a first version replace NULL. Missing values are written too, as NULL or
// as 0 cents, and a kept snapshot is dropped whatever its version.
std::expected<void, db::DbError> apply_server_shared_columns(db::Connection& conn, std::string_view sale_uuid,
                                                             std::int64_t tab_version, const nlohmann::json& record,
                                                             const std::optional<std::string>& payment_hold) {
  return conn.run(
      "UPDATE tabs SET server_version = MAX(COALESCE(server_version, 0), ?2), edited_at = ?3, edited_via = ?4, "
      "edited_by_name = ?5, payment_hold = ?6, prompts_paid_cents = ?7, tip_cents = ?8, server_snapshot = NULL, "
      "server_snapshot_version = NULL WHERE sale_uuid = ?1",
      sale_uuid, tab_version, json_time_ms(record, "edited_at"), json_text(record, "edited_via"),
      json_text(record, "edited_by_name"), payment_hold, json_cents(record, "prompts_paid_cents").value_or(0),
      json_cents(record, "tip_cents").value_or(0));
}

// Treats `lines` as the complete list of the bill: local lines it does not name are deleted, the
// rest updated or inserted. An empty list, or a value that is no array, therefore removes every
// line of the bill except those with an open orphan entry.
std::expected<void, db::DbError> merge_server_lines(db::Connection& conn, std::string_view sale_uuid,
                                                    const nlohmann::json& lines, std::string_view waiter_staff_uuid,
                                                    std::int64_t now) {
  const Json& elements = lines.is_array() ? lines : empty_array();
  std::unordered_set<std::string> listed;
  for (const auto& element : elements)
    if (auto uuid = json_text(element, "uuid")) listed.insert(std::move(*uuid));

  auto local_lines = tab_lines(conn, sale_uuid);
  if (!local_lines) return std::unexpected(local_lines.error());
  std::vector<std::string> gone;
  for (const auto& line : *local_lines) {
    if (listed.contains(line.uuid)) continue;
    // A line a refused change left without its bill waits for staff to deal with it.
    auto orphan = count_open_orphan(conn, line.uuid);
    if (!orphan) return std::unexpected(orphan.error());
    if (*orphan == 0) gone.push_back(line.uuid);
  }
  if (!gone.empty())
    if (auto r = delete_tab_line(conn, gone); !r) return r;

  std::int64_t position = -1;
  for (const auto& element : elements) {
    // Counts before the uuid test, so positions match the places in the record: for a line, one
    // without uuid and another line, the stored positions are 0 and 2.
    ++position;
    auto uuid = json_text(element, "uuid");
    if (!uuid) continue;
    auto line = server_line(conn, element, std::move(*uuid), sale_uuid, position);
    if (!line) return std::unexpected(line.error());
    auto changed = update_server_line(conn, *line);
    if (!changed) return std::unexpected(changed.error());
    // A line already stored is done here and keeps who added it and when; the rest is for new
    // lines only.
    if (*changed != 0) continue;

    // server_line leaves the adder unset, so the bill's waiter is entered for it.
    line->added_by_staff_uuid = waiter_staff_uuid;
    line->added_at = now;
    if (auto r = insert_tab_line(conn, *line); !r) return r;
    // Marks the line as one that came from another device.
    if (auto r = conn.run("UPDATE tab_lines SET arrived_at = ?2 WHERE uuid = ?1", line->uuid, now); !r) return r;
  }
  return {};
}

// Unlike the lines, tickets that the record does not list are left as they are; this only adds and
// updates. If the device's uuid is not known yet, no ticket counts as this device's own.
std::expected<void, db::DbError> merge_server_tickets(db::Connection& conn, std::string_view sale_uuid,
                                                      const nlohmann::json& record, std::int64_t now) {
  auto device_uuid = this_device_uuid(conn);
  if (!device_uuid) return std::unexpected(device_uuid.error());
  for (const auto& element : array_member(record, "tickets")) {
    auto uuid = json_text(element, "uuid");
    if (!uuid) continue;
    if (auto r = merge_server_ticket(conn, sale_uuid, element, std::move(*uuid), *device_uuid, now); !r) return r;
  }
  return {};
}

std::expected<bool, db::DbError> has_tickets_to_print_here(db::Connection& conn, const nlohmann::json& record) {
  auto device_uuid = this_device_uuid(conn);
  if (!device_uuid) return std::unexpected(device_uuid.error());
  // Must come before the loop: an absent uuid would equal a missing print_device_uuid, and a
  // ticket meant for no device would seem to be for this one.
  if (!*device_uuid) return false;
  for (const auto& element : array_member(record, "tickets")) {
    // Any text counts as printed here, one that is no valid time included.
    if (json_text(element, "print_device_uuid") == *device_uuid && !json_text(element, "printed_at")) return true;
  }
  return false;
}

// Removes a kept snapshot whose version is below `bound`; one at the bound stays, and so does one
// stored without a version.
std::expected<void, db::DbError> clear_stale_snapshot(db::Connection& conn, std::string_view sale_uuid,
                                                      std::int64_t bound) {
  return conn.run(
      "UPDATE tabs SET server_snapshot = NULL, server_snapshot_version = NULL "
      "WHERE sale_uuid = ?1 AND server_snapshot_version IS NOT NULL AND server_snapshot_version < ?2",
      sale_uuid, bound);
}

// Ends payments begun on this till by clearing paying_since; the back office's payment_hold is not
// touched. With `before` at 5000, a payment begun at 4999 is released and one begun at 5000 stays,
// while without `before` all are. The answer is the number of bills released, and for these
// paying_here no longer holds records off.
std::expected<std::uint64_t, db::DbError> release_payment_holds(db::Connection& conn,
                                                                std::optional<std::int64_t> before) {
  auto changed =
      before ? conn.execute("UPDATE tabs SET paying_since = NULL WHERE paying_since IS NOT NULL AND paying_since < ?1",
                            *before)
             : conn.execute("UPDATE tabs SET paying_since = NULL WHERE paying_since IS NOT NULL");
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

}  // namespace repo::restaurant
