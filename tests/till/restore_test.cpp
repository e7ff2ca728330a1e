#include "till/restore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "db/backup.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/device_folder.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::first_row;

constexpr std::int64_t kTaken = 1'765'800'000'000;

void run(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// Pending outbox rows m-1 .. m-n on a live connection, numbered after the rows already there.
void queue_pending(db::Connection& conn, int from, int to) {
  for (int i = from; i <= to; ++i)
    run(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at, status) VALUES ('m-" +
                  std::to_string(i) + "', " + std::to_string(i) +
                  ", 'sale.recorded', 'sale', 'staff-1', 0, '{}', 0, 'pending')");
  run(conn, "INSERT OR REPLACE INTO device_sequence (id, next_value) VALUES (1, " + std::to_string(to + 1) + ")");
}

class Restore : public ::testing::Test {
 protected:
  fs::path backups() const { return folder.dir() / "backups"; }

  backup::BackupFile backup_at(db::Connection& conn, std::int64_t ms, std::uint8_t seed = 7) {
    auto taken = backup::take_backup(backups(), conn, testing_support::test_key(seed), backup::BackupReason::Timed, ms);
    EXPECT_TRUE(taken.has_value()) << taken.error().message();
    return taken ? *taken : backup::BackupFile{};
  }

  void open() {
    till = folder.make_till();
    auto opened = till::open_device(*till, folder.name);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
  }

  std::string row(std::string_view sql) {
    auto device = till->opened();
    EXPECT_TRUE(device.has_value());
    if (!device) return "no device";
    auto reader = (*device)->db.reader();
    return first_row(reader->connection(), sql);
  }

  testing_support::DeviceFolder folder;
  std::shared_ptr<till::Till> till;
};

TEST_F(Restore, NewestSoundBackupReplacesTheFileAndTheRestoreIsRecordedInIt) {
  folder.make_device();
  backup::BackupFile good;
  {
    db::Connection conn = folder.database();
    queue_pending(conn, 1, 1);
    good = backup_at(conn, kTaken);
    // Newer copies that must be passed over: one under another key, one damaged.
    db::Connection stranger = testing_support::open_test_db(folder.data_dir() / "other.db", 9);
    testing_support::DeviceFolder::migrate(stranger, folder.data_dir() / "other-backups");
    (void)backup_at(stranger, kTaken + 60'000, 9);
    const auto damaged = backup_at(conn, kTaken + 120'000);
    std::fstream out(damaged.path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4096);
    const std::string garbage(20000, '\x5a');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    queue_pending(conn, 2, 3);
    run(conn, "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at) VALUES ('d-1', 'tab.opened', 'tab', 'staff-1', 0, '{}', 0)");
  }
  open();
  auto before = till->opened();
  ASSERT_TRUE(before.has_value());
  const till::OpenTill* old_device = before->get();
  before->reset();

  const auto approval = testing_support::open_approval(*till, "ap-1");
  auto restored = maintenance::restore_latest_backup(*till, approval);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();

  EXPECT_EQ(restored->restored_from, good.path);
  EXPECT_EQ(restored->backup_taken_at, kTaken);
  EXPECT_EQ(restored->unsynced_entries_in_damaged_file, 4);
  EXPECT_EQ(restored->damaged_copy.parent_path(), folder.dir());
  EXPECT_EQ(restored->damaged_copy.filename().string().rfind("till.db.damaged-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(restored->damaged_copy));
  EXPECT_TRUE(fs::is_regular_file(folder.dir() / "till.db"));

  auto now_open = till->opened_ready();
  ASSERT_TRUE(now_open.has_value());
  EXPECT_NE(now_open->get(), old_device);
  now_open->reset();
  EXPECT_EQ(row("SELECT group_concat(mutation_uuid) FROM outbox WHERE kind = 'sale.recorded'"), "m-1");
  EXPECT_EQ(row("SELECT count(*) FROM deferred_mutations"), "0");
  const std::string detail = R"({"backup_taken_at":1765800000000,"restored_from":")" + good.path.string() +
                             R"(","unsynced_lost":4})";
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'backup_restored'"),
            "NULL|manager-1|NULL|" + detail);
  EXPECT_EQ(row("SELECT actor_staff_uuid, json_extract(payload, '$.action') FROM outbox WHERE kind = 'device.audit'"),
            "manager-1|backup_restored");
  EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'ap-1'"), "backup_restored");
  EXPECT_FALSE(testing_support::approval_is_open(*till, approval));
}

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
  for (const auto& entry : fs::directory_iterator(folder.dir()))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

// A file that would not open leaves the device on the stand-by, where readers cannot count: the count is
// taken on the file itself when it can be opened, and is unknown when it cannot.
TEST_F(Restore, DeviceOnTheStandByIsRestoredAndCountedOnTheFile) {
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
    testing_support::DeviceFolder f;
    f.make_device();
    {
      db::Connection conn = f.database();
      queue_pending(conn, 1, 3);
      (void)backup::take_backup(f.dir() / "backups", conn, testing_support::test_key(), backup::BackupReason::Timed,
                                kTaken);
    }
    fs::rename(f.dir() / "till.db", f.dir() / "aside.db");
    auto standby_till = f.make_till();
    ASSERT_TRUE(till::open_device(*standby_till, f.name).has_value());
    ASSERT_EQ(standby_till->opened().error().code(), "database_damaged");
    if (c.file_back_before_restore) fs::rename(f.dir() / "aside.db", f.dir() / "till.db");

    const auto approval = testing_support::open_approval(*standby_till, "ap-1");
    auto restored = maintenance::restore_latest_backup(*standby_till, approval);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(restored->unsynced_entries_in_damaged_file, c.counted);
    auto device = standby_till->opened_ready();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    auto reader = (*device)->db.reader();
    const std::string lost = c.counted ? std::to_string(*c.counted) : "null";
    EXPECT_EQ(first_row(reader->connection(),
                        "SELECT json_extract(detail, '$.unsynced_lost') IS NULL, count(*) FROM audit_log "
                        "WHERE action = 'backup_restored'"),
              std::string(c.counted ? "0" : "1") + "|1");
  }
}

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
  holder->reset();

  EXPECT_TRUE(till->opened_ready().has_value());
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "1");
  EXPECT_TRUE(testing_support::approval_is_open(*till, approval));
}

TEST_F(Restore, SaleInProgressFinishesBeforeTheRestoreStarts) {
  folder.make_device();
  {
    db::Connection conn = folder.database();
    run(conn, "INSERT INTO device_sequence (id, next_value) VALUES (1, 1)");
    (void)backup_at(conn, kTaken);
  }
  open();
  const auto approval = testing_support::open_approval(*till, "ap-1");
  std::optional<guarded::PoisonSharedMutex::SharedGuard> sale(*till->sale_lock.lock_shared());
  std::atomic<bool> finished{false};
  std::optional<std::expected<maintenance::BackupRestoreResult, errors::PosError>> result;
  std::thread restorer([&] {
    result = maintenance::restore_latest_backup(*till, approval);
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished.load()) << "the restore must wait for the sale";
  sale.reset();
  restorer.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error().message();
}

}  // namespace
