/*
 * Runs the till's background loops on real threads with a scripted double in place of the kitchen
 * layer. The double's answers decide what a pass or a delivery reports, and its counters show how
 * often the loops called it. Workers listed in the till are stopped and joined by shutdown, which
 * the fixture also calls after each of its tests. Most checks therefore wait for a count with a
 * time limit, and shared results are read after a join or under a lock.
 */
#include "till/workers.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error_kinds.hpp"
#include "core/error_kinds_restaurant.hpp"
#include "records/time_util.hpp"
#include "till/start.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace workers_test {

namespace {

using namespace std::chrono_literals;
using testing_support::LaterOpsDouble;

std::string thread_name() {
  // Linux thread names take up to 15 characters and a terminator, and pthread_getname_np needs
  // room for all 16. The zero fill leaves an empty name if the call fails.
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

using testing_support::eventually;

// A null ops gives a till without the kitchen layer. No workers start by themselves; each test
// starts those it needs.
std::shared_ptr<till::Till> make_till(const std::filesystem::path& folder, std::shared_ptr<till::LaterOps> ops) {
  till::HostConfig config;
  config.data_dir = folder;
  config.start_workers = false;
  config.file_logging = false;
  return std::make_shared<till::Till>(std::move(config), std::move(ops));
}

class Workers : public ::testing::Test {
 protected:
  // gtest calls this before the fixture's members are destroyed, so remaining workers end while
  // the till and the double still exist. A test may already have called shutdown; the second call
  // does no harm.
  void TearDown() override { workers::shutdown(*till); }

  // Starts the body as a worker of the Till, as start-up does.
  void run_worker(const char* name, std::function<void()> body) {
    auto thread = workers::start_named(name, std::move(body));
    ASSERT_TRUE(thread.has_value());
    auto lock = till->workers.mutex.lock();
    ASSERT_TRUE(lock.has_value());
    // shutdown joins the threads it finds in this list, so a worker has to be added to it.
    till->workers.value.push_back(std::move(*thread));
  }

  testing_support::LogLines log;
  testing_support::TempDir dir;
  std::shared_ptr<LaterOpsDouble> ops = std::make_shared<LaterOpsDouble>();
  // Built from dir and ops, so it has to be declared after them.
  std::shared_ptr<till::Till> till = make_till(dir.path(), ops);
};

TEST(SyncWait, FiveSecondsWhileTheFastSyncDeadlineLiesAheadElseSixty) {
  const workers::SyncWaits waits;
  // The deadline itself no longer counts as ahead: at 16'000 with a deadline of 16'000 the wait is
  // already 60 s. A fast_until of 0 lies in the past and gives the slow wait.
  const struct {
    std::int64_t now;
    std::int64_t fast_until;
    std::chrono::milliseconds wait;
  } cases[] = {
      {1'000, 0, 60s},
      {1'000, 16'000, 5s},
      {16'000, 16'000, 60s},
      {16'001, 16'000, 60s},
  };
  for (const auto& c : cases) EXPECT_EQ(workers::sync_wait(c.now, c.fast_until, waits), c.wait) << c.now;
}

TEST_F(Workers, SyncWorkerRunsOftenWhileBillsAreKeptFreshThenSlowlyAndAtOnceWhenWoken) {
  std::atomic<int> cycles{0};
  std::string name;
  // The real waits scaled down: 50 ms while the deadline lies ahead, else a minute.
  const workers::SyncWaits waits{50ms, 60s};
  // 400 ms of 50 ms waits allow about 8 or 9 cycles. The bounds of 4 and 10 below leave room for a
  // slow machine.
  till->fast_sync_until = time_util::now_ms() + 400;
  run_worker(workers::SYNC_THREAD, [t = till, &cycles, &name, waits] {
    workers::sync_loop(t, [&](till::Till&) {
      // Written in the first cycle and read after shutdown has joined the worker, so the string
      // needs no lock.
      if (cycles++ == 0) name = thread_name();
    }, waits);
  });

  std::this_thread::sleep_for(700ms);
  const int fast = cycles.load();
  EXPECT_GE(fast, 4);
  EXPECT_LE(fast, 10);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cycles.load(), fast) << "past the deadline the worker waits a minute";

  till->sync_wake.notify();
  EXPECT_TRUE(eventually([&] { return cycles.load() == fast + 1; }, 1s));

  const auto before = std::chrono::steady_clock::now();
  // The worker is in its 60 s wait at this point, so finishing within 2 s shows that shutdown
  // interrupts the wait.
  workers::shutdown(*till);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(name, "vorlek-sync");
}

TEST_F(Workers, KitchenWorkerGoesOnAtOnceWhileThePassReportsMoreWork) {
  std::atomic<int> answered{0};
  // Passes 1 to 3 answer true and pass 4 answers false, which sends the loop into its wait. Later
  // passes answer false as well.
  ops->kitchen_pass_answer = [&](till::Till&) -> std::expected<bool, errors::PosError> { return ++answered <= 3; };
  run_worker(workers::KITCHEN_THREAD, [t = till] { workers::kitchen_loop(t); });

  // Three passes with more work, then the one that finds none: all well before the 2 s wait ends.
  EXPECT_TRUE(eventually([&] { return ops->kitchen_passes() == 4; }, 1s));
  // Much shorter than the 2 s wait, so a fifth pass in this time would mean that the loop did not
  // wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ops->kitchen_passes(), 4);
  till->kitchen_wake.notify();
  EXPECT_TRUE(eventually([&] { return ops->kitchen_passes() == 5; }, 1s));
}

TEST_F(Workers, KitchenFailuresOfATillNotReadyAreNotLogged) {
  const struct {
    errors::PosError error;
    bool device_not_reopened;  // the error is what the till answers for a device it could not open again
    bool logged;
  } cases[] = {
      {errors::kinds::NotEnrolled{}, false, false},
      {errors::kinds::DatabaseDamaged{}, false, false},
      {errors::kinds::MigrationPending{}, false, false},
      {errors::kinds::HubNotSet{}, false, false},
      {errors::kinds::DiskFull{0}, true, false},
      {errors::kinds::Io{"screen folder gone"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.code());
    // Each case has its own double, till and log capture, so counts and lines of one case cannot
    // satisfy the next.
    auto failing = std::make_shared<LaterOpsDouble>();
    failing->kitchen_pass_answer = [&](till::Till&) -> std::expected<bool, errors::PosError> {
      return std::unexpected(c.error);
    };
    auto kitchen_till = make_till(dir.path(), failing);
    // A full disk is not one of the quiet errors by itself. It goes unlogged here because it
    // equals the failure the till has kept for its device.
    if (c.device_not_reopened) kitchen_till->keep_reopen_failure(c.error);
    testing_support::LogLines lines;
    std::thread worker([t = kitchen_till] { workers::kitchen_loop(t); });
    ASSERT_TRUE(eventually([&] { return failing->kitchen_passes() >= 1; }));
    // The log is read after the loop has ended, so a missing line cannot merely be late. This
    // thread is not in the till's worker list, so the test joins it itself.
    workers::shutdown(*kitchen_till);
    worker.join();
    const bool logged = lines.text().find("kitchen screen error=" + c.error.message()) != std::string::npos;
    EXPECT_EQ(logged, c.logged) << lines.text();
  }
}

TEST_F(Workers, KitchenSendDeliversEachTicketAndLogsFailures) {
  std::mutex mutex;
  std::vector<std::string> names;
  ops->deliver_answer = [&](till::Till&, std::string_view ticket) -> std::expected<void, errors::PosError> {
    {
      // The answer runs on the sending thread, while the test reads the names on its own.
      std::lock_guard lock(mutex);
      names.push_back(thread_name());
    }
    if (ticket == "ticket-2") return std::unexpected(errors::PosError{errors::kinds::HubNotSet{}});
    return {};
  };
  ASSERT_TRUE(workers::start_kitchen_send_batch(*till, {"ticket-1", "ticket-2", "ticket-3"}));
  // The failed ticket does not stop the batch.
  EXPECT_TRUE(eventually([&] { return ops->delivered().size() == 3; }));
  // delivered() can reach 3 before the last delivery has returned, so the thread is ended before
  // the order, the log and the names are checked.
  workers::shutdown(*till);
  EXPECT_EQ(ops->delivered(), (std::vector<std::string>{"ticket-1", "ticket-2", "ticket-3"}));
  EXPECT_NE(log.text().find("kitchen screen error=no store hub address is set on this till ticket=ticket-2"),
            std::string::npos)
      << log.text();
  std::lock_guard lock(mutex);
  for (const auto& name : names) EXPECT_EQ(name, "vorlek-kit-send");
}

TEST_F(Workers, KitchenSendBatchDropsTheRestOnceTheTillStops) {
  ops->deliver_answer = [&](till::Till& t, std::string_view) -> std::expected<void, errors::PosError> {
    // Set during the first delivery, so the batch has to look at the flag again before ticket-2.
    t.stopping = true;
    return {};
  };
  ASSERT_TRUE(workers::start_kitchen_send_batch(*till, {"ticket-1", "ticket-2"}));
  EXPECT_TRUE(eventually([&] { return !ops->delivered().empty(); }));
  workers::shutdown(*till);
  EXPECT_EQ(ops->delivered(), std::vector<std::string>{"ticket-1"});

  // A stopped till starts no more kitchen sends; neither does a till without the kitchen layer.
  EXPECT_FALSE(workers::start_kitchen_send(*till, "ticket-3", 1s));
  auto bare = make_till(dir.path(), nullptr);
  EXPECT_FALSE(workers::start_kitchen_send_batch(*bare, {"ticket-4"}));
  EXPECT_EQ(ops->delivered(), std::vector<std::string>{"ticket-1"});
}

TEST_F(Workers, ShutdownWaitsForAKitchenSendStillDelivering) {
  std::atomic<bool> finished{false};
  ops->deliver_answer = [&](till::Till&, std::string_view) -> std::expected<void, errors::PosError> {
    // Keeps the delivery running when shutdown is called just after the start. If shutdown did not
    // wait, finished would still be false.
    std::this_thread::sleep_for(300ms);
    finished = true;
    return {};
  };
  ASSERT_TRUE(workers::start_kitchen_send(*till, "ticket-1", 1s));
  workers::shutdown(*till);
  EXPECT_TRUE(finished.load());
}

TEST_F(Workers, FinishedKitchenSendsAreJoinedByTheNextStart) {
  ops->deliver_answer = [](till::Till&, std::string_view) -> std::expected<void, errors::PosError> { return {}; };
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(workers::start_kitchen_send(*till, "ticket-" + std::to_string(i), 1s));
    ASSERT_TRUE(eventually([&] { return ops->delivered().size() == static_cast<std::size_t>(i + 1); }));
    // The delivery is counted before its thread has ended; this pause gives the thread time to
    // finish, so the next start can join it.
    std::this_thread::sleep_for(20ms);
  }
  auto lock = till->kitchen_sends.mutex.lock();
  ASSERT_TRUE(lock.has_value());
  // Five sends leave at most 2 entries: the last one, and perhaps one that had not quite ended
  // when the last one started.
  EXPECT_LE(till->kitchen_sends.value.size(), 2u);
}

TEST_F(Workers, KitchenWorkerWithoutTheKitchenLayerEndsAtOnce) {
  auto bare = make_till(dir.path(), nullptr);
  std::thread worker([t = bare] { workers::kitchen_loop(t); });
  // Nothing sets stopping on this till, so the join returns only if the loop ends by itself.
  worker.join();
  SUCCEED();
}

TEST_F(Workers, ShutdownStopsAndJoinsTheWorkersOnceAndTheHandleDoesIt) {
  std::atomic<int> ended{0};
  for (const char* name : {workers::SYNC_THREAD, workers::IMAGES_THREAD}) {
    run_worker(name, [t = till, &ended] {
      while (!t->stopping) t->images_wake.wait_timeout(1800s, t->stopping);
      ++ended;
    });
  }
  {
    // The handle goes out of scope at once, and its destructor does the shutdown.
    workers::TillHandle handle(till);
  }
  EXPECT_TRUE(till->stopping.load());
  // Both bodies ran to their end although each could wait 1800 s.
  EXPECT_EQ(ended.load(), 2);
  auto lock = till->workers.mutex.lock();
  ASSERT_TRUE(lock.has_value());
  // Joined threads are taken off the list, so the shutdown in TearDown has none left to join.
  EXPECT_TRUE(till->workers.value.empty());
}

TEST(ThreadNames, FitTheLinuxLimit) {
  for (const char* name : {workers::SYNC_THREAD, workers::PRINT_THREAD, workers::IMAGES_THREAD,
                           workers::KITCHEN_THREAD, workers::KITCHEN_SEND_THREAD}) {
    // Linux refuses a longer name, and the thread would then not carry it.
    EXPECT_LE(std::strlen(name), 15u) << name;
    std::string seen;
    auto thread = workers::start_named(name, [&] { seen = thread_name(); });
    ASSERT_TRUE(thread.has_value());
    // The join has to come before seen is read, since the thread writes it.
    thread->join();
    EXPECT_EQ(seen, name);
  }
}

}  // namespace

}  // namespace workers_test
