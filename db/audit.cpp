/*
 * Builds an audit entry in memory and, as a separate step, writes it as one audit_log row on the
 * caller's connection, so an entry that is only made leaves no trace.
 */
#include "db/audit.hpp"

#include "records/ids.hpp"
#include "records/time_util.hpp"

namespace db {

AuditEntry AuditEntry::make(std::string action, std::optional<std::string> staff_uuid,
                            std::optional<std::string> approved_by_staff_uuid, std::optional<std::string> subject_uuid,
                            nlohmann::json detail) {
  AuditEntry e;
  e.uuid = ids::new_uuid();
  e.at = time_util::now_ms();
  e.staff_uuid = std::move(staff_uuid);
  e.approved_by_staff_uuid = std::move(approved_by_staff_uuid);
  e.action = std::move(action);
  e.subject_uuid = std::move(subject_uuid);
  e.detail = std::move(detail);
  return e;
}

}  // namespace db

namespace repo::audit {

std::expected<void, db::DbError> record(db::Connection& conn, const db::AuditEntry& entry) {
  std::string detail;
  try {
    // dump throws on a string that is not valid UTF-8; the entry then ends as a JSON error before
    // any SQL runs.
    detail = entry.detail.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  // Arguments bind by position, and the staff, approver and subject share one type: swapping two
  // would still compile.
  auto changed = conn.execute(
      "INSERT INTO audit_log (uuid, at, staff_uuid, approved_by_staff_uuid, action, subject_uuid, detail, pushed_with)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      entry.uuid, entry.at, entry.staff_uuid, entry.approved_by_staff_uuid, entry.action, entry.subject_uuid, detail,
      entry.pushed_with);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace repo::audit
