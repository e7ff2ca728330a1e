// Restoring the newest good backup through the dispatch, and the answer's paths.
#include "commands/restore_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/backup.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/test_db.hpp"

namespace restore_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;

// Epoch milliseconds handed to take_backup in place of the clock's time, so the tests can expect
// exactly this number back as backup_taken_at.
constexpr std::int64_t kTaken = 1'765'800'000'000;

// The batch may hold several statements, as the filler table's does. ASSERT_TRUE returns from this
// helper alone: after a failing statement the test is marked failed but its next line still runs.
void run(db::Connection& conn, const std::string& sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// Both ends of the range are included: 1 to 3 writes m-1, m-2 and m-3 with device_seq 101, 102 and
// 103. Each row is one entry that the tests later expect in the count of unsynced records.
void queue_pending(db::Connection& conn, int from, int to) {
  for (int i = from; i <= to; ++i)
    run(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at, status) VALUES ('m-" +
                  std::to_string(i) + "', " + std::to_string(100 + i) +
                  ", 'sale.recorded', 'sale', 'staff-1', 0, '{}', 0, 'pending')");
}

TEST(RestoreLatestBackup, PutsTheNewestBackupInPlaceAndCountsWhatOnlyTheDamagedCopyHolds) {
  CommandRig rig;
  // Declared outside the block because the path is compared after the restore, when the connection
  // that made the backup is gone.
  std::filesystem::path backup_path;
  {
    // The block destroys the test's own connection before the restore command replaces the store's
    // file.
    auto conn = rig.connection();
    auto taken = backup::take_backup(rig.device_dir / "backups", conn, testing_support::test_key(),
                                     backup::BackupReason::Timed, kTaken);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    backup_path = taken->path;
    // Queued after the backup was taken, so these three entries exist in the live file and not in
    // the backup. That difference is the 3 expected below; queued earlier, they would be in both.
    queue_pending(conn, 1, 3);
  }
  const auto approval = testing_support::open_approval(rig.till(), "ap-1");
  const std::string text = rig.call("restore_latest_backup", {{"approval", json::to_value(approval)}});
  // Checked on the raw text, which also fixes restored_from as the first key; parsing loses that,
  // as this Json type sorts its keys. The "ok " in front is three characters, hence substr(3)
  // below.
  ASSERT_TRUE(text.starts_with("ok {\"restored_from\":")) << text;
  const Json answer = Json::parse(text.substr(3));
  EXPECT_EQ(answer["restored_from"], backup_path.string());
  EXPECT_EQ(answer["backup_taken_at"], kTaken);
  // Compares the folder and leaves the file name open: the damaged copy has to stay beside the
  // store it came from.
  EXPECT_EQ(std::filesystem::path(answer["damaged_copy"].get<std::string>()).parent_path(), rig.device_dir);
  EXPECT_EQ(answer["unsynced_entries_in_damaged_file"], 3);
  // A restore that succeeds uses its approval up, so the same one can't start a second restore.
  EXPECT_FALSE(testing_support::approval_is_open(rig.till(), approval));
}

// Each case has one thing wrong. The two approval cases do have a backup, so a missing one can't
// be what refuses them, and the case without a backup carries a fresh approval with the right
// permission.
TEST(RestoreLatestBackup, RefusalsLeaveTheStoreInUse) {
  struct Case {
    const char* name;
    Permission permission;
    std::int64_t age_ms;
    bool with_backup;
    const char* code;
  };
  // Five minutes are 300,000 ms, so 300'001 is the smallest whole age beyond them. An age of 0
  // means the approval keeps the time it was opened with.
  const Case cases[] = {
      {"no backup at all", Permission::PosDevicesManage, 0, false, "no_good_backup"},
      {"approval for unlocking staff", Permission::StaffPinsManage, 0, true, "approval_invalid"},
      {"approval older than five minutes", Permission::PosDevicesManage, 300'001, true, "approval_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    {
      auto conn = rig.connection();
      if (c.with_backup) {
        ASSERT_TRUE(backup::take_backup(rig.device_dir / "backups", conn, testing_support::test_key(),
                                        backup::BackupReason::Timed, kTaken)
                        .has_value());
      }
      // These follow the backup, so they tell the two stores apart: the live store answers 2 to
      // unsynced_record_count, while the backup put in its place would lack both entries.
      queue_pending(conn, 1, 2);
    }
    auto approval = testing_support::open_approval(rig.till(), "ap-1", c.permission);
    if (c.age_ms > 0) {
      // The old time goes into the approval that is sent and into the till's own entry for it.
      // Were they to differ, the refusal might come from the mismatch and prove nothing about the
      // age.
      approval.approved_at = time_util::now_ms() - c.age_ms;
      // The guard lives until the end of this if block, so the approvals are unlocked again before
      // the command below is dispatched.
      auto guard = rig.till().approvals.mutex.lock();
      ASSERT_TRUE(guard.has_value());
      rig.till().approvals.value[approval.approval_uuid] = till::OpenApproval{approval, approval.approved_at};
    }
    const Json error = rig.error("restore_latest_backup", {{"approval", json::to_value(approval)}});
    EXPECT_EQ(error.value("code", ""), c.code) << error.dump();
    EXPECT_EQ(rig.ok("unsynced_record_count", {}), 2);
  }
}

// Overwrites 300 bytes inside the page (1-based) of the store's file.
void spoil_page(const std::filesystem::path& store, std::uintmax_t page) {
  // Opening with in and out together keeps the existing content; out alone would empty the file.
  // It also fails on a missing file instead of creating one.
  std::fstream out(store, std::ios::in | std::ios::out | std::ios::binary);
  // Page 1 is written from byte 500, page 3 from 2 * 4096 + 500 = 8692. The 300 bytes end at
  // offset 799 of the page, so its neighbours stay whole. A page of 0 is not allowed, since page -
  // 1 is unsigned and would wrap.
  out.seekp(static_cast<std::streamoff>((page - 1) * 4096 + 500));
  const std::string garbage(300, '\x5a');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Rounds down, so a part page at the end isn't counted. Half of a one-page file would be page 0,
// which spoil_page can't take; the filler rows, 100 blobs of 1000 bytes, keep the store well
// beyond that.
std::uintmax_t pages_of(const std::filesystem::path& store) { return std::filesystem::file_size(store) / 4096; }

// The shift and staff member named in the row are the ones the test stores first. For n = 4 the
// row is sale-4 with receipt NRB-000004 and device_seq 14. Keep n to one digit: the receipt number
// has fixed zeros, and the final check sorts the uuids as text.
void insert_sale(CommandRig& rig, int n) {
  const std::string id = std::to_string(n);
  rig.exec("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
           "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
           "reward_discount_cents, prices_include_tax, total_cents, paid_cents, change_cents, catalogue_seq_used, "
           "priced_offline, created_at) VALUES ('sale-" + id + "', 'NRB-00000" + id + "', " + id + ", " +
           std::to_string(10 + n) + ", 'shift-1', 'mgr-1', 'completed', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0)");
}

// Every store the till calls damaged, found at the open or by its check, is put back from its backup the way the
// damaged screen does it: the manager's PIN (a wrong one refused), then the restore with that approval. The next
// start holds the backup's sales.
TEST(RestoreLatestBackup, EveryDamagedStoreIsRestoredThroughTheDamagedScreensCommands) {
  namespace fs = std::filesystem;
  using Damage = std::function<void(const fs::path& store)>;
  // The size is worked out when the damage is done, from the store as it is then, which lets a
  // case ask for half of it. The inner lambda captures by value because it outlives this call.
  const auto cut_to = [](std::function<std::uintmax_t(const fs::path&)> size) {
    return [size](const fs::path& store) { fs::resize_file(store, size(store)); };
  };
  // The old file goes first because neither a folder nor a link can be created under a name that
  // is taken.
  const auto replaced_by = [](std::function<void(const fs::path&)> make) {
    return [make](const fs::path& store) {
      fs::remove(store);
      make(store);
    };
  };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {
      {"missing", [](const fs::path& store) { fs::remove(store); }},
      {"0 bytes", cut_to([](const fs::path&) { return 0; })},
      {"shorter than a page", cut_to([](const fs::path&) { return 100; })},
      {"cut mid-page", cut_to([](const fs::path&) { return 4097; })},
      {"cut to one page", cut_to([](const fs::path&) { return 4096; })},
      {"cut to half", cut_to([](const fs::path& store) { return fs::file_size(store) / 2; })},
      {"page 1 spoilt", [](const fs::path& store) { spoil_page(store, 1); }},
      {"a middle page spoilt", [](const fs::path& store) { spoil_page(store, pages_of(store) / 2); }},
      {"the last page spoilt", [](const fs::path& store) { spoil_page(store, pages_of(store)); }},
      {"its salt hurt by one bit",
       [](const fs::path& store) {
         // Reading moves the file position on, so seekp(5) returns to the same byte; a file stream
         // also needs a seek between a read and a write. XOR with 0x01 changes the byte whatever
         // it held.
         std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(5);
         const char byte = static_cast<char>(file.get() ^ 0x01);
         file.seekp(5);
         file.put(byte);
       }},
      {"a folder in its place", replaced_by([](const fs::path& store) { fs::create_directory(store); })},
      {"a dangling link in its place",
       replaced_by([](const fs::path& store) { fs::create_symlink(store.parent_path() / "gone.db", store); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    {
      auto conn = rig.connection();
      // Stored before the backup is taken, so the backup knows this manager as well. The PIN set
      // here is the one verify_manager is given after the damage.
      testing_support::StaffRow manager = testing_support::staff_row("mgr-1", "Otieno", "4321");
      manager.role = "manager";
      manager.permissions = {"tenant.pos.devices.manage"};
      testing_support::store_staff(conn, manager);
      run(conn, "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                "was_blind, closed_at) VALUES ('shift-1', 2, 'mgr-1', 0, 0, 'drawer', 0, 1)");
      // Pages enough that a middle one holds rows.
      run(conn, "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < 100) INSERT INTO filler SELECT randomblob(1000) FROM n;");
    }
    // Sales 1 to 3 come before the backup and sale 4 after it, so the list of sales at the end
    // shows which file the till is running on.
    for (int n = 1; n <= 3; ++n) insert_sale(rig, n);
    {
      auto conn = rig.connection();
      ASSERT_TRUE(backup::take_backup(rig.device_dir / "backups", conn, testing_support::test_key(),
                                      backup::BackupReason::Timed, kTaken)
                      .has_value());
    }
    insert_sale(rig, 4);  // the live store's alone
    // The till is down while its file is changed, so that the next start meets the damage rather
    // than a file it already had open.
    rig.stop();
    c.damage(rig.device_dir / "till.db");
    rig.start();

    EXPECT_EQ(rig.ok("state")["database"], "damaged");
    const Json refused = rig.error("verify_manager", {{"pin", "0000"}, {"permission", "tenant.pos.devices.manage"}});
    EXPECT_EQ(refused["code"], "approval_refused") << refused.dump();
    // This answer is passed to the restore unchanged, so the test also holds the two commands to
    // one format for the approval.
    const Json approval = rig.ok("verify_manager", {{"pin", "4321"}, {"permission", "tenant.pos.devices.manage"}});
    // Looking up a key in a const Json that isn't an object throws, so the test ends here with a
    // readable failure instead.
    ASSERT_TRUE(approval.is_object());
    EXPECT_EQ(approval["manager_staff_uuid"], "mgr-1");
    const Json restored = rig.ok("restore_latest_backup", {{"approval", approval}});
    ASSERT_TRUE(restored.is_object());
    EXPECT_EQ(restored["backup_taken_at"], kTaken);
    EXPECT_FALSE(testing_support::approval_is_open(rig.till(), approval["approval_uuid"].get<std::string>()));

    rig.restart();
    EXPECT_EQ(rig.ok("state")["database"], "healthy");
    // A missing sale-4 is the proof that the backup was put in place, and not a repaired live
    // file. The inner query sorts first so that the joined text has a fixed order.
    EXPECT_EQ(rig.row("SELECT group_concat(uuid, ' ') FROM (SELECT uuid FROM sales ORDER BY uuid)"),
              "sale-1 sale-2 sale-3");
  }
}

// In UTF-8 the byte E9 opens a three-byte sequence, but a slash follows, so that one byte becomes
// U+FFFD (EF BF BD) and the slash is kept. The unsynced count is never set here and is written as
// null.
TEST(RestoredBackupAnswer, PathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  maintenance::BackupRestoreResult restored;
  restored.restored_from = std::string("/data/caf\xE9/backups/timed/till-20251215-120000.db");
  restored.backup_taken_at = kTaken;
  restored.damaged_copy = std::string("/data/caf\xE9/till.db.damaged-20261218-050000");
  EXPECT_EQ(commands::restored_backup_json(restored),
            "{\"restored_from\":\"/data/caf\xEF\xBF\xBD/backups/timed/till-20251215-120000.db\","
            "\"backup_taken_at\":1765800000000,"
            "\"damaged_copy\":\"/data/caf\xEF\xBF\xBD/till.db.damaged-20261218-050000\","
            "\"unsynced_entries_in_damaged_file\":null}");
}

// A failed restore keeps its error's code and fields and adds which database it left in place.
TEST(RestoreRefusal, SaysWhichDatabaseTheTillHasNow) {
  maintenance::BackupRestoreResult restored;
  restored.restored_from = "/data/dev-1/backups/timed/till-20251215-120000.db";
  restored.backup_taken_at = kTaken;
  restored.damaged_copy = "/data/dev-1/till.db.damaged-20261218-050000";
  restored.unsynced_entries_in_damaged_file = 3;
  // Each failure starts as a full disk with 0 bytes free, the source of the free_bytes checked
  // below, and the case then sets just the fields it is about.
  const auto with = [](auto change) {
    maintenance::RestoreFailure failure(errors::PosError(errors::kinds::DiskFull{0}));
    change(failure);
    return failure;
  };
  // The fields set decide store_in_place: neither gives "live", backup_in_place gives "backup",
  // and live_set_aside by itself gives "none", where no restored_from is written because no backup
  // took the store's place.
  const struct {
    const char* name;
    maintenance::RestoreFailure failure;
    Json restore;
  } cases[] = {
      {"nothing replaced", with([](auto&) {}), {{"store_in_place", "live"}}},
      {"the backup in place", with([&](auto& f) { f.backup_in_place = restored; }),
       {{"store_in_place", "backup"},
        {"restored_from", "/data/dev-1/backups/timed/till-20251215-120000.db"},
        {"backup_taken_at", kTaken},
        {"damaged_copy", "/data/dev-1/till.db.damaged-20261218-050000"},
        {"unsynced_entries_in_damaged_file", 3}}},
      {"the backup in place, no live file set aside, nothing counted", with([&](auto& f) {
         // The assignment copies restored, so clearing fields here leaves the values of the other
         // cases alone. An empty damaged_copy and an unset count both come out as null, with their
         // keys still present.
         f.backup_in_place = restored;
         f.backup_in_place->damaged_copy.clear();
         f.backup_in_place->unsynced_entries_in_damaged_file.reset();
       }),
       {{"store_in_place", "backup"},
        {"restored_from", "/data/dev-1/backups/timed/till-20251215-120000.db"},
        {"backup_taken_at", kTaken},
        {"damaged_copy", nullptr},
        {"unsynced_entries_in_damaged_file", nullptr}}},
      {"the live file left aside", with([](auto& f) { f.live_set_aside = "/data/dev-1/till.db.damaged-20261218-050000"; }),
       {{"store_in_place", "none"}, {"damaged_copy", "/data/dev-1/till.db.damaged-20261218-050000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json refusal = commands::restore_refusal(c.failure).to_json();
    EXPECT_EQ(refusal["code"], "disk_full");
    EXPECT_EQ(refusal["detail"]["error"], "disk_full");
    EXPECT_EQ(refusal["detail"]["free_bytes"], 0);
    // The whole object is compared, so a key too many fails as well, such as a damaged_copy when
    // nothing was replaced.
    EXPECT_EQ(refusal["detail"]["restore"], c.restore);
  }
}

}  // namespace
}  // namespace restore_commands_test
