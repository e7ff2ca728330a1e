// sync_now and the first-download command against the fake back office.
#include "till/sync_glue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "records/server_clock.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeResponse;
using testing_support::SyncTill;

// SyncTill(false) starts without a completed first download, so sync_now has two jobs here: fetch
// the customers, then run a pass, which the one heartbeat proves.
TEST(SyncNow, RunsAMissingFirstDownloadThenAForcedPass) {
  SyncTill t(false);
  t.accept({"token-current"});
  // The next attempt lies ten minutes ahead (600'000 ms). A pass that respected it would send no
  // heartbeat, so the count of one below shows that sync_now does not wait for it.
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.next_attempt_at', '" +
         std::to_string(server::now_ms() + 600'000) + "', 1)");
  auto summary = sync_glue::sync_now(*t.till);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(t.office.requests_to(testing_support::kBootstrapCustomers).size(), 1u);
  EXPECT_EQ(t.office.requests_to(testing_support::kHeartbeat).size(), 1u);
  EXPECT_NE(t.row("SELECT bootstrap_completed_at FROM device_state"), "NULL");
  EXPECT_EQ(t.tabs_rebuilt(), 1);
}

// The 503 hits the download itself, so sync_now returns before any pass starts. No SyncFailed
// event is raised either, unlike a failure inside the pass: the caller learns of it from the
// returned error alone.
TEST(SyncNow, AFailedFirstDownloadEndsItWithoutAPassOrEvent) {
  SyncTill t(false);
  t.accept({"token-current"});
  t.office.on("GET", testing_support::kBootstrap, FakeResponse::json(503, "{}"));
  auto summary = sync_glue::sync_now(*t.till);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "server_error");
  EXPECT_TRUE(t.office.requests_to(testing_support::kHeartbeat).empty());
  EXPECT_TRUE(t.event_kinds().empty());
}

// With the first download already done, the heartbeat's 503 fails the pass. The caller gets the
// error, listeners get SyncFailed with the same code, and the tabs are still rebuilt once.
TEST(SyncNow, AFailedPassRaisesSyncFailedAndStillDoesTheAfterPassWork) {
  SyncTill t;
  t.accept({"token-current"});
  t.office.on("POST", testing_support::kHeartbeat, FakeResponse::json(503, "{}"));
  auto summary = sync_glue::sync_now(*t.till);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "server_error");
  const auto events = t.events();
  ASSERT_FALSE(events.empty());
  // SyncFailed must be the last event, after whatever the pass raised before it failed.
  EXPECT_EQ(events.back().get<events::kinds::SyncFailed>()->code, "server_error");
  EXPECT_EQ(t.tabs_rebuilt(), 1);
}

TEST(SyncNow, AWipeOrderFailsThePassThenRunsTheWipe) {
  SyncTill t;
  t.accept({"token-current"});
  // Mutations answer 503, so neither queued change can be delivered and the wipe has something to
  // wait for.
  t.office.on("POST", testing_support::kMutations, FakeResponse::json(503, "{}"));
  t.queue();
  t.queue();
  // With wipe_discard_unsynced at 0 the wipe may not drop unsent changes. The result is
  // wipe_in_progress, not the server_error that the 503 alone would suggest.
  t.exec("UPDATE device_state SET wipe_requested_at = 1700000000000, wipe_discard_unsynced = 0");
  testing_support::LogCapture log;
  auto summary = sync_glue::sync_now(*t.till);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "wipe_in_progress");
  const auto events = t.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().get<events::kinds::SyncFailed>()->code, "wipe_in_progress");
  // The wipe tried to deliver the two changes, and waits for them.
  EXPECT_EQ(t.office.requests_to(testing_support::kMutations).size(), 1u);
  // Both changes went out in one request and both are still unsent after its 503, hence
  // sendable=2.
  EXPECT_NE(log.text().find("wipe waits until every change the server accepts has reached it sendable=2"),
            std::string::npos);
  // A waiting wipe leaves the device open, so the changes stay available for a later try.
  EXPECT_TRUE(t.till->opened());
}

// Damage is checked before anything is sent: not even a heartbeat reaches the office.
TEST(SyncNow, RefusesADamagedDevice) {
  SyncTill t;
  t.accept({"token-current"});
  (*t.till->opened())->damage = "page 7";
  auto summary = sync_glue::sync_now(*t.till);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "database_damaged");
  EXPECT_TRUE(t.office.requests().empty());
}

TEST(BootstrapCommand, ReportsEachPageToItsSinkAndAsAnEvent) {
  SyncTill t(false);
  t.accept({"token-current"});
  std::vector<engine::BootstrapProgress> reports;
  auto done = sync_glue::bootstrap(*t.till, [&](engine::BootstrapProgress p) { reports.push_back(p); });
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (engine::BootstrapProgress{"customer", 2, 2, 1, 2, 2}));
  // Events of other kinds give a null pointer and are skipped. Comparing the whole lists then
  // proves that sink and events carry the same reports, equal in number, order and content.
  std::vector<engine::BootstrapProgress> events;
  for (const auto& e : t.events())
    if (const auto* p = e.get<events::kinds::BootstrapProgress>()) events.push_back(p->progress);
  EXPECT_EQ(events, reports);
}

TEST(BootstrapCommand, WaitsForARunningPass) {
  SyncTill t(false);
  t.accept({"token-current"});
  std::optional<std::expected<void, errors::PosError>> done;
  std::thread command;
  {
    // The test holds sync_lock in place of a running pass. The inner block ends before the join,
    // because joining while the lock is held would never return.
    auto pass = t.till->sync_lock.lock();
    ASSERT_TRUE(pass);
    command = std::thread([&] { done = sync_glue::bootstrap(*t.till, {}); });
    // The command gets 150 ms in which it would have sent a request if it did not wait for the
    // lock.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(t.office.requests().empty());
  }
  command.join();
  // The outer check says that the command stored an answer, the inner one that it succeeded.
  // Reading it needs no lock, since the thread has been joined.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(t.office.requests_to(testing_support::kBootstrapCustomers).size(), 1u);
}

TEST(BootstrapCommand, ADamagedDeviceAnswersWithoutARequest) {
  SyncTill t(false);
  t.accept({"token-current"});
  (*t.till->opened())->damage = "page 7";
  auto done = sync_glue::bootstrap(*t.till, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "database_damaged");
  EXPECT_TRUE(t.office.requests().empty());
}

// The office accepts no token at all, so the till's only one is refused. The refusal is also kept
// in the settings, so it outlives this call.
TEST(BootstrapCommand, ARefusedOnlyTokenAsksToSignIn) {
  SyncTill t(false);
  t.accept({});
  auto done = sync_glue::bootstrap(*t.till, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), "sign_in_required");
  EXPECT_EQ(t.setting("auth.token_rejected"), "1");
}

}  // namespace
