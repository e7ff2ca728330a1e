#pragma once
// A store whose steps stall, as behind a backup or on a slow disk: the server's on_store_step. Once held,
// the steps it names (numbered from 1 in the order they start after the hold) wait until it is released;
// the others pass.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace testing_support {

class HeldStore : public std::enable_shared_from_this<HeldStore> {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps the store alive for a pool thread that outlives the test.
  std::function<void()> hook() {
    return [self = shared_from_this()] { self->step(); };
  }

  void hold(std::set<std::size_t> steps) {
    std::lock_guard lock(mutex_);
    stalling_ = std::move(steps);
    holding_ = true;
    started_ = 0;
  }

  // Whether `count` steps stall within the time.
  bool stalled(std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return stalled_ >= count; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (holding_) released_at_ = Clock::now();
    holding_ = false;
    changed_.notify_all();
  }

  // Releases once `done` holds, or when `at_most` has passed.
  std::thread release_when(std::function<bool()> done, Clock::duration at_most) {
    return std::thread([self = shared_from_this(), done = std::move(done), until = Clock::now() + at_most] {
      while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      self->release();
    });
  }

  std::optional<Clock::time_point> released_at() {
    std::lock_guard lock(mutex_);
    return released_at_;
  }

 private:
  void step() {
    std::unique_lock lock(mutex_);
    if (!holding_ || !stalling_.contains(++started_)) return;
    ++stalled_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
  }

  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  bool holding_ = false;
  std::set<std::size_t> stalling_;
  std::size_t started_ = 0;
  std::size_t stalled_ = 0;
  std::optional<Clock::time_point> released_at_;
};

}  // namespace testing_support
