/*
 * Reads reservations with the till's unsent state laid over the server's columns, and makes the
 * till's own changes to them. Each full read goes through one SELECT and one row mapper, so the
 * rule for which side shows lives in a single place. Local writes fill the local_* columns, which
 * become visible only while the row counts as waiting to send; apply_result and adopt_server_uuid
 * bring in what the back office answered. Bill links in tab_reservations, and for a new uuid the
 * waitlist entries too, are changed along with the reservation, so several writes take more than
 * one statement and rely on the caller's transaction to hold together. Writes usually finish
 * through run_then_mark, which raises the reservations flag last.
 */
#include "db/reservations.hpp"

#include "db/named_columns.hpp"
#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "db/server_tabs.hpp"
#include "db/sql_text.hpp"
#include "records/change_values.hpp"
#include "records/record_json.hpp"

namespace repo::reservations {

namespace {

// waiting_to_send: an outbox row about the reservation that the back office has not received (a held one
// only while it waits for another mutation), any deferred mutation about it, or a row made here. Only
// entity_uuid counts; a payload naming the reservation does not.
constexpr std::string_view SELECT_RESERVATION =
    "SELECT r.uuid, r.reference, r.status, r.source, r.local_date, r.local_time, r.starts_at, r.ends_at, "
    "r.party_size, r.arrived_count, r.guest_name, r.customer_uuid, r.phone, r.occasion, r.occasion_label, "
    "r.birthday, r.allergies, r.special_requests, r.internal_notes, r.area_preference, r.running_late, "
    "r.table_uuids, r.sale_uuid, r.deposit_paid_cents, r.deposit_on_bill_cents, r.deposit_due_cents, "
    "r.birthday_grant_uuid, r.noshow_grace_minutes, r.package, r.waitlist_entry_uuid, "
    "r.package_lines_sale_uuid, r.local_status, r.local_arrived_count, r.local_sale_uuid, "
    "(EXISTS (SELECT 1 FROM outbox o WHERE o.entity_uuid = r.uuid AND o.superseded_by IS NULL "
    "AND (o.status IN ('pending', 'sending') OR (o.status = 'held' AND o.last_error_code = 'waiting_for_dependency'))) "
    "OR EXISTS (SELECT 1 FROM deferred_mutations d WHERE d.entity_uuid = r.uuid) "
    "OR r.created_locally = 1) AS waiting_to_send FROM reservations r";
// The leading space separates the clause from the alias that ends SELECT_RESERVATION. Times sort
// as text, which is also their order in the day as long as hours have two digits: "09:30" comes
// before "18:00".
constexpr std::string_view ON_DATE = " WHERE r.local_date = ?1 ORDER BY r.local_time, r.reference";
constexpr std::string_view BY_UUID = " WHERE r.uuid = ?1";
using ReservationsOnDate = db::SqlText<SELECT_RESERVATION, ON_DATE>;
using ReservationByUuid = db::SqlText<SELECT_RESERVATION, BY_UUID>;

// Text that does not decode gives an empty list, so a damaged table list costs the table
// assignment and not the whole reservation.
std::vector<std::string> table_uuids_from(std::string_view text) {
  auto uuids = json::from_text<std::vector<std::string>>(text);
  return uuids ? std::move(*uuids) : std::vector<std::string>{};
}

// None stands for both a NULL column and a package that cannot be decoded; the decoding error is
// dropped here so that one bad package does not fail a whole day's list.
std::optional<ReservationPackage> package_from(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto package = ReservationPackage::from_json_text(*text);
  if (!package) return std::nullopt;
  return std::move(*package);
}

// Maps one row of SELECT_RESERVATION. Columns are found by name, so their order is free, but a
// name here must match the column or alias in the SELECT, waiting_to_send included.
std::expected<Reservation, db::DbError> reservation_from_row(const db::Statement& stmt) {
  Reservation r;
  // These locals hold values that are decoded or merged after the reading, and so are not read
  // straight into the result.
  std::string table_uuids;
  std::optional<std::string> package, local_status, local_sale;
  std::optional<std::int64_t> local_arrived;

  db::NamedColumns row(stmt);
  row.read("uuid", r.uuid);
  row.read("reference", r.reference);
  row.read("status", r.status);
  row.read("source", r.source);
  row.read("local_date", r.local_date);
  row.read("local_time", r.local_time);
  row.read("starts_at", r.starts_at);
  row.read("ends_at", r.ends_at);
  row.read("party_size", r.party_size);
  row.read("arrived_count", r.arrived_count);
  row.read("guest_name", r.guest_name);
  row.read("customer_uuid", r.customer_uuid);
  row.read("phone", r.phone);
  row.read("occasion", r.occasion);
  row.read("occasion_label", r.occasion_label);
  row.read("birthday", r.birthday);
  row.read("allergies", r.allergies);
  row.read("special_requests", r.special_requests);
  row.read("internal_notes", r.internal_notes);
  row.read("area_preference", r.area_preference);
  row.read("running_late", r.running_late);
  row.read("table_uuids", table_uuids);
  row.read("sale_uuid", r.sale_uuid);
  row.read("deposit_paid_cents", r.deposit_paid_cents);
  row.read("deposit_on_bill_cents", r.deposit_on_bill_cents);
  row.read("deposit_due_cents", r.deposit_due_cents);
  row.read("birthday_grant_uuid", r.birthday_grant_uuid);
  row.read("noshow_grace_minutes", r.noshow_grace_minutes);
  row.read("package", package);
  row.read("waitlist_entry_uuid", r.waitlist_entry_uuid);
  row.read("package_lines_sale_uuid", r.package_lines_sale_uuid);
  row.read("local_status", local_status);
  row.read("local_arrived_count", local_arrived);
  row.read("local_sale_uuid", local_sale);
  row.read("waiting_to_send", r.waiting_to_send);
  // A single check covers all the reads above. It has to come before the merge, which would
  // otherwise work on values that were never filled.
  if (row.failure()) return std::unexpected(*row.failure());

  // The till's state shows only while the mutation carrying it is on its way; afterwards the server's
  // columns do, although the local ones keep their values.
  if (r.waiting_to_send && local_status) {
    // Say the server has "confirmed" with 0 arrived and the till recorded "arrived" with 4: while
    // that is unsent the result says "arrived" and 4, afterwards the server's columns decide
    // again. local_status is the switch: without it a local count or bill is ignored. With it,
    // each of the two replaces the server's value only when it is set.
    r.status = std::move(*local_status);
    if (local_arrived) r.arrived_count = *local_arrived;
    if (local_sale) r.sale_uuid = std::move(local_sale);
  }
  r.table_uuids = table_uuids_from(table_uuids);
  r.package = package_from(package);
  return r;
}

// dump() throws on text that is not valid UTF-8; the exception becomes a DbError here, as the
// callers report failure only through their return value.
std::expected<std::string, db::DbError> compact_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
}

// Raises the flag only after the statement succeeded. The number of changed rows is not looked at,
// so a uuid that matches nothing is still a success and still raises it.
template <class... A>
std::expected<void, db::DbError> run_then_mark(db::Connection& conn, std::string_view sql, const A&... args) {
  if (auto r = conn.run(sql, args...); !r) return r;
  return mark_changed(conn);
}

}  // namespace

