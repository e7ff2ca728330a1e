/*
 * Builds tills in temporary device folders and compares what till::state reports with the rows and
 * flags that were planted. Most tests follow one path: the folder is made, rows go in through a
 * separate connection that is then closed, the till opens the device, and the report is read from
 * that till. The report must also come back when no device is open, when the database is damaged
 * or absent, and when another holder has claimed the device. Two checks compare the complete JSON
 * text, so a renamed, added or reordered field shows up there first.
 */
#include "till/device_status.hpp"

#include <gtest/gtest.h>

#include "db/device_state.hpp"
#include "tests/support/till_device.hpp"
#include "tests/till/device_folder.hpp"
#include "till/open_device.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::DeviceFolder;

// ASSERT_TRUE leaves this helper alone, not the test that called it. After a failed statement the
// test runs on and further checks may fail as a consequence, so read the first failure, which
// carries the SQL.
void exec(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// Kept as text because it is spliced into the expected JSON. It follows the last entry of the
// migration list, so adding a migration does not break the checks that use it.
const std::string kNewest = std::to_string(migrations::migration_list().back().version);

// compare_versions answers true when the first version is older. Numbers compare as numbers, so
// 1.10.0 is not below 1.9.0, and a fourth number is ignored. Leading lower-case v's are dropped,
// even two of them, but a capital V is not: "V1.4.0" has no readable first number, counts as
// 0.4.0, and is therefore older than 0.5.
TEST(VersionCompare, OlderOnlyWhenTheFirstThreeNumbersSaySo) {
  const struct {
    const char* current;
    const char* minimum;
    bool older;
  } cases[] = {
      {"1.4.0", "1.4", false},   {"1.3.9", "1.4", true},        {"v1.4.0", "1.4.0", false},
      {"1.4.0.1", "1.4.0.2", false}, {"1.x", "1.0", false},     {" 1.2-rc1 ", "1.2.1", true},
      {"V1.4.0", "0.5", true},   {"vv2.0.0", "1.9.9", false},  {"1.10.0", "1.9.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(till::compare_versions(c.current, c.minimum), c.older) << c.current << " < " << c.minimum;
  // Reading stops at the first character that is no digit within a part, and absent parts are
  // zero. " 1.2-rc1 " is thus 1.2.0, which is why the table has it older than 1.2.1.
  EXPECT_EQ(till::parse_version("1.2-rc1"), (std::array<std::uint64_t, 3>{1, 2, 0}));
}

TEST(DeviceStatusReport, NoDeviceOpen) {
  DeviceFolder folder;
  auto till = folder.make_till();

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value());
  // With no device the report still succeeds. Unknown values are null rather than left out, and
  // schema_version is the newest the program knows, since there is no file to ask.
  EXPECT_EQ(status->to_json_text(),
            R"({"enrolled":false,"database":"not_open","migration_pending":false,"damaged_detail":null,)"
            R"("device":null,"bootstrapped":false,"revoked":false,"wipe_requested":false,"outbox_depth":0,)"
            R"("open_shift_uuid":null,"schema_version":)" + kNewest + R"(,"app_version":"0.4.0",)"
            R"("last_successful_sync_at":null,"clock_offset_ms":null,"online":false,"offline_since":null,)"
            R"("min_app_version":null,"update_required":false})");
}

// SetUp makes the folder but does not open it, so a test can plant rows first and call open() when
// they are in place.
class DeviceStatusOpen : public ::testing::Test {
 protected:
  void SetUp() override { folder.make_device(); }

  void open() {
    till = folder.make_till();
    ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  }
  void on_writer(std::string_view sql) {
    auto device = till->opened_even_damaged();
    ASSERT_TRUE(device.has_value());
    auto writer = (*device)->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    exec(writer->connection(), sql);
  }

  // Declared before the till on purpose: members are destroyed in reverse order, so the till lets
  // go of its files before the folder object goes.
  DeviceFolder folder;
  std::shared_ptr<till::Till> till;
};

TEST_F(DeviceStatusOpen, HealthyDeviceReportsItsRecordShiftOutboxAndLink) {
  {
    // The inner scope closes this connection before the till opens the same file.
    db::Connection conn = folder.database();
    auto record = testing_support::till_device();
    // The app version in the expected text is 0.4.0, so a minimum of 0.5 must give update_required
    // true. The two timestamps set next appear in the report only as the flags revoked and
    // bootstrapped.
    record.min_app_version = "0.5";
    record.revoked_at = 5;
    record.bootstrap_completed_at = 6;
    record.last_successful_sync_at = 1000;
    record.server_clock_offset_ms = -250;
    ASSERT_TRUE(repo::device_state::insert(conn, record).has_value());
    exec(conn, "INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) VALUES ('branch-1', 'Westlands', 0, 1, 1)");
    exec(conn,
         "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind) "
         "VALUES ('shift-9', 1, 'staff-1', 1, 0, 'drawer', 0)");
    // One row is held and one is applied, and the expected depth is 1: a held entry still counts
    // as waiting, an applied one does not.
    exec(conn,
         "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
         "payload, created_at, status) VALUES ('m-1', 1, 'sale.complete', 's', 'a', 1, '{}', 1, 'held'), "
         "('m-2', 2, 'sale.complete', 's', 'a', 1, '{}', 1, 'applied')");
    // Settings are stored as text. The report has to turn '0' into false and '777' into the number
    // 777.
    exec(conn, "INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.online', '0', 1), "
               "('sync.offline_since', '777', 1)");
  }
  open();

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->to_json_text(),
            R"({"enrolled":true,"database":"healthy","migration_pending":false,"damaged_detail":null,)"
            R"("device":{"device_uuid":"till-1","device_code":"T01","device_name":"Front till",)"
            R"("branch_uuid":"branch-1","branch_code":"NRB","branch_name":"Westlands","tenant_name":"Corner Cafe",)"
            R"("role":"till","receipt_prefix":"NRB","api_base_url":"https://api.example.test"},)"
            R"("bootstrapped":true,"revoked":true,"wipe_requested":false,"outbox_depth":1,)"
            R"("open_shift_uuid":"shift-9","schema_version":16,"app_version":"0.4.0",)"
            R"("last_successful_sync_at":1000,"clock_offset_ms":-250,"online":false,"offline_since":777,)"
            R"("min_app_version":"0.5","update_required":true})");
}

TEST_F(DeviceStatusOpen, MissingBranchRowLeavesTheNameOutAndMissingDeviceRecordFails) {
  // The folder has no device_state row yet. Opening accepts that, and it is the report that fails
  // with not_found.
  open();
  auto without_record = till::state(*till);
  ASSERT_FALSE(without_record.has_value());
  EXPECT_EQ(without_record.error().code(), "not_found");
  EXPECT_EQ(without_record.error().message(), "database: not found: device_state");

  {
    db::Connection conn = folder.database();
    ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value());
  }
  // The same till answers now without being opened again, so the record is read on each call and
  // not remembered from the open.
  auto status = till::state(*till);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(status->device.has_value());
  // The record names a branch but the branches table is empty. The name is optional, so it stays
  // unset while the rest of the device is reported.
  EXPECT_FALSE(status->device->branch_name.has_value());
  EXPECT_FALSE(status->update_required) << "no minimum announced";
}

