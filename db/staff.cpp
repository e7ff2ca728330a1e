/*
 * Maps staff rows into StaffMember values and appends sign-in records to three other tables. Both
 * staff queries hand their rows to staff_from_row, so one mapping serves the single lookup and the
 * branch list. The staff table is only read here, while attempts, unlocks and spent approvals are
 * only inserted. Nothing is kept between calls: each works on the connection it is given and
 * passes a database failure back as a DbError.
 */
#include "db/staff.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "records/record_json.hpp"

namespace repo::people {

namespace {

// Not a JSON array of strings: no permissions, which denies rather than grants.
std::set<std::string> parse_permissions(std::string_view text) {
  auto list = json::from_text<std::vector<std::string>>(text);
  if (!list) return {};
  // The set drops repeats, so ["a","b","a"] ends as two entries; the move iterators take the
  // strings out of the list, which is not used again.
  return {std::make_move_iterator(list->begin()), std::make_move_iterator(list->end())};
}

}  // namespace

std::expected<StaffMember, db::DbError> staff_from_row(const db::Statement& row) {
  // Held as raw text first, because the column is one JSON text while the member's field is a set.
  std::string permissions;
  StaffMember m;
  db::NamedColumns read(row);
  read.read("permissions", permissions);
  read.read("uuid", m.uuid);
  read.read("name", m.name);
  read.read("role", m.role);
  read.read("pin_hash", m.pin_hash);
  read.read("is_active", m.is_active);
  read.read("locked_branch_uuid", m.locked_branch_uuid);
  // One check covers all the reads above, so a new column's read belongs before this line.
  if (read.failure()) return std::unexpected(*read.failure());
  // Unreadable permissions do not fail the row: the member still loads, with an empty set.
  m.permissions = parse_permissions(permissions);
  return m;
}

std::expected<std::optional<StaffMember>, db::DbError> staff_by_uuid(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, "SELECT * FROM staff WHERE uuid = ?1", staff_from_row, uuid);
}

std::expected<std::vector<StaffMember>, db::DbError> active_staff(db::Connection& conn,
                                                                   std::string_view branch_uuid) {
  // The IS NULL test is needed because in SQL NULL = ?1 is never true, which would drop members
  // without a locked branch.
  return repo::query_rows(
      conn,
      "SELECT * FROM staff WHERE is_active = 1 AND (locked_branch_uuid IS NULL OR locked_branch_uuid = ?1) "
      "ORDER BY name",
      staff_from_row, branch_uuid);
}

std::expected<void, db::DbError> record_pin_attempt(db::Connection& conn, std::string_view staff_key,
                                                    std::int64_t attempted_at, bool succeeded) {
  auto r = conn.execute("INSERT INTO pin_attempts (staff_uuid, attempted_at, succeeded) VALUES (?1, ?2, ?3)",
                        staff_key, attempted_at, succeeded);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, db::DbError> record_pin_unlock(db::Connection& conn, std::string_view staff_key,
                                                   std::int64_t unlocked_at, std::string_view unlocked_by) {
  // Only adds a row: the attempts already recorded under the key stay in pin_attempts.
  auto r = conn.execute(
      "INSERT INTO pin_unlocks (staff_uuid, unlocked_at, unlocked_by_staff_uuid) VALUES (?1, ?2, ?3)", staff_key,
      unlocked_at, unlocked_by);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<bool, db::DbError> mark_approval_used(db::Connection& conn, std::string_view approval_uuid,
                                                    std::string_view manager_staff_uuid, std::string_view permission,
                                                    std::string_view used_for, std::int64_t used_at) {
  // The primary key makes the spend once-only: a second insert of the uuid changes nothing.
  auto changed = conn.execute(
      "INSERT OR IGNORE INTO used_approvals (approval_uuid, manager_staff_uuid, permission, used_for, used_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      approval_uuid, manager_staff_uuid, permission, used_for, used_at);
  if (!changed) return std::unexpected(changed.error());
  // The count is 1 when this call stored the row and 0 when the insert was ignored.
  return *changed == 1;
}

// The inner query picks the newest rows and the outer one turns them round: with rowids 1 to 5 for
// the key and a limit of 3, it picks 5, 4, 3 and returns 3, 4, 5.
std::expected<std::vector<PinAttempt>, db::DbError> recent_pin_attempts(db::Connection& conn,
                                                                        std::string_view staff_key,
                                                                        std::uint32_t limit) {
  // The window is the newest rows by insertion (rowid), so a clock set back cannot hide attempts.
  auto stmt = conn.prepare(
      "SELECT attempted_at, succeeded FROM ("
      "SELECT rowid AS position, attempted_at, succeeded FROM pin_attempts WHERE staff_uuid = ?1 "
      "ORDER BY rowid DESC LIMIT ?2) ORDER BY position");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(staff_key, std::int64_t{limit}); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::int64_t, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PinAttempt> attempts;
  attempts.reserve(rows->size());
  // The flag is read as an integer, and a value other than 0 counts as success.
  for (const auto& [attempted_at, succeeded] : *rows) attempts.push_back({attempted_at, succeeded != 0});
  return attempts;
}

}  // namespace repo::people
