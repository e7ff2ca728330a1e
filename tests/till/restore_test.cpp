/*
 * Runs maintenance::restore_latest_backup on database files in a device folder and checks what it
 * leaves: the live store, the copy set aside, the audit record and the approval. A test fills the
 * store through its own connection, takes backups at chosen moments, and then opens a till on it.
 * Rows queued after a backup tell the two stores apart, so the sales found show which file is
 * live. Restore covers success and refusal; RestoreThatFails breaks the restore off before or
 * after the backup takes the live name. A device held from opened() must be let go first, or the
 * restore answers database_busy.
 */
#include "till/restore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/backup.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/device_folder.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::first_row;
using Call = testing_support::FailingDisk::Call;

// Milliseconds, used as the time of the backup that should be chosen. The first test also spells
// the number out in its expected JSON, so the two must change together.
constexpr std::int64_t kTaken = 1'765'800'000'000;

// A failed ASSERT here returns from this helper alone: the test is marked as failed, but the
// caller goes on with its next statement.
void run(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// The copy a restore writes before it takes the live name.
bool is_restore_copy(const fs::path& path) { return path.filename().string().starts_with("till.db.restoring"); }

// Pending outbox rows m-1 .. m-n on a live connection, numbered after the rows already there.
void queue_pending(db::Connection& conn, int from, int to) {
  // Both ends are included, and i serves as the uuid suffix and as device_seq. Calls on one store
  // must therefore use ranges that do not overlap.
  for (int i = from; i <= to; ++i)
    run(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at, status) VALUES ('m-" +
                  std::to_string(i) + "', " + std::to_string(i) +
                  ", 'sale.recorded', 'sale', 'staff-1', 0, '{}', 0, 'pending')");
  // Replaces the row an earlier call may have left under id 1. After queue_pending(conn, 2, 3) the
  // next free number is 4, which keeps later entries clear of the ones inserted by hand.
  run(conn, "INSERT OR REPLACE INTO device_sequence (id, next_value) VALUES (1, " + std::to_string(to + 1) + ")");
}

// Keeps one device folder and one till per test. Tests prepare the files first and call open()
// last, once their own connection has gone out of scope.
class Restore : public ::testing::Test {
 protected:
  fs::path backups() const { return folder.dir() / "backups"; }

  // The seed picks the key handed to take_backup, while the target folder stays the same, so a
  // backup made with another key lands beside the device's own. A failure is recorded with EXPECT,
  // as ASSERT cannot be used in a function that returns a value, and an empty BackupFile comes
  // back.
  backup::BackupFile backup_at(db::Connection& conn, std::int64_t ms, std::uint8_t seed = 7) {
    auto taken = backup::take_backup(backups(), conn, testing_support::test_key(seed), backup::BackupReason::Timed, ms);
    EXPECT_TRUE(taken.has_value()) << taken.error().message();
    return taken ? *taken : backup::BackupFile{};
  }

  // Needs folder.make_device() to have run. Tests look at the till through opened() or row()
  // afterwards.
  void open() {
    till = folder.make_till();
    auto opened = till::open_device(*till, folder.name);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
  }

  // Borrows the device and a reader for this one query and lets both go on return, so a restore
  // that follows is not kept waiting by it. Columns come back joined with '|' and a null as NULL.
  // Without a device the text "no device" makes the caller's comparison fail instead of crashing.
  std::string row(std::string_view sql) {
    auto device = till->opened();
    EXPECT_TRUE(device.has_value());
    if (!device) return "no device";
    auto reader = (*device)->db.reader();
    return first_row(reader->connection(), sql);
  }

  // Declared before the till so that it is destroyed after it: members go in reverse order, and
  // the fixture's hold on the till ends while the folder object still exists.
  testing_support::DeviceFolder folder;
  std::shared_ptr<till::Till> till;
};

// Three backups lie in one folder, and the oldest is the one that must be used, because the two
// newer ones cannot be restored.
TEST_F(Restore, NewestSoundBackupReplacesTheFileAndTheRestoreIsRecordedInIt) {
  folder.make_device();
  backup::BackupFile good;
  {
    db::Connection conn = folder.database();
    queue_pending(conn, 1, 1);
    // Taken while m-1 is the only sale; whatever is queued below must be absent after the restore.
    good = backup_at(conn, kTaken);
    // Newer copies that must be passed over: one under another key, one damaged.
    db::Connection stranger = testing_support::open_test_db(folder.data_dir() / "other.db", 9);
    // The stranger's own migration backups go to a separate folder. The backup made next goes into
    // the device's folder, where the restore will come across it.
    testing_support::DeviceFolder::migrate(stranger, folder.data_dir() / "other-backups");
    (void)backup_at(stranger, kTaken + 60'000, 9);
    const auto damaged = backup_at(conn, kTaken + 120'000);
    std::fstream out(damaged.path, std::ios::in | std::ios::out | std::ios::binary);
    // Opening with in and out keeps the file's length and content. Bytes 0 to 4095 stay intact and
    // the garbage starts right after them, so the damage lies beyond the start of the file.
    out.seekp(4096);
    const std::string garbage(20000, '\x5a');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    // These rows come after both of the device's backups, so they exist in the live file alone.
    queue_pending(conn, 2, 3);
    run(conn, "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at) VALUES ('d-1', 'tab.opened', 'tab', 'staff-1', 0, '{}', 0)");
  }
  open();
  auto before = till->opened();
  ASSERT_TRUE(before.has_value());
  // Kept for comparing addresses after the restore and not dereferenced, since the object may be
  // gone by then.
  const till::OpenTill* old_device = before->get();
  // Gives up the test's hold on the device; with it the restore would run out of wait and answer
  // database_busy.
  before->reset();

  const auto approval = testing_support::open_approval(*till, "ap-1");
  auto restored = maintenance::restore_latest_backup(*till, approval);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();

  EXPECT_EQ(restored->restored_from, good.path);
  EXPECT_EQ(restored->backup_taken_at, kTaken);
  // Three pending outbox rows, m-1 to m-3, plus the deferred d-1 make 4. It is a plain count of
  // the old file: m-1 is included although the backup has it too.
  EXPECT_EQ(restored->unsynced_entries_in_damaged_file, 4);
  EXPECT_EQ(restored->damaged_copy.parent_path(), folder.dir());
  EXPECT_EQ(restored->damaged_copy.filename().string().rfind("till.db.damaged-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(restored->damaged_copy));
  EXPECT_TRUE(fs::is_regular_file(folder.dir() / "till.db"));

  auto now_open = till->opened_ready();
  ASSERT_TRUE(now_open.has_value());
  EXPECT_NE(now_open->get(), old_device);
  now_open->reset();
  // The filter on kind is needed because the restore queues a device.audit row of its own in the
  // same outbox.
  EXPECT_EQ(row("SELECT group_concat(mutation_uuid) FROM outbox WHERE kind = 'sale.recorded'"), "m-1");
  EXPECT_EQ(row("SELECT count(*) FROM deferred_mutations"), "0");
  // Compared as text with the stored detail, so key order and spacing count as well as the values.
  const std::string detail = R"({"backup_taken_at":1765800000000,"restored_from":")" + good.path.string() +
                             R"(","unsynced_lost":4})";
  // The audit row names the manager as approver and leaves staff_uuid null, whereas the outbox
  // entry checked next carries the manager as its actor.
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'backup_restored'"),
            "NULL|manager-1|NULL|" + detail);
  EXPECT_EQ(row("SELECT actor_staff_uuid, json_extract(payload, '$.action') FROM outbox WHERE kind = 'device.audit'"),
            "manager-1|backup_restored");
  // The approval must be spent in the restored store, not just in the file set aside, or it could
  // be used again after the restore.
  EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'ap-1'"), "backup_restored");
  EXPECT_FALSE(testing_support::approval_is_open(*till, approval));
}

// With nothing to restore from, the live file is not set aside and the approval stays open for
// another try.
TEST_F(Restore, WithoutBackupsTheTillKeepsItsOldDatabase) {
  folder.make_device();
  {
    db::Connection conn = folder.database();
    queue_pending(conn, 1, 2);
  }
  open();
  const auto approval = testing_support::open_approval(*till, "ap-1");
  auto restored = maintenance::restore_latest_backup(*till, approval);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().code(), "no_good_backup");
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "2");
  EXPECT_TRUE(till->opened_ready().has_value());
  EXPECT_TRUE(testing_support::approval_is_open(*till, approval));
  // The old file would have been renamed to till.db.damaged-…, so a name with "damaged" in it
  // would show that the restore had touched it.
  for (const auto& entry : fs::directory_iterator(folder.dir()))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

