#pragma once
// Putting the newest sound backup in place of the device's database while the program keeps running.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/backup.hpp"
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

// A restore that failed, with the database it left in place: the live one unless one of these says otherwise.
struct RestoreFailure : errors::PosError {
  // Any core error: nothing was replaced.
  RestoreFailure(errors::PosError error) : errors::PosError(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  // The backup was put in place, then opening the device again or recording the restore failed, or a call of the
  // restore answered an error after it had put it there: what the restore answers when it succeeds,
  // `damaged_copy` empty when there was no live file to set aside.
  std::optional<BackupRestoreResult> backup_in_place;
  // Nothing was put in place, and what was moved of the live store could not be given back by the restore nor
  // by the open after it: where it is kept. The till has no store open; the next start settles it.
  std::optional<std::filesystem::path> live_set_aside;
};

// Needs a valid approval for "tenant.pos.devices.manage". Holds sale_lock exclusively throughout, claims and
// closes the device, restores, and always opens the device again (the old file when nothing was replaced).
// `steps` are the file steps of the restore itself (a test passes its own).
std::expected<BackupRestoreResult, RestoreFailure> restore_latest_backup(till::Till& till,
                                                                         const auth::Approval& approval,
                                                                         const backup::RestoreSteps& steps = {});

}  // namespace maintenance
