/*
 * Admits waiters up to a bound and tells the oldest to go when room runs short; the count falls
 * only through left(), so each waiter let wait must be reported there once.
 */
#include "hub/latecomers.hpp"

#include <algorithm>
#include <utility>

namespace server {

bool Latecomers::wait(const std::shared_ptr<void>& waiter, Tell tell) {
  Tell oldest;
  bool waits = false;
  {
    std::lock_guard lock(mutex_);
    if (most_ == 0) return false;
    while (!untold_.empty() && untold_.front().alive.expired()) untold_.pop_front();
    waits = alive_ < bound(most_);
    if (waits) {
      untold_.push_back({waiter, std::move(tell)});
      ++alive_;
    }
    // One that is not let wait still has the oldest told, so that room comes.
    if (untold_.size() > most_ || (!waits && !untold_.empty())) {
      // With most_ at 2 the bound is 4: the third waiter still waits but has the first told.
      oldest = std::move(untold_.front().tell);
      untold_.pop_front();
    }
  }
  // Outside the lock, since left() takes the same mutex.
  if (oldest) oldest();
  return waits;
}

void Latecomers::left(const void* waiter) {
  std::lock_guard lock(mutex_);
  if (alive_ > 0) --alive_;
  const auto at = std::find_if(untold_.begin(), untold_.end(),
                               [&](const Waiter& w) { return w.alive.lock().get() == waiter; });
  if (at != untold_.end()) untold_.erase(at);
}

std::size_t Latecomers::waiting() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

}  // namespace server