// A file that would not open leaves the device on the stand-by, where readers cannot count: the count is
// taken on the file itself when it can be opened, and is unknown when it cannot.
TEST_F(Restore, DeviceOnTheStandByIsRestoredAndCountedOnTheFile) {
  // An empty count means unknown and differs from zero: nullopt is expected when the file cannot
  // be found, 3 when m-1 to m-3 can be read from it.
  const struct {
    const char* name;
    bool file_back_before_restore;
    std::optional<std::int64_t> counted;
  } cases[] = {
      {"file still missing", false, std::nullopt},
      {"file back in place", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that the database and backup of the first case cannot affect the
    // second.
    testing_support::DeviceFolder f;
    f.make_device();
    {
      db::Connection conn = f.database();
      queue_pending(conn, 1, 3);
      (void)backup::take_backup(f.dir() / "backups", conn, testing_support::test_key(), backup::BackupReason::Timed,
                                kTaken);
    }
    // Done after the connection above has closed and before the till opens, so the till finds no
    // till.db.
    fs::rename(f.dir() / "till.db", f.dir() / "aside.db");
    auto standby_till = f.make_till();
    // Opening the device succeeds even without its file; the damage shows when the device is asked
    // for through opened().
    ASSERT_TRUE(till::open_device(*standby_till, f.name).has_value());
    ASSERT_EQ(standby_till->opened().error().code(), "database_damaged");
    // The till has already settled on the stand-by, so putting the file back now does not reopen
    // it; the restore has to look at the file itself. The backup holds the same three rows, and
    // still 3 is expected.
    if (c.file_back_before_restore) fs::rename(f.dir() / "aside.db", f.dir() / "till.db");

    const auto approval = testing_support::open_approval(*standby_till, "ap-1");
    auto restored = maintenance::restore_latest_backup(*standby_till, approval);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(restored->unsynced_entries_in_damaged_file, c.counted);
    auto device = standby_till->opened_ready();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    auto reader = (*device)->db.reader();
    const std::string lost = c.counted ? std::to_string(*c.counted) : "null";
    // The first column is 1 when the count is unknown and 0 when it is known; the second shows
    // that the restore was recorded once. So "1|1" is expected for the missing file and "0|1" for
    // the one put back.
    EXPECT_EQ(first_row(reader->connection(),
                        "SELECT json_extract(detail, '$.unsynced_lost') IS NULL, count(*) FROM audit_log "
                        "WHERE action = 'backup_restored'"),
              std::string(c.counted ? "0" : "1") + "|1");
  }
}

// Two refusals in turn, for a wrong permission and for a busy device. The backup is taken before
// m-1 is queued, so the one outbox row found at the end proves that the live file is still in use.
TEST_F(Restore, RefusedBeforeAnythingIsReplaced) {
  folder.make_device();
  {
    db::Connection conn = folder.database();
    (void)backup_at(conn, kTaken);
    queue_pending(conn, 1, 1);
  }
  open();

  auto wrong = maintenance::restore_latest_backup(*till, testing_support::open_approval(*till, "ap-void",
                                                                                        Permission::PointsVoid));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "approval_invalid");

  // An operation that keeps the device past the claim's wait.
  const auto approval = testing_support::open_approval(*till, "ap-1");
  auto holder = till->opened();
  ASSERT_TRUE(holder.has_value());
  auto busy = maintenance::restore_latest_backup(*till, approval);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "database_busy");
  // Let go before the checks below, which need the device to be ready again.
  holder->reset();

  EXPECT_TRUE(till->opened_ready().has_value());
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "1");
  EXPECT_TRUE(testing_support::approval_is_open(*till, approval));
}

