// One turn of the sync worker against the fake back office.
#include "till/sync_cycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/host.hpp"
#include "db/backup.hpp"
#include "records/server_clock.hpp"
#include "tests/support/folder_files.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/sized_tmpfs.hpp"
#include "tests/till/backup_copier.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace sync_cycle_test {

namespace {

using namespace std::chrono_literals;
using testing_support::FakeResponse;
using testing_support::SyncTill;

// A listing that fails counts as 0, the same as no backups.
std::size_t timed_backups(SyncTill& t) {
  auto listed = backup::list_backups(t.device_dir / "backups", backup::BackupReason::Timed);
  return listed ? listed->size() : 0;
}

// closed_at is left out, which is what makes the shift open. The uuid is fixed, so this is meant
// to be called once per till.
void open_shift(SyncTill& t, std::int64_t opened_at) {
  t.exec("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind) "
         "VALUES ('shift-1', 1, 'staff-1', " + std::to_string(opened_at) + ", 0, 'drawer', 0)");
}

// Whether the wake was notified: a notified wake returns at once.
bool woken(till::Wake& wake) {
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  // `stop` stays false, so it cannot end the wait early. Without a notification the wait lasts its
  // 300 ms, well past the 250 ms limit below.
  wake.wait_timeout(300ms, stop);
  return std::chrono::steady_clock::now() - start < 250ms;
}

TEST(SyncCycle, TakesATimedBackupWhileAShiftIsOpenAndTheNewestIsTwoHoursOld) {
  const std::int64_t now = server::now_ms();
  // Two hours are 7'200'000 ms. The cycle runs slightly later than `now`, so that age has reached
  // the limit, while 7'000'000 is still 200 seconds short of it. Without a shift even a backup 25
  // hours old (90'000'000) is not renewed.
  const struct {
    bool shift;
    std::optional<std::int64_t> newest_age_ms;
    bool taken;
  } cases[] = {
      {true, std::nullopt, true},   {true, 3'600'000, false}, {true, 7'200'000, true},
      {true, 7'000'000, false},     {false, std::nullopt, false}, {false, 90'000'000, false},
  };
  for (const auto& c : cases) {
    SyncTill t;
    t.accept({"token-current"});
    if (c.shift) open_shift(t, now - 600'000);
    if (c.newest_age_ms) {
      auto conn = t.connection();
      ASSERT_TRUE(backup::take_backup(t.device_dir / "backups", conn, testing_support::test_key(),
                                      backup::BackupReason::Timed, now - *c.newest_age_ms));
    }
    // This is 1 when the case placed an earlier backup and 0 otherwise, so the check below looks
    // at the growth: 1 becomes 2 for the case aged 7'200'000.
    const std::size_t before = timed_backups(t);
    workers::sync_cycle(*t.till);
    EXPECT_EQ(timed_backups(t), before + (c.taken ? 1 : 0)) << c.shift << " " << c.newest_age_ms.value_or(-1);
  }
}

TEST(SyncCycle, AFailedTimedBackupIsFlaggedAndReportedAndThePassStillRuns) {
  SyncTill t;
  t.accept({"token-current"});
  open_shift(t, server::now_ms());
  std::filesystem::create_directories(t.device_dir / "backups");
  // A plain file named `timed` blocks the folder of that name. `backups` has to be made first,
  // since a stream creates no folders.
  std::ofstream(t.device_dir / "backups" / "timed") << "a file where the folder should be";
  workers::sync_cycle(*t.till);
  EXPECT_EQ(t.row("SELECT diagnostics_flag FROM device_state"), "backup_failed");
  const auto kinds = t.event_kinds();
  ASSERT_FALSE(kinds.empty());
  // The backup is tried before the pass, so its failure is the first event; the heartbeat below
  // shows that the pass went on.
  EXPECT_EQ(kinds.front(), "backup_failed");
  EXPECT_EQ(t.office.requests_to(testing_support::kHeartbeat).size(), 1u);
}

TEST(SyncCycle, ARevokedDeviceWithoutAWipeOrderDoesNothing) {
  SyncTill t;
  // The office would accept this token, so the silence checked below comes from the revocation and
  // not from a refused sign-in.
  t.accept({"token-current"});
  t.exec("UPDATE device_state SET revoked_at = 1");
  workers::sync_cycle(*t.till);
  EXPECT_TRUE(t.office.requests().empty());
  EXPECT_TRUE(t.event_kinds().empty());
}

TEST(SyncCycle, APassFollowedByTheAfterPassWork) {
  SyncTill t;
  t.accept({"token-current"});
  // This row is a mark to be used up once: the cycle turns it into the reservations_changed event
  // and removes the row.
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('reservations.changed', '1', 1)");
  workers::sync_cycle(*t.till);
  const auto kinds = t.event_kinds();
  EXPECT_EQ(kinds, (std::vector<std::string>{"sync_started", "sync_finished", "reservations_changed"}));
  EXPECT_EQ(t.setting("reservations.changed"), std::nullopt);
  EXPECT_EQ(t.tabs_rebuilt(), 1);
  EXPECT_TRUE(woken(t.till->images_wake));
}

TEST(SyncCycle, AFailedRebuildOfOpenBillsIsOnlyLogged) {
  auto failing = std::make_shared<testing_support::LaterOpsDouble>();
  failing->rebuild_answer = [](till::Till&, till::OpenTill&) -> std::expected<void, errors::PosError> {
    return std::unexpected(errors::PosError{errors::kinds::Offline{}});
  };
  SyncTill t(true, {std::nullopt, "token-current", std::nullopt}, failing);
  t.accept({"token-current"});
  // Has to exist before the cycle runs, or the line it looks for would not be captured.
  testing_support::LogCapture log;
  workers::sync_cycle(*t.till);
  EXPECT_NE(log.text().find("open bills error=the server cannot be reached"), std::string::npos);
  // Waking the images worker shows that the work after the pass was not cut short by the failed
  // rebuild.
  EXPECT_TRUE(woken(t.till->images_wake));
}

TEST(SyncCycle, ACoreWithoutTheKitchenLayerSkipsTheRebuild) {
  SyncTill t(true, {std::nullopt, "token-current", std::nullopt}, nullptr);
  t.accept({"token-current"});
  workers::sync_cycle(*t.till);
  EXPECT_EQ(t.event_kinds(), (std::vector<std::string>{"sync_started", "sync_finished"}));
  EXPECT_TRUE(woken(t.till->images_wake));
}

TEST(SyncCycle, EveryTokenRefusedRaisesTokenRejectedThenSyncFailed) {
  SyncTill t(true, {"p", "c", "v"});
  // The till has tokens to offer but the office accepts none of them.
  t.accept({});
  workers::sync_cycle(*t.till);
  const auto events = t.events();
  // Other events may come first, so the two of interest are taken from the end.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind(), "token_rejected");
  const auto* failed = events.back().get<events::kinds::SyncFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, "sign_in_required");
}

TEST(SyncCycle, NoTokenAtAllFailsThePassWithoutTheRefusalMark) {
  SyncTill t(true, {std::nullopt, std::nullopt, std::nullopt});
  t.accept({});
  workers::sync_cycle(*t.till);
  const auto events = t.events();
  // A single event: with no token to offer, neither sync_started nor token_rejected is raised.
  // Only an actual refusal by the office leaves the auth.token_rejected setting.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].get<events::kinds::SyncFailed>()->code, "sign_in_required");
  EXPECT_EQ(t.setting("auth.token_rejected"), std::nullopt);
}

TEST(SyncCycle, APassBackingOffStaysSilent) {
  SyncTill t;
  t.accept({"token-current"});
  // The next attempt is put 600'000 ms, ten minutes, ahead, so it cannot fall due while the test
  // runs.
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.next_attempt_at', '" +
         std::to_string(server::now_ms() + 600'000) + "', 1)");
  workers::sync_cycle(*t.till);
  EXPECT_TRUE(t.office.requests().empty());
  EXPECT_TRUE(t.event_kinds().empty());
  EXPECT_TRUE(woken(t.till->images_wake));  // the after-pass work still runs
}

TEST(SyncCycle, SkipsItsPassWhileSyncNowHoldsTheLock) {
  SyncTill t;
  t.accept({"token-current"});
  {
    auto held = t.till->sync_lock.lock();
    ASSERT_TRUE(held);
    // The lock is held by this very thread, so the cycle has to give up at once; waiting for it
    // would never end.
    workers::sync_cycle(*t.till);
  }
  EXPECT_TRUE(t.office.requests().empty());
  // Unlike a pass that is backing off, a skipped one leaves out the work after the pass too.
  EXPECT_FALSE(woken(t.till->images_wake));
}

TEST(SyncCycle, ADamagedDeviceSendsNothing) {
  SyncTill t;
  t.accept({"token-current"});
  (*t.till->opened())->damage = "page 7 is damaged";
  // The damage was only noted on the opened device in memory; the database file itself is intact.
  workers::sync_cycle(*t.till);
  EXPECT_TRUE(t.office.requests().empty());
}

TEST(SyncCycle, RunsTheFirstDownloadOfANewDeviceAndReportsItsFailure) {
  // `false` gives a till whose first download has not been done yet.
  SyncTill ok(false);
  ok.accept({"token-current"});
  workers::sync_cycle(*ok.till);
  EXPECT_EQ(ok.office.requests_to(testing_support::kBootstrapCustomers).size(), 1u);
  EXPECT_NE(ok.row("SELECT bootstrap_completed_at FROM device_state"), "NULL");
  // No heartbeat: in this cycle the first download takes the place of the ordinary pass.
  EXPECT_EQ(ok.office.requests_to(testing_support::kHeartbeat).size(), 0u);

  SyncTill failing(false);
  failing.accept({"token-current"});
  failing.office.on("GET", testing_support::kBootstrap, FakeResponse::json(503, "{}"));
  workers::sync_cycle(*failing.till);
  const auto events = failing.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().get<events::kinds::SyncFailed>()->code, "server_error");
}

