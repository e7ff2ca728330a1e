/*
 * Stores the back office's reservation and birthday grant records in the till's database, and
 * clears out rows that a first download did not refresh. apply_change picks the path by entity and
 * operation. An upsert stamps the row with the record's seq in updated_seq, the column
 * prune_before later compares with the snapshot's number. The upserts leave out the columns that
 * hold the till's own progress, so those outlive a record; a grant's use is taken back only in a
 * separate step, once nothing about it is unsent. A failed statement ends the work at once with
 * its error, before the reservations flag is raised, and leaves the undoing to the caller's
 * transaction.
 */
#include "db/reservation_changes.hpp"

#include <optional>
#include <string>

#include "db/birthday_grants.hpp"
#include "db/reservations.hpp"
#include "db/reservations_marks.hpp"
#include "db/reservations_unsent.hpp"
#include "db/rows.hpp"
#include "db/server_tabs.hpp"
#include "records/change_values.hpp"

namespace repo::reservations {

namespace {

using Json = nlohmann::json;
using repo::changes::json_cents;
using repo::changes::json_i64;
using repo::changes::json_text;

// used_on_sale_uuid and used_at are the till's and survive every record.
constexpr std::string_view UPSERT_GRANT =
    "INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, reward_uuid, reward_name, "
    "reward_item_uuid, valid_from, valid_to, updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (uuid) DO UPDATE SET customer_uuid = excluded.customer_uuid, kind = excluded.kind, "
    "description = excluded.description, percent_off = excluded.percent_off, reward_uuid = excluded.reward_uuid, "
    "reward_name = excluded.reward_name, reward_item_uuid = excluded.reward_item_uuid, "
    "valid_from = excluded.valid_from, valid_to = excluded.valid_to, updated_seq = excluded.updated_seq";

// IS NOT NULL gives 0 or 1 and never NULL, so the column can be read as a plain integer; a missing
// grant gives no row at all.
constexpr std::string_view GRANT_IS_USED =
    "SELECT used_on_sale_uuid IS NOT NULL FROM birthday_grants WHERE uuid = ?1";

// The check for use sits in the DELETE itself, so a used grant simply matches no row and the
// statement still succeeds.
constexpr std::string_view DELETE_FREE_GRANT =
    "DELETE FROM birthday_grants WHERE uuid = ?1 AND used_on_sale_uuid IS NULL";

// The local_* columns and package_lines_sale_uuid are the till's and survive every record; a till-made
// row sent back under its own uuid becomes the server's.
constexpr std::string_view UPSERT_RESERVATION =
    "INSERT INTO reservations (uuid, reference, location_uuid, status, source, local_date, local_time, starts_at, "
    "ends_at, party_size, arrived_count, guest_name, customer_uuid, phone, occasion, occasion_label, birthday, "
    "allergies, special_requests, internal_notes, area_preference, running_late, table_uuids, sale_uuid, "
    "deposit_paid_cents, deposit_on_bill_cents, deposit_due_cents, birthday_grant_uuid, updated_at, updated_seq, "
    "created_locally, noshow_grace_minutes, package, waitlist_entry_uuid) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, 0, ?31, ?32, ?33) "
    "ON CONFLICT (uuid) DO UPDATE SET reference = excluded.reference, location_uuid = excluded.location_uuid, "
    "status = excluded.status, source = excluded.source, local_date = excluded.local_date, "
    "local_time = excluded.local_time, starts_at = excluded.starts_at, ends_at = excluded.ends_at, "
    "party_size = excluded.party_size, arrived_count = excluded.arrived_count, guest_name = excluded.guest_name, "
    "customer_uuid = excluded.customer_uuid, phone = excluded.phone, occasion = excluded.occasion, "
    "occasion_label = excluded.occasion_label, birthday = excluded.birthday, allergies = excluded.allergies, "
    "special_requests = excluded.special_requests, internal_notes = excluded.internal_notes, "
    "area_preference = excluded.area_preference, running_late = excluded.running_late, "
    "table_uuids = excluded.table_uuids, sale_uuid = excluded.sale_uuid, "
    "deposit_paid_cents = excluded.deposit_paid_cents, deposit_on_bill_cents = excluded.deposit_on_bill_cents, "
    "deposit_due_cents = excluded.deposit_due_cents, birthday_grant_uuid = excluded.birthday_grant_uuid, "
    "updated_at = excluded.updated_at, updated_seq = excluded.updated_seq, created_locally = 0, "
    "noshow_grace_minutes = excluded.noshow_grace_minutes, package = excluded.package, "
    "waitlist_entry_uuid = excluded.waitlist_entry_uuid";

// Matches by bill, not by reservation. A sale without a link row changes nothing and is no error.
constexpr std::string_view SET_LINK_DEPOSIT = "UPDATE tab_reservations SET deposit_cents = ?2 WHERE sale_uuid = ?1";

// Bills linked to the reservation keep their link.
constexpr std::string_view DELETE_RESERVATION = "DELETE FROM reservations WHERE uuid = ?1";

// Only JSON true, an integer other than 0 and the texts "true" and "1"; everything else, missing included,
// is false.
bool flag(const Json& data, std::string_view field) { return repo::changes::json_bool(data, field, false); }

// Returns a reference into data, or to one shared null value, so the result must not outlive data.
// Nothing is copied, and a null result can be passed in again as data, which gives null once more.
const Json& member_or_null(const Json& data, std::string_view field) {
  static const Json kNull;
  if (!data.is_object()) return kNull;
  const auto found = data.find(field);
  return found == data.end() ? kNull : *found;
}

// The texts of a "table_uuids" array in their order, other elements dropped; "[]" when it is no array.
std::expected<std::string, db::DbError> table_uuids_text(const Json& data) {
  // Starts as an explicit array: a default Json is null and would be stored as "null" instead of
  // "[]" when no element qualifies.
  Json uuids = Json::array();
  const Json& given = member_or_null(data, "table_uuids");
  if (given.is_array()) {
    for (const Json& element : given)
      if (element.is_string()) uuids.push_back(element);
  }
  // dump() throws on a string that is not valid UTF-8. The exception is turned into a DbError so
  // that the record fails like any other database step.
  try {
    return uuids.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
}

// The record's own grace when it gives one, else its reservation settings'; a negative value means none.
std::optional<std::int64_t> noshow_grace(const Json& data) {
  // The fallback is chosen before the sign is checked. A record with -5 and settings with 20
  // therefore gives none, not 20, while a record with 0 gives 0. None is stored as NULL, which
  // makes noshow_grace_minutes() fall back to the branch's value when the reservation is read.
  auto minutes = json_i64(data, "noshow_grace_minutes");
  if (!minutes) minutes = json_i64(member_or_null(data, "reservation_settings"), "noshow_grace_minutes");
  if (minutes && *minutes < 0) return std::nullopt;
  return minutes;
}

// Everything that can fail without the database is built first, then the row is written, then the
// deposit on the linked bill. The arguments of the large run() follow the ?1 to ?33 order of
// UPSERT_RESERVATION, so a new column must be added at the same place in both.
std::expected<void, db::DbError> upsert_reservation(db::Connection& conn, const Json& data, std::int64_t seq) {
  auto table_uuids = table_uuids_text(data);
  if (!table_uuids) return std::unexpected(table_uuids.error());
  std::optional<std::string> package;
  // Without a "package" object this stays empty, and the upsert then clears a package stored
  // earlier.
  if (const auto built = package_from_change(data)) package = built->to_json_text();

  // Read once because both values serve twice: in the reservation row and in the bill's link
  // below.
  const auto sale_uuid = json_text(data, "sale_uuid");
  const auto deposit_on_bill = json_cents(data, "deposit_on_bill_cents");
  if (auto r = conn.run(
          UPSERT_RESERVATION, json_text(data, "uuid").value_or(""), json_text(data, "reference").value_or(""),
          json_text(data, "location_uuid"), json_text(data, "status").value_or("confirmed"),
          json_text(data, "source").value_or("phone"), json_text(data, "local_date").value_or(""),
          json_text(data, "local_time").value_or(""), repo::restaurant::json_time_ms(data, "starts_at"),
          repo::restaurant::json_time_ms(data, "ends_at"), json_i64(data, "party_size").value_or(1),
          json_i64(data, "arrived_count").value_or(0), json_text(data, "guest_name").value_or(""),
          json_text(data, "customer_uuid"), json_text(data, "phone"), json_text(data, "occasion"),
          json_text(data, "occasion_label"), flag(data, "birthday"), json_text(data, "allergies"),
          json_text(data, "special_requests"), json_text(data, "internal_notes"), json_text(data, "area_preference"),
          flag(data, "running_late"), *table_uuids, sale_uuid, json_cents(data, "deposit_paid_cents").value_or(0),
          deposit_on_bill.value_or(0), json_cents(data, "deposit_due_cents").value_or(0),
          json_text(data, "birthday_grant_uuid"), json_text(data, "updated_at"), seq, noshow_grace(data), package,
          json_text(data, "waitlist_entry_uuid"));
      !r)
    return r;
  // Also while the till's seating of the bill is unsent: the deposit is the back office's to say.
  if (sale_uuid && deposit_on_bill && *deposit_on_bill > 0) {
    // With 2500 on the bill the link's deposit becomes 2500. With 0 or no value the link keeps
    // what it has, although the reservation row itself gets 0.
    if (auto r = conn.run(SET_LINK_DEPOSIT, *sale_uuid, *deposit_on_bill); !r) return r;
  }
  return mark_changed(conn);
}

// The upsert comes first and does not touch used_on_sale_uuid, so the query after it still sees
// whether this till has used the grant. A free grant is finished there; a used one is released
// only when no unsent work names it.
std::expected<void, db::DbError> upsert_grant(db::Connection& conn, const Json& data, std::int64_t seq) {
  const std::string uuid = json_text(data, "uuid").value_or("");
  const Json& reward = member_or_null(data, "reward");
  if (auto r = conn.run(UPSERT_GRANT, uuid, json_text(data, "customer_uuid").value_or(""),
                        json_text(data, "kind").value_or(""), json_text(data, "description").value_or(""),
                        json_i64(data, "percent_off"), json_text(reward, "uuid"), json_text(reward, "name"),
                        json_text(reward, "catalogue_item_uuid"), json_text(data, "valid_from").value_or(""),
                        json_text(data, "valid_to").value_or(""), seq);
      !r)
    return r;

  // The result has two layers: the outer one carries a database error, the inner one is empty when
  // no row was found, which counts as unused below.
  auto used = repo::query_one_row(
      conn, GRANT_IS_USED, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
  if (!used) return std::unexpected(used.error());
  if (used->value_or(0) != 0) {
    // Once the till has nothing left to tell about the grant, the back office's free grant wins.
    auto unsent = has_unsent_work(conn, uuid);
    if (!unsent) return std::unexpected(unsent.error());
    if (!*unsent) {
      // With work still unsent this is skipped and the grant stays used; a later record for the
      // same grant runs the check again.
      if (auto r = unredeem_grant(conn, uuid); !r) return r;
    }
  }
  return mark_changed(conn);
}

}  // namespace

// An upsert takes its uuid from data and ignores key; a delete uses key alone and ignores data and
// seq.
std::expected<void, db::DbError> apply_change(db::Connection& conn, std::string_view entity,
                                              repo::changes::ChangeOperation operation, std::string_view key,
                                              const Json& data, std::int64_t seq) {
  // Any operation other than Upsert is carried out as a delete.
  const bool is_upsert = operation == repo::changes::ChangeOperation::Upsert;
  if (entity == "reservation") {
    if (is_upsert) return upsert_reservation(conn, data, seq);
    // Removes the row whatever its local_* columns hold, unlike the grant delete below, which
    // spares a used grant. The flag is raised even when no row had this key.
    if (auto r = conn.run(DELETE_RESERVATION, key); !r) return r;
    return mark_changed(conn);
  }
  if (entity == "birthday_grant") {
    if (is_upsert) return upsert_grant(conn, data, seq);
    // A grant the till has used stays.
    if (auto r = conn.run(DELETE_FREE_GRANT, key); !r) return r;
    return mark_changed(conn);
  }
  // An unknown entity counts as success and does not raise the flag, so a caller may offer any
  // record without sorting first.
  return {};
}

// The comparison is strict: with snapshot_seq 500 a row at 499 goes and a row at 500 stays. The
// snapshot's records must therefore be applied before this runs, or rows they would have refreshed
// are dropped. A till-made row that came back through the upsert has created_locally 0 and is
// pruned like the others.
std::expected<void, db::DbError> prune_before(db::Connection& conn, std::int64_t snapshot_seq) {
  if (auto r = conn.run("DELETE FROM reservations WHERE updated_seq < ?1 AND created_locally = 0", snapshot_seq); !r)
    return r;
  // If this second delete fails, the first has already taken effect, and only a rollback by the
  // caller brings the reservations back.
  return conn.run("DELETE FROM birthday_grants WHERE updated_seq < ?1 AND used_on_sale_uuid IS NULL", snapshot_seq);
}

}  // namespace repo::reservations
