#pragma once
// The wake-up of the hub's long polls. Every route that changes hub tickets publishes the newest ticket
// sequence number; each publication advances a version, so publishing the same number again still wakes.
// A poll subscribes before its first store read, then waits; a publication between the read and the wait
// is not lost, because the wait parks only while the version is still the one the subscriber saw.
#include <atomic>
#include "hub/awaitable.hpp"
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace server {

// What a waiting request parks on: a timer on its connection's executor, which a publication or the cut of
// the connection cancels from outside by posting to that executor.
struct Waiter {
  std::shared_ptr<boost::asio::steady_timer> timer;
  // Set on the connection's executor when the server cuts the connection during its stop.
  std::shared_ptr<std::atomic<bool>> cut = std::make_shared<std::atomic<bool>>(false);

  // Cancels the wait in progress, on the timer's own executor.
  void wake() const;
};

class TicketSignal {
 public:
  struct Subscriber {
    std::uint64_t seen = 0;
  };
  enum class Woken { Changed, TimedOut, Cut };

  explicit TicketSignal(std::int64_t start = 0) : value_(start) {}

  // Replaces the value (no comparison), advances the version, then wakes every parked waiter.
  void publish(std::int64_t seq);
  std::int64_t value() const;
  Subscriber subscribe() const { return Subscriber{version_.load()}; }

  // Changed at once when a publication came after the subscriber's version; otherwise parks until one
  // comes, the deadline passes or the connection is cut. The subscriber then takes the current version.
  boost::asio::awaitable<Woken> wait(Subscriber& subscriber, const Waiter& waiter,
                                     std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::shared_mutex value_mutex_;  // guards value_
  std::int64_t value_;
  std::atomic<std::uint64_t> version_{0};
  std::mutex waiters_mutex_;  // guards waiters_; the version is checked under it before parking
  std::list<Waiter> waiters_;
};

}  // namespace server
