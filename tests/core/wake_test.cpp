/*
 * Times the waits of a till::Wake on a steady clock. The timeouts of 60 and 1800 seconds lie far
 * above the limits checked, so a short wait must have been ended by a notify or the stop flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/till_gate.hpp"

namespace wake_test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the wait took.
Clock::duration timed_wait(till::Wake& wake, std::chrono::milliseconds timeout, const std::atomic<bool>& stop) {
  const auto start = Clock::now();
  wake.wait_timeout(timeout, stop);
  return Clock::now() - start;
}

TEST(Wake, NotifyBeforeTheWaitIsKeptForOneWaitOnly) {
  till::Wake wake;
  std::atomic<bool> stop{false};
  wake.notify();
  // Notifies do not add up: two leave one wake, so the second wait below runs its full 150 ms.
  wake.notify();
  EXPECT_LT(timed_wait(wake, 60s, stop), 1s);
  EXPECT_GE(timed_wait(wake, 150ms, stop), 150ms);
}

TEST(Wake, NotifyWakesAWaitingWorkerAtOnce) {
  till::Wake wake;
  std::atomic<bool> stop{false};
  Clock::duration waited{};
  std::thread worker([&] { waited = timed_wait(wake, 60s, stop); });
  // Lets the worker reach its wait first. A slow worker does no harm, as an early notify is kept.
  std::this_thread::sleep_for(50ms);
  wake.notify();
  // waited is not atomic, so it is read only after the join.
  worker.join();
  EXPECT_LT(waited, 5s);
}

TEST(Wake, StopEndsTheWait) {
  till::Wake wake;
  std::atomic<bool> stop{true};
  EXPECT_LT(timed_wait(wake, 60s, stop), 1s) << "stop already set";

  // As shutdown does it: the flag, then a notify.
  stop = false;
  Clock::duration waited{};
  std::thread worker([&] { waited = timed_wait(wake, 1800s, stop); });
  std::this_thread::sleep_for(50ms);
  stop = true;
  wake.notify();
  worker.join();
  EXPECT_LT(waited, 5s);
}

}  // namespace

}  // namespace wake_test
