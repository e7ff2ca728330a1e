/*
 * Lets requests sleep until a ticket sequence number is published. `wait` goes by the version, not
 * the value, and checks it under the mutex that `publish` takes to walk the waiters, so a
 * publication is either noticed by that check or finds the waiter already listed.
 */
#include "hub/ticket_signal.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server {

void Waiter::wake() const {
  // The handler holds its own copy of the timer pointer, so the timer outlives the request if need
  // be until the handler has run.
  boost::asio::post(timer->get_executor(), [timer = timer] { timer->cancel(); });
}

void TicketSignal::publish(std::int64_t seq) {
  {
    std::unique_lock lock(value_mutex_);
    value_ = seq;
    // Advanced under the value's lock, so whoever sees the new version and then calls `value` gets
    // this number or a later one.
    version_.fetch_add(1);
  }
  std::lock_guard lock(waiters_mutex_);
  for (const Waiter& waiter : waiters_) waiter.wake();
}

std::int64_t TicketSignal::value() const {
  std::shared_lock lock(value_mutex_);
  return value_;
}

boost::asio::awaitable<TicketSignal::Woken> TicketSignal::wait(Subscriber& subscriber, const Waiter& waiter,
                                                               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::list<Waiter>::iterator parked;
    {
      std::lock_guard lock(waiters_mutex_);
      const std::uint64_t version = version_.load();
      if (version != subscriber.seen) {
        subscriber.seen = version;
        co_return Woken::Changed;
      }
      parked = waiters_.insert(waiters_.end(), waiter);
    }
    // A wake posted now runs on this executor only once the wait below has begun.
    boost::system::error_code aborted;
    if (!waiter.cut->load()) {
      waiter.timer->expires_at(deadline);
      co_await waiter.timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, aborted));
    }
    {
      std::lock_guard lock(waiters_mutex_);
      waiters_.erase(parked);
    }
    const std::uint64_t version = version_.load();
    const bool changed = version != subscriber.seen;
    subscriber.seen = version;
    // A cut outranks a change that arrived with it.
    if (waiter.cut->load()) co_return Woken::Cut;
    if (changed) co_return Woken::Changed;
    if (!aborted || std::chrono::steady_clock::now() >= deadline) co_return Woken::TimedOut;
    // A wake left over from an earlier wait of this request: park again until the same deadline.
  }
}

}  // namespace server