// Any status not listed, "seated" among them, counts as not open. For a reservation read from the
// database this is the merged status, so an arrival the till has not sent yet already counts.
bool Reservation::is_open() const {
  return status == "confirmed" || status == "reconfirmed" || status == "partially_arrived" || status == "arrived";
}

// Differs from is_open only by "arrived": once the whole party is there, nobody is left to record.
bool Reservation::awaits_guests() const {
  return status == "confirmed" || status == "reconfirmed" || status == "partially_arrived";
}

std::expected<std::vector<Reservation>, db::DbError> reservations_on(db::Connection& conn,
                                                                     std::string_view local_date) {
  return repo::query_rows(conn, ReservationsOnDate::text, reservation_from_row, local_date);
}

// Three outcomes: an error, an empty optional when no row has the uuid, or the merged reservation.
std::expected<std::optional<Reservation>, db::DbError> reservation(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, ReservationByUuid::text, reservation_from_row, uuid);
}

// Looks up only the uuid and then reads through reservation(), so the usual merge applies. The
// match looks at both bill columns regardless of that merge: a row found by local_sale_uuid with
// nothing left to send comes back with the server's sale_uuid, which may differ from the one asked
// for.
std::expected<std::optional<Reservation>, db::DbError> reservation_for_sale(db::Connection& conn,
                                                                            std::string_view sale_uuid) {
  auto uuid = repo::query_one_row(
      conn, "SELECT uuid FROM reservations WHERE sale_uuid = ?1 OR local_sale_uuid = ?1 LIMIT 1",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, sale_uuid);
  if (!uuid) return std::unexpected(uuid.error());
  if (!*uuid) return std::optional<Reservation>{};
  return reservation(conn, **uuid);
}

