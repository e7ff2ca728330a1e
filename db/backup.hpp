#pragma once
// Encrypted, checked copies of the live database, and restoring the newest sound one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "db/connection.hpp"
#include "platform/files.hpp"

namespace backup {

namespace fs = std::filesystem;

enum class BackupReason { Timed, ShiftClose, PreMigration };

// "timed", "shift-close", "pre-migration": also the sub-folder's name.
std::string_view reason_text(BackupReason reason);
// How many copies of a reason survive each new backup: 12, 7, 3.
std::size_t keep_count(BackupReason reason);

struct BackupFile {
  fs::path path;
  std::uint64_t size_bytes = 0;
  std::int64_t taken_at_ms = 0;  // from the name's stamp (whole seconds) for listed copies
  BackupReason reason = BackupReason::Timed;
};

struct RestoreOutcome {
  BackupFile backup;
  fs::path damaged_copy;  // the name the damaged live file was given (it may not exist)
};

// UTC "%Y%m%d-%H%M%S".
std::string format_stamp(std::int64_t ms);

// What a backup may leave of the disk, and how a copy in progress is stopped.
struct CopyLimits {
  // Free bytes the disk keeps: a copy that would leave less is refused, and one that brings the disk below it
  // while it runs (the copy and the live log both grow) is stopped. 0 checks nothing.
  std::uint64_t floor_bytes = 0;
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_disk_bytes;
  // Asked now and then while the copy runs; false stops it. The stopped copy is removed.
  std::function<bool()> keep_going;
};

// Copies the live database with VACUUM INTO on the given connection (the writer, or a read-only connection of
// the backup's own) under a temporary name, checks and flushes the copy, names it by a rename that replaces
// nothing and prunes the reason's older copies. What earlier copies left unfinished goes first, before the
// free disk is measured.
std::expected<BackupFile, db::DbError> take_backup(const fs::path& backups_folder, db::Connection& live,
                                                   db::DatabaseKey key, BackupReason reason, std::int64_t now_ms,
                                                   const CopyLimits& limits = {});
// Run at start: deletes what killed or failed copies left in the reason folders (the temporary copies with
// their side files, journals whose copy is gone) and backups an earlier version left part-written: an empty
// file, or one with a journal beside it that SQLite would roll back and whose file alone is not a sound
// database. A sound copy stays and loses such a journal, so that it opens read-only again; a copy that cannot
// be checked (no memory, too many open files, an I/O error) stays with its journal. Nothing else is touched;
// failures are logged only.
void clear_unfinished_backups(const fs::path& backups_folder, db::DatabaseKey key);

std::expected<std::vector<BackupFile>, db::DbError> list_backups(const fs::path& backups_folder, BackupReason reason);
std::expected<std::vector<BackupFile>, db::DbError> list_all_backups(const fs::path& backups_folder);
std::expected<std::optional<std::int64_t>, db::DbError> latest_backup_time(const fs::path& backups_folder,
                                                                          BackupReason reason);
std::expected<BackupFile, db::DbError> verify_backup(const fs::path& backups_folder, db::DatabaseKey key);

// The newest backup of any reason that the key opens, none when it opens none. Nothing but the copies' first pages
// is read. A copy that could not be read is passed over; when no copy opens, its failure is the answer.
std::expected<std::optional<BackupFile>, db::DbError> backup_the_key_opens(const fs::path& backups_folder,
                                                                           db::DatabaseKey key);

// The copy, the renames, links and removals and the folder flush of a restore; a test passes its own to make one
// of them fail.
struct RestoreSteps {
  // Not std::filesystem::copy_file: on a disk with less room than the copy it can answer success for a shorter
  // file.
  std::function<std::expected<void, platform::IoError>(const fs::path& from, const fs::path& to)> copy =
      platform::files::copy_file_flushed;
  std::function<void(const fs::path& from, const fs::path& to, std::error_code& ec)> rename =
      [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); };
  std::function<void(const fs::path& from, const fs::path& to, std::error_code& ec)> link =
      [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::create_hard_link(from, to, ec); };
  std::function<void(const fs::path& path, std::error_code& ec)> remove = [](const fs::path& path,
                                                                             std::error_code& ec) {
    fs::remove(path, ec);
  };
  std::function<std::expected<void, platform::IoError>(const fs::path& folder)> flush_folder =
      platform::files::flush_folder;
};

// A restore that failed. The live store is in place, unless what was moved could not be put back: then
// `live_set_aside` names where it is kept (its side files beside it) and the restore's record stays, for the next
// open to settle; or unless the copy took the live name all the same (a rename that took effect and answered an
// error): then `copy_in_place` is what the restore answers when it succeeds.
struct RestoreFailure : db::DbError {
  std::optional<fs::path> live_set_aside;
  std::optional<RestoreOutcome> copy_in_place;
};

// Puts the newest sound copy in place of the live file, which is kept under a damaged name. An earlier restore's
// record is settled first, and while it stays the restore fails (BackupFailed) before it copies. A copy that
// changed while it was copied is chosen and copied again, and after three such tries the restore fails
// (BackupFailed) with the live file in place. The copy is complete and flushed, and a record naming the damaged
// name and the copy written, before anything of the live store changes; the live file keeps its name until the
// copy replaces it in one rename. After a failure, what holds the live name says whether the copy took it. A
// folder that cannot be flushed afterwards is logged only: the restored file is in place.
std::expected<RestoreOutcome, RestoreFailure> restore_backup(const fs::path& live_path, const fs::path& backups_folder,
                                                             db::DatabaseKey key, std::int64_t now_ms,
                                                             const RestoreSteps& steps = {});

// Run before the live file is opened: finishes a restore whose copy (the one its record names) took the live
// name, undoes one whose copy did not (the live store gets back what was moved, but only beside the file it was
// moved from), and removes every copy of a restore that is done, undone or stopped before its record. An error
// leaves the record: the store may not be opened until a later call settles it.
std::expected<void, db::DbError> settle_restore(const fs::path& live_path, const RestoreSteps& steps = {});

// Deletes a copy that failed its check; a failed deletion is only logged.
void remove_failed_backup(const fs::path& path);

}  // namespace backup