// Rows enough that the copy runs long enough to be held in the middle.
void fill_settings(SyncTill& t) {
  // Gives the keys 'filler.1' to 'filler.5000', so a second call on the same till would repeat
  // them.
  t.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
         "INSERT INTO local_settings (key, value, updated_at) SELECT 'filler.' || i, 'x', 1 FROM n");
}

// Runs the timed backup on a thread of its own that holds the device, as the sync worker does; `hold` runs
// during the copy. The first call of `hold` is signalled through `copying`.
std::future<std::expected<void, errors::PosError>> backup_in_background(SyncTill& t, std::promise<void>& copying,
                                                                        std::function<void()> hold) {
  auto device = t.till->opened();
  EXPECT_TRUE(device.has_value());
  // `t` and `copying` are captured by reference, as are the locals that `hold` uses, so all of
  // them must outlive the returned future. The device handle is moved in, leaving this thread no
  // share of it.
  return std::async(std::launch::async, [&t, &copying, hold = std::move(hold), device = std::move(*device)]() mutable {
    bool first = true;
    auto result = sync_glue::take_timed_backup(*t.till, *device, server::now_ms(), [&] {
      // The callback runs many times, but setting a promise twice throws; exchange yields true on
      // the first call only.
      if (std::exchange(first, false)) copying.set_value();
      hold();
    });
    // Drops the share before the result is ready. Left in the lambda, it could live on with the
    // future's state and keep the device in use.
    device.reset();
    return result;
  });
}

