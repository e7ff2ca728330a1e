/*
 * Applies the back office's change records to the waitlist table and removes rows that a first
 * download has left behind. A change either deletes a row or writes the server columns in one
 * upsert, and both paths raise the reservations flag. The local_* columns are absent from the
 * upsert, so steps still unsent on this till keep showing through the merge on read.
 */
#include "db/waitlist_changes.hpp"

#include <optional>

#include "db/reservations_marks.hpp"
#include "db/server_tabs.hpp"
#include "records/change_values.hpp"

namespace repo::waitlist {

std::expected<void, db::DbError> apply_change(db::Connection& conn, repo::changes::ChangeOperation operation,
                                              std::string_view key, const nlohmann::json& data, std::int64_t seq) {
  using repo::changes::json_i64;
  using repo::changes::json_text;
  using repo::restaurant::json_time_ms;
  // The delete goes by `key` and does not look at `data`. A row that is already gone is no error,
  // and the flag is raised all the same.
  if (operation == repo::changes::ChangeOperation::Delete) {
    auto r = conn.execute("DELETE FROM waitlist_entries WHERE uuid = ?1", key);
    if (!r) return std::unexpected(r.error());
    return repo::reservations::mark_changed(conn);
  }

  // Columns not listed after DO UPDATE SET keep their stored values on a conflict. The notify
  // count is replaced even by a lower one, unlike in apply_result, which keeps the maximum. Both
  // the insert and the update set created_locally to 0, which ends remove_local's hold on the row.
  auto r = conn.execute(
      "INSERT INTO waitlist_entries (uuid, location_uuid, status, source, guest_name, customer_uuid, phone, "
      "party_size, quoted_wait_minutes, area_preference, notes, notify_count, added_at, notified_at, seated_at, "
      "left_at, removed_at, reservation_uuid, updated_at, updated_seq, created_locally) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, 0) "
      "ON CONFLICT (uuid) DO UPDATE SET location_uuid = excluded.location_uuid, status = excluded.status, "
      "source = excluded.source, guest_name = excluded.guest_name, customer_uuid = excluded.customer_uuid, "
      "phone = excluded.phone, party_size = excluded.party_size, "
      "quoted_wait_minutes = excluded.quoted_wait_minutes, area_preference = excluded.area_preference, "
      "notes = excluded.notes, notify_count = excluded.notify_count, added_at = excluded.added_at, "
      "notified_at = excluded.notified_at, seated_at = excluded.seated_at, left_at = excluded.left_at, "
      "removed_at = excluded.removed_at, "
      "reservation_uuid = COALESCE(excluded.reservation_uuid, waitlist_entries.reservation_uuid), "
      "updated_at = excluded.updated_at, updated_seq = excluded.updated_seq, created_locally = 0",
      json_text(data, "uuid").value_or(""), json_text(data, "location_uuid"),
      json_text(data, "status").value_or("waiting"), json_text(data, "source").value_or("staff"),
      json_text(data, "guest_name").value_or(""), json_text(data, "customer_uuid"), json_text(data, "phone"),
      json_i64(data, "party_size").value_or(1), json_i64(data, "quoted_wait_minutes"),
      json_text(data, "area_preference"), json_text(data, "notes"), json_i64(data, "notify_count").value_or(0),
      json_time_ms(data, "added_at").value_or(0), json_time_ms(data, "notified_at"),
      json_time_ms(data, "seated_at"), json_time_ms(data, "left_at"), json_time_ms(data, "removed_at"),
      json_text(data, "reservation_uuid"),
      json_text(data, "updated_at"), seq);
  if (!r) return std::unexpected(r.error());
  return repo::reservations::mark_changed(conn);
}

// The comparison is strict: with a snapshot at 100, a row at 99 goes and a row at 100 stays. A
// NULL updated_seq is not less than anything in SQL, so such a row stays too.
std::expected<void, db::DbError> prune_before(db::Connection& conn, std::int64_t snapshot_seq) {
  auto r = conn.execute("DELETE FROM waitlist_entries WHERE updated_seq < ?1 AND created_locally = 0", snapshot_seq);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace repo::waitlist
