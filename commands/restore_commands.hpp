#pragma once
// The damaged-store screen's command: putting the newest sound backup in place of the till's database.
#include <string>

#include "commands/call.hpp"
#include "till/restore.hpp"

namespace commands {

// "approval" (for "tenant.pos.devices.manage"): restores the newest good backup and answers what was done.
void restore_latest_backup(Call call);

// The answer: "restored_from", "backup_taken_at", "damaged_copy", "unsynced_entries_in_damaged_file" (null
// when not counted). The restore has already happened, so a path that is not UTF-8 is written with its
// invalid bytes replaced rather than failing the answer.
std::string restored_backup_json(const maintenance::BackupRestoreResult& restored);

// A failed restore answers its error's code and message, with "restore" added to the detail: which database
// the till has now. {"store_in_place": "live"} when nothing was replaced; {"store_in_place": "backup",
// "restored_from", "backup_taken_at", "damaged_copy" (null when no file was set aside),
// "unsynced_entries_in_damaged_file"} when the backup was put in place before the failure; {"store_in_place":
// "none", "damaged_copy"} when the live file was moved aside and could not be moved back.
CommandError restore_refusal(maintenance::RestoreFailure failure);

}  // namespace commands
