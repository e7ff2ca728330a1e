// Restoring the newest good backup through the dispatch, and the answer's paths.
#include "commands/restore_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "db/backup.hpp"
#include "records/time_util.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/test_db.hpp"

namespace restore_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;

constexpr std::int64_t kTaken = 1'765'800'000'000;

void run(db::Connection& conn, const std::string& sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

void queue_pending(db::Connection& conn, int from, int to) {
  for (int i = from; i <= to; ++i)
    run(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at, status) VALUES ('m-" +
                  std::to_string(i) + "', " + std::to_string(100 + i) +
                  ", 'sale.recorded', 'sale', 'staff-1', 0, '{}', 0, 'pending')");
}

TEST(RestoreLatestBackup, PutsTheNewestBackupInPlaceAndCountsWhatOnlyTheDamagedCopyHolds) {
  CommandRig rig;
  std::filesystem::path backup_path;
  {
    auto conn = rig.connection();
    auto taken = backup::take_backup(rig.device_dir / "backups", conn, testing_support::test_key(),
                                     backup::BackupReason::Timed, kTaken);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    backup_path = taken->path;
    queue_pending(conn, 1, 3);
  }
  const auto approval = testing_support::open_approval(rig.till(), "ap-1");
  const std::string text = rig.call("restore_latest_backup", {{"approval", json::to_value(approval)}});
  ASSERT_TRUE(text.starts_with("ok {\"restored_from\":")) << text;
  const Json answer = Json::parse(text.substr(3));
  EXPECT_EQ(answer["restored_from"], backup_path.string());
  EXPECT_EQ(answer["backup_taken_at"], kTaken);
  EXPECT_EQ(std::filesystem::path(answer["damaged_copy"].get<std::string>()).parent_path(), rig.device_dir);
  EXPECT_EQ(answer["unsynced_entries_in_damaged_file"], 3);
  EXPECT_FALSE(testing_support::approval_is_open(rig.till(), approval));
}

TEST(RestoreLatestBackup, RefusalsLeaveTheStoreInUse) {
  struct Case {
    const char* name;
    Permission permission;
    std::int64_t age_ms;
    bool with_backup;
    const char* code;
  };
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
      queue_pending(conn, 1, 2);
    }
    auto approval = testing_support::open_approval(rig.till(), "ap-1", c.permission);
    if (c.age_ms > 0) {
      approval.approved_at = time_util::now_ms() - c.age_ms;
      auto guard = rig.till().approvals.mutex.lock();
      ASSERT_TRUE(guard.has_value());
      rig.till().approvals.value[approval.approval_uuid] = till::OpenApproval{approval, approval.approved_at};
    }
    const Json error = rig.error("restore_latest_backup", {{"approval", json::to_value(approval)}});
    EXPECT_EQ(error.value("code", ""), c.code) << error.dump();
    EXPECT_EQ(rig.ok("unsynced_record_count", {}), 2);
  }
}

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
  const auto with = [](auto change) {
    maintenance::RestoreFailure failure(errors::PosError(errors::kinds::DiskFull{0}));
    change(failure);
    return failure;
  };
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
    EXPECT_EQ(refusal["detail"]["restore"], c.restore);
  }
}

}  // namespace
}  // namespace restore_commands_test