// A sale holds the sale lock shared, and the restore runs on a second thread because it must block
// until that lock is released.
TEST_F(Restore, SaleInProgressFinishesBeforeTheRestoreStarts) {
  folder.make_device();
  {
    db::Connection conn = folder.database();
    // No sales are queued here, so the sequence row that queue_pending would write is inserted by
    // hand. It has to be in the backup, as the restore adds its own numbered outbox entry to the
    // restored store.
    run(conn, "INSERT INTO device_sequence (id, next_value) VALUES (1, 1)");
    (void)backup_at(conn, kTaken);
  }
  open();
  const auto approval = testing_support::open_approval(*till, "ap-1");
  // Held in an optional so that the test can release it in mid-scope with reset().
  std::optional<guarded::PoisonSharedMutex::SharedGuard> sale(*till->sale_lock.lock_shared());
  std::atomic<bool> finished{false};
  std::optional<std::expected<maintenance::BackupRestoreResult, maintenance::RestoreFailure>> result;
  std::thread restorer([&] {
    // Written by the restorer thread and read by the test after join(), so it needs no lock; the
    // flag that is read earlier is atomic.
    result = maintenance::restore_latest_backup(*till, approval);
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished.load()) << "the restore must wait for the sale";
  // Must come before join(): the thread cannot end while the sale is held, and the test would wait
  // for it forever.
  sale.reset();
  restorer.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error().message();
}

// The backup holds m-1, left 'sending' so that opening it writes; the live store m-1 to m-3, m-3 still in
// the log. A restore that fails after the backup is in place answers so, with the file the live store was set
// aside as and what that file holds unsent; one that fails before leaves the live store, or says where it went.
class RestoreThatFails : public ::testing::Test {
 protected:
  // A new device folder and till for each case.
  void start(bool approval_used_in_backup = false) {
    // The old till goes before emplace() destroys the folder it was working in.
    till.reset();
    folder.emplace();
    folder->make_device();
    {
      db::Connection conn = folder->database();
      run(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                "client_created_at, payload, created_at, status) "
                "VALUES ('m-1', 1, 'sale.recorded', 's-1', 'staff-1', 0, '{}', 0, 'sending'); "
                "INSERT INTO device_sequence (id, next_value) VALUES (1, 2)");
      // Puts ap-1 into the backup as already used. The row is deleted from the live store after
      // the backup, so the approval passes at the start of the restore and is refused when the
      // restore is recorded in the backup.
      if (approval_used_in_backup)
        run(conn, "INSERT INTO used_approvals (approval_uuid, manager_staff_uuid, permission, used_for, used_at) "
                  "VALUES ('ap-1', 'manager-1', 'tenant.pos.devices.manage', 'backup_restored', 0)");
      auto taken = backup::take_backup(dir() / "backups", conn, testing_support::test_key(),
                                       backup::BackupReason::Timed, kTaken);
      ASSERT_TRUE(taken.has_value()) << taken.error().message();
      backup_path = taken->path;
      if (approval_used_in_backup) run(conn, "DELETE FROM used_approvals");
      // The first sale that the backup lacks; m-3 follows below through the till's own connection.
      queue_pending(conn, 2, 2);
    }
    till = folder->make_till();
    ASSERT_TRUE(till::open_device(*till, folder->name).has_value());
    auto device = till->opened();
    ASSERT_TRUE(device.has_value());
    auto written = (*device)->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
      queue_pending(conn, 3, 3);
      return {};
    });
    ASSERT_TRUE(written.has_value());
  }

  fs::path dir() const { return folder->dir(); }

  // Opens approval ap-1 for the restore and hands over the file steps, which lets a test replace
  // the copy, link or rename. Call it once after each start().
  std::expected<maintenance::BackupRestoreResult, maintenance::RestoreFailure> restore(
      const backup::RestoreSteps& steps) {
    return maintenance::restore_latest_backup(*till, testing_support::open_approval(*till, "ap-1"), steps);
  }

  // The sales a database file holds, read with the test's own connection.
  static std::string sales_in(const fs::path& file) {
    auto conn = db::open_connection(file, testing_support::test_key(), db::Access::copy);
    if (!conn) return conn.error().message();
    return first_row(*conn, "SELECT group_concat(mutation_uuid) FROM "
                            "(SELECT mutation_uuid FROM outbox WHERE kind = 'sale.recorded' ORDER BY device_seq)");
  }

  // What a start after this process finds in place.
  std::string sales_after_a_restart() {
    // The running till is dropped first, so that the answer comes from opening the files again and
    // not from state kept in memory.
    till.reset();
    auto restarted = folder->make_till();
    if (auto opened = till::open_device(*restarted, folder->name); !opened) return opened.error().code();
    auto device = restarted->opened();
    if (!device) return device.error().code();
    auto reader = (*device)->db.reader();
    return first_row(reader->connection(), "SELECT group_concat(mutation_uuid) FROM (SELECT mutation_uuid FROM "
                                           "outbox WHERE kind = 'sale.recorded' ORDER BY device_seq)");
  }

  // Optional so that start() can build a new one for each case of a test; declared before the till
  // so that it outlives it.
  std::optional<testing_support::DeviceFolder> folder;
  std::shared_ptr<till::Till> till;
  fs::path backup_path;
};