std::expected<std::int64_t, db::DbError> noshow_grace_minutes(db::Connection& conn, const Reservation& reservation) {
  // A stored 0 is a real value and is returned as it is; only a missing one moves on to the
  // branch.
  if (reservation.noshow_grace_minutes) return *reservation.noshow_grace_minutes;
  auto branch = repo::query_one_row(
      conn,
      "SELECT b.noshow_grace_minutes FROM device_state d JOIN branches b ON b.uuid = d.branch_uuid WHERE d.id = 1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); });
  if (!branch) return std::unexpected(branch.error());
  // The outer optional is empty when the device has no matching branch row, the inner one when the
  // branch's column is NULL. Both end at 30.
  return branch->value_or(std::nullopt).value_or(30);
}

// Used for incoming change records; upsert_reservation stores the result as JSON text, which
// package_from decodes again on reading.
std::optional<ReservationPackage> package_from_change(const nlohmann::json& reservation) {
  using repo::changes::json_bool;
  using repo::changes::json_cents;
  using repo::changes::json_i64;
  using repo::changes::json_text;
  if (!reservation.is_object()) return std::nullopt;
  const auto found = reservation.find("package");
  if (found == reservation.end() || !found->is_object()) return std::nullopt;
  const auto& data = *found;

  // Missing fields get defaults instead of rejecting the package: an empty "package" object gives
  // a package with an empty name, 0 heads and 0 cents, not none.
  ReservationPackage package;
  package.uuid = json_text(data, "uuid");
  package.name = json_text(data, "name").value_or("");
  package.price_per_head_cents = json_cents(data, "price_per_head_cents").value_or(0);
  package.head_count = json_i64(data, "head_count").value_or(0);
  package.total_cents = json_cents(data, "total_cents").value_or(0);
  package.final_numbers_at = repo::restaurant::json_time_ms(data, "final_numbers_at");
  package.final_numbers_locked = json_bool(data, "final_numbers_locked", false);
  package.lines_on_bill = json_bool(data, "lines_on_bill", false);
  // get_ref throws when the type does not fit, so the is_array check must stay in front of it.
  // Without an array the package keeps its default lines.
  if (const auto lines = data.find("lines"); lines != data.end() && lines->is_array())
    package.lines = PackageLine::from_change(lines->get_ref<const nlohmann::json::array_t&>());
  return package;
}

// Leaves the server columns alone. The new state shows in reads only while the row is waiting to
// send, so the mutation that carries it has to be queued as well. Status and count are overwritten
// each time; the bill is kept when none is given, so a later change of the count does not lose the
// bill set at seating.
std::expected<void, db::DbError> set_local_state(db::Connection& conn, std::string_view uuid,
                                                 std::string_view local_status, std::int64_t local_arrived_count,
                                                 const std::optional<std::string>& local_sale_uuid,
                                                 std::int64_t changed_at) {
  return run_then_mark(conn,
                       "UPDATE reservations SET local_status = ?2, local_arrived_count = ?3, "
                       "local_sale_uuid = COALESCE(?4, local_sale_uuid), local_changed_at = ?5 WHERE uuid = ?1",
                       uuid, local_status, local_arrived_count, local_sale_uuid, changed_at);
}

// The way to empty local_sale_uuid, which set_local_state cannot do because of its COALESCE. With
// local_status NULL, reads show the server's columns even if a mutation is still queued.
std::expected<void, db::DbError> clear_local_state(db::Connection& conn, std::string_view uuid) {
  return run_then_mark(conn,
                       "UPDATE reservations SET local_status = NULL, local_arrived_count = NULL, "
                       "local_sale_uuid = NULL, local_changed_at = NULL WHERE uuid = ?1",
                       uuid);
}

std::expected<void, db::DbError> insert_walk_in(db::Connection& conn, const NewWalkIn& walk_in) {
  auto table_uuids = compact_json(walk_in.table_uuids);
  if (!table_uuids) return std::unexpected(table_uuids.error());
  // Serves as ?3 for both status and local_status. The row is made with created_locally 1 and so
  // reads as waiting to send, which means the local columns are the ones shown at first.
  const std::string_view status = walk_in.sale_uuid ? "seated" : "arrived";
  // Some parameters fill several columns: for a party of 4, ?7 sets party_size, arrived_count and
  // local_arrived_count to 4; ?15 is the bill on both sides, and ?6 is the start as well as
  // local_changed_at. The 16 arguments must keep the order of these numbers.
  return run_then_mark(
      conn,
      "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, starts_at, party_size, "
      "arrived_count, guest_name, customer_uuid, phone, occasion, allergies, special_requests, table_uuids, "
      "sale_uuid, local_status, local_arrived_count, local_sale_uuid, local_changed_at, created_locally, "
      "waitlist_entry_uuid) "
      "VALUES (?1, ?2, ?3, 'walk_in', ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?3, ?7, ?15, ?6, 1, "
      "?16)",
      walk_in.uuid, walk_in.reference, status, walk_in.local_date, walk_in.local_time, walk_in.starts_at,
      walk_in.party_size, walk_in.guest_name, walk_in.customer_uuid, walk_in.phone, walk_in.occasion,
      walk_in.allergies, walk_in.special_requests, *table_uuids, walk_in.sale_uuid, walk_in.waitlist_entry_uuid);
}

// The delete is limited to till-made rows, the unlinking is not: for a reservation the server
// already holds, the row stays but its bills still lose the link.
std::expected<void, db::DbError> drop_local_reservation(db::Connection& conn, std::string_view uuid) {
  if (auto r = conn.run("DELETE FROM reservations WHERE uuid = ?1 AND created_locally = 1", uuid); !r) return r;
  // Deposit and treat stay on the bill.
  return run_then_mark(
      conn, "UPDATE tab_reservations SET reservation_uuid = NULL, header = NULL WHERE reservation_uuid = ?1", uuid);
}

// A link with no reservation_uuid matches too. drop_local_reservation leaves such links behind
// with their deposit, and this call then sets that deposit to 0. The link row itself stays, and
// the flag is raised by clear_local_state at the end.
std::expected<void, db::DbError> detach_tab_reservation(db::Connection& conn, std::string_view sale_uuid,
                                                        std::string_view reservation_uuid) {
  if (auto r = conn.run("UPDATE tab_reservations SET reservation_uuid = NULL, deposit_cents = 0, header = NULL "
                        "WHERE sale_uuid = ?1 AND (reservation_uuid = ?2 OR reservation_uuid IS NULL)",
                        sale_uuid, reservation_uuid);
      !r)
    return r;
  return clear_local_state(conn, reservation_uuid);
}

// The column is not part of the back office upsert, so the bill noted here stays through later
// records until one of the two clearing functions below resets it.
std::expected<void, db::DbError> set_package_sale(db::Connection& conn, std::string_view uuid,
                                                  std::string_view sale_uuid) {
  return run_then_mark(conn, "UPDATE reservations SET package_lines_sale_uuid = ?2 WHERE uuid = ?1", uuid, sale_uuid);
}

std::expected<void, db::DbError> clear_package_sale(db::Connection& conn, std::string_view uuid) {
  return run_then_mark(conn, "UPDATE reservations SET package_lines_sale_uuid = NULL WHERE uuid = ?1", uuid);
}

// Searches by bill instead of by reservation, so it clears every reservation that names the sale,
// or none.
std::expected<void, db::DbError> clear_package_sale_for(db::Connection& conn, std::string_view sale_uuid) {
  return run_then_mark(
      conn, "UPDATE reservations SET package_lines_sale_uuid = NULL WHERE package_lines_sale_uuid = ?1", sale_uuid);
}

// Moves the references from the till's uuid to the server's, table by table. If one statement
// fails, the earlier ones have already run, so the hand-over is whole only inside a transaction
// that the caller rolls back on error.
std::expected<void, db::DbError> adopt_server_uuid(db::Connection& conn, std::string_view till_uuid,
                                                   std::string_view server_uuid) {
  // Needed for more than speed: with equal uuids the DELETE below would remove a till-made row
  // that has no other row to take its place.
  if (till_uuid == server_uuid) return {};
  // A header that is not JSON stays as it is rather than failing the whole hand-over; it reads as no
  // header anyway.
  if (auto r = conn.run("UPDATE tab_reservations SET reservation_uuid = ?2, header = CASE "
                        "WHEN header IS NOT NULL AND json_valid(header) THEN json_set(header, '$.uuid', ?2) "
                        "ELSE header END WHERE reservation_uuid = ?1",
                        till_uuid, server_uuid);
      !r)
    return r;
  // The condition spares a row under the old uuid that an incoming record has already turned into
  // a server row.
  if (auto r = conn.run("DELETE FROM reservations WHERE uuid = ?1 AND created_locally = 1", till_uuid); !r) return r;
  // Waitlist entries name a reservation in two columns, the till's and the server's; each needs
  // its own update, because an entry may hold the old uuid in just one of them.
  if (auto r = conn.run("UPDATE waitlist_entries SET local_reservation_uuid = ?2 WHERE local_reservation_uuid = ?1",
                        till_uuid, server_uuid);
      !r)
    return r;
  return run_then_mark(conn, "UPDATE waitlist_entries SET reservation_uuid = ?2 WHERE reservation_uuid = ?1",
                       till_uuid, server_uuid);
}

// Fields missing from the answer keep their stored values through COALESCE: an answer with a
// status but no arrived_count changes the status alone. An empty reference is treated as missing
// too. The local_* columns are not touched; they stop showing once nothing about the reservation
// is waiting.
std::expected<void, db::DbError> apply_result(db::Connection& conn, const nlohmann::json& result) {
  using repo::changes::json_cents;
  using repo::changes::json_i64;
  using repo::changes::json_text;
  const auto uuid = json_text(result, "reservation_uuid");
  // Without a reservation there is nothing to update, so this is a success that does not raise the
  // flag.
  if (!uuid) return {};
  const auto sale_uuid = json_text(result, "sale_uuid");
  const auto on_bill = json_cents(result, "deposit_on_bill_cents");
  if (auto r = conn.run(
          "UPDATE reservations SET status = COALESCE(?2, status), arrived_count = COALESCE(?3, arrived_count), "
          "sale_uuid = COALESCE(?4, sale_uuid), deposit_paid_cents = COALESCE(?5, deposit_paid_cents), "
          "deposit_on_bill_cents = COALESCE(?6, deposit_on_bill_cents), "
          "reference = CASE WHEN ?7 IS NOT NULL AND ?7 <> '' THEN ?7 ELSE reference END WHERE uuid = ?1",
          *uuid, json_text(result, "status"), json_i64(result, "arrived_count"), sale_uuid,
          json_cents(result, "deposit_paid_cents"), on_bill, json_text(result, "reference"));
      !r)
    return r;
  // The bill's link follows the answer directly: 2500 on the bill sets 2500, and an answer that
  // names the bill without a deposit sets 0, while the reservation's own column keeps its value in
  // that case.
  if (sale_uuid) {
    if (auto r = conn.run("UPDATE tab_reservations SET deposit_cents = ?2 WHERE sale_uuid = ?1", *sale_uuid,
                          on_bill.value_or(0));
        !r)
      return r;
  }
  return mark_changed(conn);
}

}  // namespace repo::reservations