TEST(TimedBackup, AWriteCommitsWhileTheCopyRuns) {
  SyncTill t;
  fill_settings(t);
  std::promise<void> copying;
  std::atomic<bool> release{false};
  auto backup = backup_in_background(t, copying, [&] {
    // Each progress call is held for at most 500 times 10 ms, 5 seconds, so the test cannot hang
    // if `release` is never set.
    for (int i = 0; i < 500 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
  });
  ASSERT_EQ(copying.get_future().wait_for(10s), std::future_status::ready);
  auto write = std::async(std::launch::async, [&] {
    auto device = t.till->opened();
    if (!device) return false;
    auto written = (*device)->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = conn.execute_batch("INSERT INTO local_settings (key, value, updated_at) VALUES ('sold', '1', 1)");
          !r)
        return std::unexpected(errors::from_db(r.error()));
      return {};
    });
    return written.has_value();
  });
  // Three seconds is shorter than the 5 second hold, so a write that had to wait for the copy
  // would not be ready yet.
  const bool committed_during_copy = write.wait_for(3s) == std::future_status::ready;
  // Released before any result is awaited, as later progress calls would otherwise each be held in
  // turn.
  release = true;
  EXPECT_TRUE(committed_during_copy);
  EXPECT_TRUE(write.get());
  auto taken = backup.get();
  EXPECT_TRUE(taken.has_value()) << (taken ? "" : taken.error().message());
  EXPECT_EQ(timed_backups(t), 1u);
}