// Every case renames successfully and fails on a later disk access, so the error must carry
// backup_in_place along with its code.
TEST_F(RestoreThatFails, AfterTheBackupIsInPlaceItSaysSoAndNamesTheFileHoldingTheLiveStore) {
  const struct {
    const char* name;
    const char* file;  // of the restored store, failing once it is in place
    Call call;
    int error;
    const char* answer;
    // Set for the failed flush alone: the restore answers may_have_been_kept, and calls after it
    // answer restart_required.
    const char* later = nullptr;  // what the till answers after it, when not the same
  } cases[] = {
      {"the restored file will not open", "till.db", Call::open, EIO, "io"},
      {"its journal will not open", "till.db-journal", Call::open, EIO, "io"},
      {"its log will not open", "till.db-wal", Call::open, EIO, "io"},
      {"its log finds no room", "till.db-wal", Call::write, ENOSPC, "disk_full"},
      {"its log cannot be written", "till.db-wal", Call::write, EIO, "io"},
      {"its log will not flush: a write of the open may have been kept", "till.db-wal", Call::flush, EIO,
       "may_have_been_kept", "restart_required"},
      {"the restored file cannot be written", "till.db", Call::write, EIO, "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT that fails inside start() leaves only start(), so it has to be checked here to
    // stop the test.
    ASSERT_NO_FATAL_FAILURE(start());
    std::optional<testing_support::FailingDisk> disk;
    backup::RestoreSteps steps;
    steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      fs::rename(from, to, ec);
      // The fault begins once the copy bears the live name. Starting it sooner would hit the steps
      // before that and test a different failure; the check on the source name passes over other
      // renames.
      if (!ec && is_restore_copy(from)) disk.emplace(dir() / c.file, c.call, c.error);
    };
    auto restored = restore(steps);
    // Read before the disk is reset. The reset comes before the checks, so that their own reading
    // of the files meets a sound disk.
    const int failed = disk ? disk->failed() : 0;
    disk.reset();
    EXPECT_GT(failed, 0) << "the fault was never met";
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().code(), c.answer) << restored.error().message();
    ASSERT_TRUE(restored.error().backup_in_place.has_value());
    const auto& in_place = *restored.error().backup_in_place;
    EXPECT_EQ(in_place.restored_from, backup_path);
    EXPECT_EQ(in_place.backup_taken_at, kTaken);
    EXPECT_EQ(in_place.damaged_copy.parent_path(), dir());
    EXPECT_EQ(in_place.damaged_copy.filename().string().rfind("till.db.damaged-", 0), 0u);
    // m-1 is 'sending' and m-2 and m-3 are pending, so an entry under way counts as unsent too.
    EXPECT_EQ(in_place.unsynced_entries_in_damaged_file, 3);
    // m-3 was still in the log when the restore began; finding it here shows that the log's
    // content went along with the file set aside.
    EXPECT_EQ(sales_in(in_place.damaged_copy), "m-1,m-2,m-3");
    // The disk sound again, the till still answers the failure until it is started again.
    {
      auto device = till->opened();
      EXPECT_EQ(device ? std::string("opened") : device.error().code(), c.later != nullptr ? c.later : c.answer);
    }
    EXPECT_EQ(sales_after_a_restart(), "m-1");
  }
}

