/*
 * Checks the gate that every use of an open device passes through, and the exclusive claim that
 * shuts it. Operations hold a shared reference to the device; a claim raises the device's
 * "replacing" flag, which turns new callers away, and waits for the references already out to be
 * dropped. Closing consumes the claim and takes the device out of the till, while a claim that is
 * dropped or times out opens the gate again. The waits are measured against the 200 ms that the
 * test folder configures, so the sleeps in the tests must stay below it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/till_gate.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/till/device_folder.hpp"
#include "till/open_device.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::DeviceFolder;

// Each test starts with a migrated device that is already open. The files must be in place before
// the till opens them, and a failed open ends the test in SetUp.
class DeviceGate : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.make_device();
    till = folder.make_till();
    ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  }

  static std::string code_of(const errors::PosError& e) { return e.code(); }

  DeviceFolder folder;
  std::shared_ptr<till::Till> till;
};

// Throwing while the guard is held makes its release during unwinding mark the lock as poisoned.
// The exception is caught here, so the caller goes on with a lock that refuses everyone.
void poison(guarded::PoisonSharedMutex& lock) {
  try {
    auto held = lock.lock();
    throw 1;
  } catch (int) {
  }
}

TEST(DeviceGateNotEnrolled, EveryWayInAnswersNotSetUpYet) {
  DeviceFolder folder;
  auto till = folder.make_till();
  for (auto answer : {till->opened().error(), till->opened_ready().error(), till->opened_even_damaged().error(),
                      till->claim_exclusive().error()}) {
    EXPECT_EQ(answer.code(), "not_enrolled");
    EXPECT_EQ(answer.message(), "this till is not set up yet");
  }
}

TEST_F(DeviceGate, PoisonedDeviceLockIsReportedByEveryCall) {
  // The claim has to be taken while the lock still works, since a claim on a poisoned lock is
  // refused, as checked below.
  auto claim = till->claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  // The claim is moved into the close, so this reference is what lets the test read the flag
  // afterwards.
  auto device = claim->device;
  poison(till->device_lock);

  EXPECT_EQ(code_of(till->opened().error()), "lock_poisoned");
  EXPECT_EQ(till->opened().error().message(), "database: an internal lock was poisoned");
  EXPECT_EQ(code_of(till->claim_exclusive().error()), "lock_poisoned");
  EXPECT_EQ(code_of(till::close_claimed(std::move(*claim), *till).error()), "lock_poisoned");
  EXPECT_FALSE(device->replacing.load()) << "the refused close drops the claim";
  EXPECT_EQ(code_of(till::open_device(*till, folder.name).error()), "lock_poisoned");
}

// A waiting migration shuts only the stricter gate: opened_ready refuses while opened still hands
// out the device.
TEST_F(DeviceGate, ReadyGateRefusesDamageAndWaitingMigrations) {
  auto device = *till->opened();
  device->migration_pending.store(true);
  EXPECT_EQ(code_of(till->opened_ready().error()), "migration_pending");
  EXPECT_TRUE(till->opened().has_value()) << "closing the shift must still reach the device";
  device->migration_pending.store(false);
  EXPECT_TRUE(till->opened_ready().has_value());
}

TEST_F(DeviceGate, SecondClaimIsRefusedAtOnce) {
  auto first = till->claim_exclusive();
  ASSERT_TRUE(first.has_value());
  const auto start = Clock::now();

  auto second = till->claim_exclusive();

  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(code_of(second.error()), "database_busy");
  EXPECT_EQ(second.error().message(), "the database is still in use");
  // A claim that waited for the first one would take the configured 200 ms, so staying under 100
  // ms shows that it did not wait.
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  EXPECT_TRUE(first->device->replacing.load()) << "the refused claim leaves the first one in force";
}

TEST_F(DeviceGate, ClaimWaitsForRunningOperationsWhileNewOnesAreRefused) {
  // Holding this reference is what counts as a running operation.
  auto running = *till->opened();
  auto claiming = std::async(std::launch::async, [&] { return till->claim_exclusive(); });
  // Gives the other thread time to raise the flag, yet ends well within the 200 ms after which the
  // claim would give up.
  std::this_thread::sleep_for(milliseconds(50));

  EXPECT_EQ(code_of(till->opened().error()), "database_busy");
  EXPECT_EQ(code_of(till->opened_even_damaged().error()), "database_busy");
  running.reset();  // the running operation completes

  auto claim = claiming.get();
  ASSERT_TRUE(claim.has_value()) << claim.error().message();
}

TEST_F(DeviceGate, ClaimGivesUpAfterTheWaitAndLeavesTheDeviceUsable) {
  auto running = *till->opened();
  const auto start = Clock::now();

  auto claim = till->claim_exclusive();

  const auto waited = Clock::now() - start;
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(code_of(claim.error()), "database_busy");
  // The lower bound is the configured wait; the upper one leaves room for a slow machine.
  EXPECT_GE(waited, milliseconds(200));
  EXPECT_LT(waited, milliseconds(1000));
  EXPECT_FALSE(running->replacing.load());
  EXPECT_TRUE(till->opened().has_value());
}

TEST_F(DeviceGate, DroppedClaimReopensTheGate) {
  {
    auto claim = till->claim_exclusive();
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(code_of(till->opened().error()), "database_busy");
  }
  EXPECT_TRUE(till->opened().has_value());
}

// The inner block drops its device reference before the claim is made; if it were still held, the
// claim would wait 200 ms and fail.
TEST_F(DeviceGate, CloseTakesTheDeviceOutAndCheckpointsItsLog) {
  {
    auto device = *till->opened();
    auto written = device->db.write([](db::Connection& c) -> std::expected<void, errors::PosError> {
      if (auto r = c.execute_batch("CREATE TABLE probe (x); INSERT INTO probe VALUES (1)"); !r)
        return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(written.has_value());
  }
  auto claim = till->claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  // A weak pointer does not count as a holder, so it can watch the device go without holding up
  // the close.
  std::weak_ptr<till::OpenTill> watched = claim->device;

  auto closed = till::close_claimed(std::move(*claim), *till);

  ASSERT_TRUE(closed.has_value()) << closed.error().message();
  EXPECT_EQ(closed->device_dir, folder.dir());
  ASSERT_TRUE(closed->secrets);
  EXPECT_TRUE(closed->secrets->load()->has_value());
  EXPECT_TRUE(watched.expired()) << "its connections are closed";
  std::error_code ec;
  // SQLite may remove the log when the last connection closes or leave it empty; either way its
  // pages have reached till.db.
  EXPECT_EQ(fs::exists(folder.dir() / "till.db-wal", ec) ? fs::file_size(folder.dir() / "till.db-wal") : 0u, 0u);
  for (auto answer : {till->opened().error(), till->opened_ready().error(), till->claim_exclusive().error()})
    EXPECT_EQ(answer.code(), "not_enrolled");

  // The caller opens the device again when it is done.
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  EXPECT_TRUE(till->opened_ready().has_value());
}

TEST_F(DeviceGate, AReopenFailureIsAnsweredInPlaceOfNotSetUpUntilADeviceOpens) {
  const auto close = [&] {
    auto claim = till->claim_exclusive();
    ASSERT_TRUE(claim.has_value());
    ASSERT_TRUE(till::close_claimed(std::move(*claim), *till).has_value());
  };
  // A failure reported while a device is open is discarded: after the close the till answers
  // "not_enrolled", not "disk_full".
  till->keep_reopen_failure(errors::kinds::DiskFull{0});
  EXPECT_TRUE(till->opened().has_value()) << "nothing is kept while a device is open";
  close();
  EXPECT_EQ(code_of(till->opened().error()), "not_enrolled");

  // Now no device is open, so the failure is kept and every way in answers it until a device
  // opens.
  till->keep_reopen_failure(errors::kinds::Io{"/data/dev-1: Input/output error"});
  EXPECT_TRUE(till->reopen_failed());
  for (auto answer : {till->opened().error(), till->opened_ready().error(), till->opened_even_damaged().error(),
                      till->claim_exclusive().error()}) {
    EXPECT_EQ(answer.code(), "io");
    EXPECT_EQ(answer.message(), "file system: /data/dev-1: Input/output error");
  }

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  EXPECT_FALSE(till->reopen_failed());
  EXPECT_TRUE(till->opened_ready().has_value());
  close();
  EXPECT_EQ(code_of(till->opened().error()), "not_enrolled") << "the failure went with the device's open";
}

TEST_F(DeviceGate, CloseWaitsForAHolderThatAppearedAfterTheClaim) {
  auto claim = till->claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  // Copying the pointer directly avoids the refusal that opened would give while the claim is in
  // force. It is released after 60 ms, inside the 200 ms wait, so the close succeeds.
  auto late = till->device;  // a reference taken past the gate
  auto releasing = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(milliseconds(60));
    late.reset();
  });

  auto closed = till::close_claimed(std::move(*claim), *till);
  releasing.get();

  ASSERT_TRUE(closed.has_value()) << closed.error().message();
  EXPECT_EQ(code_of(till->opened().error()), "not_enrolled");
}

TEST_F(DeviceGate, CloseGivesUpAtTheClaimsDeadlineAndPutsTheDeviceBack) {
  auto claim = till->claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  // This reference is never released, so the close runs out of time. It must then put back the
  // very same device and lower the flag, or the till would be left without one.
  auto late = till->device;

  auto closed = till::close_claimed(std::move(*claim), *till);

  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(code_of(closed.error()), "database_busy");
  EXPECT_FALSE(late->replacing.load());
  auto device = till->opened();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->get(), late.get());
}

}  // namespace