TEST(TimedBackup, AClaimOnTheDeviceStopsTheCopyInsteadOfWaitingForIt) {
  SyncTill t;
  fill_settings(t);
  std::promise<void> copying;
  auto device = t.till->opened();
  ASSERT_TRUE(device.has_value());
  std::atomic<bool>& replacing = (*device)->replacing;
  // The test gives up its own share, leaving the backup as the holder that the claim has to move.
  // The flag is still reachable through the reference.
  device->reset();
  // Holds the copy far beyond the claim's wait, unless the claim stops it.
  auto backup = backup_in_background(t, copying, [&] {
    for (int i = 0; i < 500 && !replacing.load(); ++i) std::this_thread::sleep_for(10ms);
  });
  ASSERT_EQ(copying.get_future().wait_for(10s), std::future_status::ready);
  {
    // The claim sets `replacing`, which ends the hold and makes the copy stop with an error. It is
    // released with this block, before the backup's result is read.
    auto claim = t.till->claim_exclusive();
    EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().message());
  }
  auto taken = backup.get();
  EXPECT_FALSE(taken.has_value());
  EXPECT_EQ(timed_backups(t), 0u);
  // A stopped copy must not leave its unfinished file behind either.
  EXPECT_TRUE(std::filesystem::is_empty(t.device_dir / "backups" / "timed"));
}

std::vector<std::string> timed_backup_names(SyncTill& t) {
  std::vector<std::string> out;
  auto listed = backup::list_backups(t.device_dir / "backups", backup::BackupReason::Timed);
  EXPECT_TRUE(listed.has_value());
  if (listed)
    for (const auto& f : *listed) out.push_back(f.path.filename().string());
  return out;
}

// A copy that cannot be opened with the test key, or whose check cannot be run, counts as failed,
// just like one found unsound.
bool passes_its_check(const std::filesystem::path& copy) {
  const auto key = testing_support::test_key();
  auto conn = db::open_connection(copy, key, db::Access::copy);
  if (!conn) return false;
  auto checked = db::run_check_pragma(*conn, "PRAGMA integrity_check");
  return checked && checked->sound;
}

// A store of some size and a shift open since ten minutes before `now`: the next cycle takes a timed backup.
void due_for_a_timed_backup(SyncTill& t, std::int64_t now) {
  t.accept({"token-current"});
  fill_settings(t);
  open_shift(t, now - 600'000);
}

TEST(TimedBackup, ACopyKilledAnywhereIsNotListedAndTheNextIsTakenAtOnceKeepingTheGoodOnes) {
  SyncTill t;
  const std::int64_t now = server::now_ms();
  due_for_a_timed_backup(t, now);
  const auto backups = t.device_dir / "backups";
  const auto live = t.device_dir / "till.db";
  {
    auto conn = t.connection();
    // Five and three hours: both are past the two hour limit, so a new backup is due although good
    // ones exist.
    for (std::int64_t age : {5 * 3'600'000, 3 * 3'600'000})
      ASSERT_TRUE(backup::take_backup(backups, conn, testing_support::test_key(), backup::BackupReason::Timed,
                                      now - age));
  }
  const auto good = timed_backup_names(t);
  ASSERT_EQ(good.size(), 2u);
  // The till holds its store: the copier, a program of its own, copies a copy of it into the till's folder.
  testing_support::TempDir scratch;
  const auto source = scratch / "till.db";
  {
    auto conn = t.connection();
    // Moves what is still in the write-ahead log into till.db, because only that one file is
    // copied below.
    ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  std::filesystem::copy_file(live, source);

  // The progress calls of the copy alone and of the copy with its check, counted on a folder of their own.
  const auto copied = testing_support::run_backup_copier({"vacuum-into", source.string(), (scratch / "c.db").string(), "0"});
  const auto checked = testing_support::run_backup_copier(
      {"backup", source.string(), (scratch / "backups").string(), std::to_string(now), "0"});
  // 'd' is the answer of a run that got to its end, 'k' below that of a run killed on the way. The
  // last argument is the progress call to be killed at, 0 for none.
  ASSERT_EQ(copied.first, 'd');
  ASSERT_EQ(checked.first, 'd');
  const long copy_calls = copied.progress_calls;
  // Keeps copy_calls / 2 from being 0, which would let that run finish instead of killing it.
  ASSERT_GT(copy_calls, 2);
  ASSERT_GT(checked.progress_calls, copy_calls + 1);  // the check is watched too

  // With 10 calls for the copy and 16 with its check, the points are 1, 5, 10, 11 and 16: the
  // start, middle and end of the copy, then the first and last call of the check.
  for (long point : {1L, copy_calls / 2, copy_calls, copy_calls + 1, checked.progress_calls}) {
    SCOPED_TRACE(point);
    const auto run = testing_support::run_backup_copier(
        {"backup", source.string(), backups.string(), std::to_string(now), std::to_string(point)});
    ASSERT_EQ(run.first, 'k');
    // The same list after each kill means two things: the broken copy is not offered as a backup,
    // and no good one was removed to make room for it.
    EXPECT_EQ(timed_backup_names(t), good);
  }

  // The newest listed backup is still three hours old, so the killed attempts do not put off this
  // one.
  workers::sync_cycle(*t.till);
  const auto after = timed_backup_names(t);
  ASSERT_EQ(after.size(), 3u);
  // The list runs from newest to oldest: the new copy is first and the two good ones follow
  // unchanged.
  EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()), good);
  for (const auto& name : after) EXPECT_TRUE(passes_its_check(backups / "timed" / name)) << name;
  // Nothing of the killed copies is left.
  EXPECT_EQ(testing_support::names_in(backups / "timed"), std::set<std::string>(after.begin(), after.end()));
}

