/*
 * Builds one JSON detail and writes it twice inside a single write call, first as the audit row
 * and then through selling::write_audit, so both records carry the same action, manager and facts.
 */
#include "till/restored_backup.hpp"

#include <nlohmann/json.hpp>

#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "records/utf8_text.hpp"

namespace maintenance {

std::expected<void, errors::PosError> record_backup_restored(::database::Database& database,
                                                             const std::filesystem::path& backup_path,
                                                             std::int64_t backup_taken_at,
                                                             std::optional<std::int64_t> unsynced_lost,
                                                             const auth::Approval& approval) {
  // A missing count becomes JSON null and a count of 0 stays 0, so "could not be counted" is not
  // mistaken for "nothing was lost".
  const nlohmann::json detail{
      {"backup_taken_at", backup_taken_at},
      // Paths the till made are text; anything else is written with its stray bytes replaced.
      {"restored_from", utf8::lossy(backup_path.string())},
      {"unsynced_lost", unsynced_lost ? nlohmann::json(*unsynced_lost) : nlohmann::json(nullptr)},
  };
  return database.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    const auto entry =
        db::AuditEntry::make("backup_restored", std::nullopt, approval.manager_staff_uuid, std::nullopt, detail);
    // Returning the error here leaves the write before the second record is attempted.
    if (auto recorded = repo::audit::record(conn, entry); !recorded)
      return std::unexpected(errors::PosError::from_db_error(std::move(recorded.error())));
    return selling::write_audit(conn, approval.manager_staff_uuid, "backup_restored", std::nullopt, detail);
  });
}

}  // namespace maintenance
