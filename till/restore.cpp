#include "till/restore.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/backup.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "records/secure.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "till/open_device.hpp"
#include "till/restored_backup.hpp"

namespace maintenance {

namespace {

namespace fs = std::filesystem;
using errors::PosError;

using errors::from_db;

// The unsent records of a database file, opened on its own; none when it cannot be read, or its name holds no
// regular file (a link is not read through).
std::optional<std::int64_t> count_unsynced_in(const fs::path& file, db::DatabaseKey key, db::Access access) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  auto direct = db::open_connection(file, key, access);
  if (!direct) return std::nullopt;
  auto count = repo::outbox::unsynced_count(*direct);
  if (!count) return std::nullopt;
  return *count;
}

// The live database's unsent records. When its readers cannot count (the stand-by of a file that would
// not open) the file itself is counted; none when that fails too.
std::optional<std::int64_t> count_unsynced(::database::Database& database, const fs::path& live,
                                           db::DatabaseKey key) {
  if (auto reader = database.reader()) {
    if (auto count = repo::outbox::unsynced_count(reader->connection())) return *count;
  }
  return count_unsynced_in(live, key, db::Access::read);
}

}  // namespace

std::expected<BackupRestoreResult, RestoreFailure> restore_latest_backup(till::Till& till,
                                                                         const auth::Approval& approval,
                                                                         const backup::RestoreSteps& steps) {
  VORLEK_TRY_VOID(auth_ops::check_restore_approval(till, approval));
  auto money = till.sale_lock.lock();
  if (!money) return std::unexpected(till::lock_poisoned_error());

  secure::KeyCopy key;
  std::string device_name;
  fs::path live;
  fs::path backups;
  std::optional<std::int64_t> unsynced;
  {
    // A device on the stand-by database is what a restore is for.
    VORLEK_TRY(auto device, till.opened_even_damaged());
    device_name = device->device_name;
    live = device->device_dir / "till.db";
    backups = device->device_dir / "backups";
    const db::DatabaseKey held = device->db.key();
    std::ranges::copy(held, key.bytes.begin());
    unsynced = count_unsynced(device->db, live, db::DatabaseKey(key.bytes));
  }

  VORLEK_TRY(auto claim, till.claim_exclusive());
  VORLEK_TRY(auto closed, till::close_claimed(std::move(claim), till));
  closed.secrets.reset();

  auto restored = backup::restore_backup(live, backups, db::DatabaseKey(key.bytes), time_util::now_ms(), steps);
  // Whatever the restore did, the till ends with an opened device: the restored file or the old one.
  auto reopened = till::reopen_device(till, device_name);
  if (!reopened)
    SPDLOG_ERROR("could not open the database again after the restore error={}", reopened.error().message());
  if (!restored && !restored.error().copy_in_place) {
    // A copy that found no room is the disk's answer; the live store was kept, or left where it was moved. An
    // open that succeeded first gave it back whatever the restore could not.
    std::optional<fs::path> set_aside = std::move(restored.error().live_set_aside);
    db::DbError cause = std::move(restored.error());
    RestoreFailure failure(reopened ? errors::open_failure(std::move(cause), live.parent_path())
                                    : std::move(reopened.error()));
    if (!reopened) failure.live_set_aside = std::move(set_aside);
    return std::unexpected(std::move(failure));
  }

  // A call that failed after it took effect still put the backup in place: it is recorded as any restore, and the
  // failure is answered with it.
  const backup::RestoreOutcome& outcome = restored ? *restored : *restored.error().copy_in_place;
  BackupRestoreResult result{outcome.backup.path, outcome.backup.taken_at_ms, outcome.damaged_copy, unsynced};
  // From here on the backup is in place, whatever fails.
  auto in_place = [&](PosError error) {
    RestoreFailure failure(std::move(error));
    BackupRestoreResult& kept = failure.backup_in_place.emplace(result);
    std::error_code ec;
    const bool set_aside = fs::exists(fs::symlink_status(kept.damaged_copy, ec)) || ec;
    if (!set_aside) {
      kept.damaged_copy.clear();
    } else if (!kept.unsynced_entries_in_damaged_file) {
      kept.unsynced_entries_in_damaged_file =
          count_unsynced_in(kept.damaged_copy, db::DatabaseKey(key.bytes), db::Access::copy);
    }
    return std::unexpected(std::move(failure));
  };
  if (!reopened) return in_place(std::move(reopened.error()));
  auto device = till.opened_ready();
  if (!device) return in_place(std::move(device.error()));
  if (auto recorded = maintenance::record_backup_restored((*device)->db, result.restored_from, result.backup_taken_at,
                                                          result.unsynced_entries_in_damaged_file, approval);
      !recorded)
    return in_place(std::move(recorded.error()));
  auth_ops::consume_approval(till, std::array{approval});
  if (!restored) return in_place(errors::open_failure(std::move(restored.error()), live.parent_path()));
  return result;
}

}  // namespace maintenance
