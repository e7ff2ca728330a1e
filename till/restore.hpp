#pragma once
// Putting the newest sound backup in place of the device's database while the program keeps running.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"

namespace maintenance {

struct BackupRestoreResult {
  std::filesystem::path restored_from;
  std::int64_t backup_taken_at = 0;  // ms since 1970, from the backup's name
  std::filesystem::path damaged_copy;
  // Records not yet sent (outbox pending, sending or held, plus deferred) in the replaced file; none when
  // they could not be counted.
  std::optional<std::int64_t> unsynced_entries_in_damaged_file;
};

// Needs a valid approval for "tenant.pos.devices.manage". Holds sale_lock exclusively throughout, claims and
// closes the device, restores, and always opens the device again (the old file when nothing was replaced).
std::expected<BackupRestoreResult, errors::PosError> restore_latest_backup(till::Till& till,
                                                                           const auth::Approval& approval);

}  // namespace maintenance