// A waiting migration is a flag on the open device, set here by hand. It is reported beside the
// database state and must not turn "healthy" into something else.
TEST_F(DeviceStatusOpen, WaitingMigrationIsShown) {
  {
    db::Connection conn = folder.database();
    ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value());
  }
  open();
  (*till->opened())->migration_pending.store(true);

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->migration_pending);
  EXPECT_EQ(status->database, "healthy");
}

// This file has no device_state row, which makes a healthy device fail with not_found. For a
// damaged one the report succeeds with the device left unset and still counts the one pending
// entry.
TEST_F(DeviceStatusOpen, DamagedDeviceCountsWhatItStillCan) {
  {
    db::Connection conn = folder.database();
    exec(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
               "payload, created_at, status) VALUES ('m-1', 1, 'sale.complete', 's', 'a', 1, '{}', 1, 'pending')");
  }
  // The file as opening found it damaged.
  auto file = database::Database::open(folder.dir() / "till.db", testing_support::test_key(), 0);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->fill_reader_pool().has_value());
  till = folder.make_till();
  // The file itself is sound; the damage text handed to OpenTill is what makes the report say
  // "damaged". The database is moved into the device here, so file must not be used afterwards.
  ASSERT_TRUE(till->install_device(std::make_shared<till::OpenTill>(folder.dir(), std::move(*file), folder.name,
                                                                    "page 7: btree damaged", nullptr, nullptr, false))
                  .has_value());

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->enrolled);
  EXPECT_EQ(status->database, "damaged");
  EXPECT_EQ(status->damaged_detail, "page 7: btree damaged");
  EXPECT_FALSE(status->device.has_value());
  EXPECT_EQ(status->outbox_depth, 1);
  EXPECT_EQ(std::to_string(status->schema_version), kNewest);
}

// Minus one keeps "could not be counted" apart from 0, which would claim that nothing is waiting
// to be sent.
TEST(DeviceStatusStandby, UncountableOutboxOnTheStandbyIsMinusOne) {
  DeviceFolder folder;
  folder.save_secrets();  // and no till.db
  auto till = folder.make_till();
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->database, "damaged");
  EXPECT_TRUE(status->damaged_detail.has_value());
  EXPECT_EQ(status->outbox_depth, -1);
}

TEST_F(DeviceStatusOpen, AnswersWhileARestoreHoldsTheDevice) {
  {
    db::Connection conn = folder.database();
    ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value());
  }
  open();
  // The claim stays alive to the end of the test, so the report is made while it is held. A report
  // that needed the claim itself would be refused or left waiting.
  auto claim = till->claim_exclusive();
  ASSERT_TRUE(claim.has_value());

  auto status = till::state(*till);

  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->database, "healthy");
}

}  // namespace
