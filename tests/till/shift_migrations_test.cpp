/*
 * Checks till::migrate_after_shift_close, which runs the migrations held back while a shift was
 * open. The fixture stops a database at migration 5 with an open shift and then opens it through
 * the till, which leaves migration_pending set. Tests close the shift or leave it open, make the
 * call, and look at its result, the flag and user_version. The helpers that read or change the
 * database take the writer lock themselves, so a test must not hold that lock when it calls them.
 */
#include "till/shift_migrations.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tests/till/device_folder.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing_support::DeviceFolder;
using testing_support::first_row;

void exec(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// The lock lasts only for this call. "error" equals none of the values the tests expect, so a
// failed lock shows up as a mismatch.
std::string on_writer(till::OpenTill& device, std::string_view sql) {
  auto writer = device.db.lock_writer();
  if (!writer) return "error";
  return first_row(writer->connection(), sql);
}

// A database left at migration 5 by an older app, with a shift open: migration 6 waits for it.
class ShiftMigrations : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.save_secrets();
    {
      // This connection lives in a block of its own, so it is closed before the till opens the
      // same database.
      db::Connection conn = folder.database();
      DeviceFolder::migrate(conn, folder.dir() / "backups", 5);
      exec(conn,
           "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
           "was_blind) VALUES ('shift-1', 1, 'staff-1', 1, 0, 'drawer', 0)");
    }
    till = folder.make_till();
    ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
    device = *till->opened();
    ASSERT_TRUE(device->migration_pending.load());
  }

  void close_shift() {
    // Proves that a shift was open to begin with. The helper has released the writer by the time
    // the next line takes it.
    ASSERT_EQ(on_writer(*device, "SELECT count(*) FROM (SELECT 1 FROM shifts WHERE closed_at IS NULL)"), "1");
    auto writer = device->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    exec(writer->connection(), "UPDATE shifts SET closed_at = 2");
  }

  DeviceFolder folder;
  std::shared_ptr<till::Till> till;
  std::shared_ptr<till::OpenTill> device;
};

TEST_F(ShiftMigrations, HeldMigrationsRunOnceTheShiftIsClosed) {
  close_shift();

  ASSERT_TRUE(till::migrate_after_shift_close(*device).has_value());

  EXPECT_FALSE(device->migration_pending.load());
  // The target is read from the end of the migration list, so adding a migration does not break
  // this test.
  EXPECT_EQ(on_writer(*device, "PRAGMA user_version"), std::to_string(migrations::migration_list().back().version));
  EXPECT_TRUE(till->opened_ready().has_value());
  EXPECT_TRUE(fs::is_directory(folder.dir() / "backups" / "pre-migration")) << "copied before the migrations";
}

TEST_F(ShiftMigrations, ShiftOpenAgainKeepsTheFlagWithoutFailing) {
  // The shift from SetUp is still open. That is a success with nothing done: the version stays 5
  // and the flag stays set for a later call.
  ASSERT_TRUE(till::migrate_after_shift_close(*device).has_value());

  EXPECT_TRUE(device->migration_pending.load());
  EXPECT_EQ(on_writer(*device, "PRAGMA user_version"), "5");
}

TEST_F(ShiftMigrations, FailingMigrationIsReturnedAndTheFlagStays) {
  {
    auto writer = device->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    exec(writer->connection(), "CREATE TABLE promotions (x)");  // migration 6 makes it again
  }
  // Must come after the block above, which held the writer that close_shift takes.
  close_shift();

  auto r = till::migrate_after_shift_close(*device);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "database_error");
  EXPECT_TRUE(device->migration_pending.load());
}

TEST_F(ShiftMigrations, NothingPendingDoesNothingAndTakesNoLock) {
  device->migration_pending.store(false);
  auto writer = device->db.lock_writer();  // held: a call that took the lock would wait
  ASSERT_TRUE(writer.has_value());

  // This thread keeps the writer while a second one makes the call, so being ready within 2000 ms
  // shows that the call did not need the lock.
  auto call = std::async(std::launch::async, [&] { return till::migrate_after_shift_close(*device); });

  ASSERT_EQ(call.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_TRUE(call.get().has_value());
}

}  // namespace