TEST(TimedBackup, ALeftoverCopyFillingTheDiskGoesBeforeTheDiskIsMeasured) {
  SyncTill t;
  const std::int64_t now = server::now_ms();
  due_for_a_timed_backup(t, now);
  // The backups on a small disk of their own, which the leftover of a killed copy fills to a little over the
  // floor: too little for the next copy beside it, plenty once it is gone.
  const std::uint64_t floor = t.till->config.min_free_disk_bytes;
  const auto timed = t.device_dir / "backups" / "timed";
  // Declared after the till, so it is destroyed first and the mount is gone before the till's
  // folder is cleared away.
  const testing_support::SizedTmpfs disk(t.device_dir / "backups", floor + 16 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs of its own here: " << disk.error();
  // Made only now, so that the folder lies on the mounted disk and not underneath it.
  std::filesystem::create_directories(timed);
  const auto free = host::free_disk_bytes(timed);
  ASSERT_TRUE(free.has_value());
  const std::uint64_t little = 64 * 1024;
  // Guards the unsigned subtraction below, which would wrap to a huge size if less than this were
  // free.
  ASSERT_GT(*free, floor + little);
  const auto leftover = timed / ("till-" + backup::format_stamp(now - 3 * 3'600'000) + ".copying");
  // Takes everything but the floor and 64 KiB. If 16 MiB were free above the floor, the leftover
  // would be 16 MiB less 64 KiB.
  std::ofstream(leftover, std::ios::binary) << std::string(*free - floor - little, 'x');
  // At most, not exactly: the file system hands out whole blocks, so the leftover may use a little
  // more than its length.
  ASSERT_LE(host::free_disk_bytes(timed).value_or(0), floor + little);

  workers::sync_cycle(*t.till);
  const auto taken = timed_backup_names(t);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(passes_its_check(timed / taken.front()));
  EXPECT_EQ(testing_support::names_in(timed), std::set<std::string>(taken.begin(), taken.end()));
  // coalesce turns a NULL flag into an empty text, so this says that no backup_failed was
  // recorded.
  EXPECT_EQ(t.row("SELECT coalesce(diagnostics_flag, '') FROM device_state"), "");
}

TEST(ForwardSyncEvent, EachEngineEventBecomesTheTillEventOfItsNameButTheRefusedToken) {
  SyncTill t;
  namespace s = engine::sync_event;
  // Thirteen events go in and twelve are expected out, in the same order; TokenRejected is the one
  // not passed on.
  const std::vector<engine::SyncEvent> sent = {
      {s::Started{}},       {s::Finished{1, 2, 3, 4}}, {s::MutationRejected{"m", "k", "c", "x"}},
      {s::MutationHeld{"m", "k", "r"}}, {s::DeviceRevoked{}}, {s::TokenRejected{}},
      {s::WipeRequested{}}, {s::ClockWrong{-400000}}, {s::CatalogueChanged{}},
      {s::ServerWarned{"m", "k", {"w"}}}, {s::UpdateAvailable{"2.0.0"}}, {s::ResyncStarted{}},
      {s::Progress{{"customer", 1, 2, 1, 1, 2}}},
  };
  for (const auto& e : sent) sync_glue::forward_sync_event(*t.till, e);
  EXPECT_EQ(t.event_kinds(),
            (std::vector<std::string>{"sync_started", "sync_finished", "mutation_rejected", "mutation_held",
                                      "device_revoked", "wipe_requested", "clock_wrong", "catalogue_changed",
                                      "server_warned", "update_available", "resync_started", "bootstrap_progress"}));
  const auto events = t.events();
  // Finished was sent with 1, 2, 3, 4, all different, so a mix-up of its fields would show here.
  EXPECT_EQ(events[1].serialize()["rejected"], 3);
  // ClockWrong was sent eighth but sits at index 6, because the refused token before it was
  // dropped.
  EXPECT_EQ(events[6].serialize()["offset_ms"], -400000);
  EXPECT_EQ(events[11].serialize()["total_expected"], 2);
}

}  // namespace

}  // namespace sync_cycle_test