// The restore's record fails with the device open on the backup: the till goes on from it.
TEST_F(RestoreThatFails, WhoseRecordFailsLeavesTheTillWorkingOnTheBackupItNames) {
  // With true, the backup already lists ap-1 as used, which makes the restore's record fail
  // without a disk fault.
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto restored = restore({});
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().code(), "approval_invalid") << restored.error().message();
  ASSERT_TRUE(restored.error().backup_in_place.has_value());
  EXPECT_EQ(restored.error().backup_in_place->unsynced_entries_in_damaged_file, 3);
  EXPECT_EQ(sales_in(restored.error().backup_in_place->damaged_copy), "m-1,m-2,m-3");
  // Unlike after a disk fault, the device is ready at once and no restart is needed.
  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value()) << device.error().message();
  device->reset();
  EXPECT_EQ(sales_after_a_restart(), "m-1");
}

// The live file keeps its name until the copy replaces it. Where it had to be moved (no hard links) and the
// restore cannot move it back, the open after it does, and the failure says the live store is in place.
TEST_F(RestoreThatFails, BeforeTheBackupIsInPlaceItLeavesTheLiveStoreOrSaysWhereItIs) {
  // Each row switches on the faults of one case. The last needs all three of the rename, link and
  // moving-back faults, since the live file is moved only when it cannot be linked.
  const struct {
    const char* name;
    bool copy_fails;
    bool final_rename_fails;
    bool no_links;
    bool moving_back_fails;
  } cases[] = {
      {"the copy finds no room", true, false, false, false},
      {"the copy cannot take the live file's name", false, true, false, false},
      {"nor can it without hard links", false, true, true, false},
      {"nor can the live file, moved for want of links, get its name back", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path live = dir() / "till.db";
    backup::RestoreSteps steps;
    steps.copy = [&](const fs::path& from, const fs::path& to) -> std::expected<void, platform::IoError> {
      if (c.copy_fails) return std::unexpected(platform::IoError::from_errno(ENOSPC));
      return platform::files::copy_file_flushed(from, to);
    };
    steps.link = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      if (c.no_links) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return;
      }
      fs::create_hard_link(from, to, ec);
    };
    steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      // Two renames can be made to fail: the copy taking the live name, recognised by its source,
      // and a rename onto till.db, recognised by its target. In the third case the second is off,
      // so the live file can be moved back.
      if ((is_restore_copy(from) && c.final_rename_fails) || (to == live && c.moving_back_fails)) {
        ec = std::make_error_code(std::errc::io_error);
        return;
      }
      fs::rename(from, to, ec);
    };
    auto restored = restore(steps);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().code(), c.copy_fails ? "disk_full" : "io") << restored.error().message();
    EXPECT_FALSE(restored.error().backup_in_place.has_value());
    // Empty in the last case too: the restore could not move the file back, but the open that
    // follows did, so there is no other place to report.
    EXPECT_FALSE(restored.error().live_set_aside.has_value());
    {
      auto device = till->opened_ready();
      ASSERT_TRUE(device.has_value()) << device.error().message();
    }
    EXPECT_EQ(sales_after_a_restart(), "m-1,m-2,m-3");
    std::vector<std::string> left;
    // Catches leftover restoring and damaged copies. The dot at the end of the prefix leaves out
    // till.db itself and its -wal and -journal files.
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with("till.db.")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
