#pragma once
// The trace a restore of a backup leaves in the restored database: an audit-log row and the "device.audit"
// mutation that tells the back office.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "records/staff_session.hpp"

namespace maintenance {

// Writes both in one write transaction on the restored database: action "backup_restored", approved by the
// manager of the restore's approval, detail {backup_taken_at, restored_from, unsynced_lost (null when the
// caller has no count)}. On failure nothing of the record remains; the restore itself stays.
std::expected<void, errors::PosError> record_backup_restored(::database::Database& database,
                                                             const std::filesystem::path& backup_path,
                                                             std::int64_t backup_taken_at,
                                                             std::optional<std::int64_t> unsynced_lost,
                                                             const auth::Approval& approval);

}  // namespace maintenance
