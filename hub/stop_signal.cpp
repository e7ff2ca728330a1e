/*
 * Both ends count themselves in one shared Channel, whose mutex guards the rest. A publication
 * stores the value, raises the version and wakes the parked timers; a receiver compares that
 * version with the one it last saw, so several publications between two waits are met as one
 * change. A waiting receiver parks a timer in the list and checks again after each wake-up. The
 * end of the last sender closes the channel for good.
 */
#include "hub/stop_signal.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <mutex>
#include <optional>

namespace server {

namespace stop_detail {

struct Channel {
  std::mutex mutex;  // guards every member below
  bool value = false;
  std::size_t version = 0;  // one more with every publication
  bool closed = false;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::list<std::shared_ptr<boost::asio::steady_timer>> waiting;

  // With the mutex held.
  void wake_all() {
    // Posted, since a timer is not thread-safe and is used on its own executor; the captured
    // pointer keeps it alive until then.
    for (const auto& timer : waiting) boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
};

}  // namespace stop_detail

std::pair<StopSender, StopReceiver> stop_signal() {
  auto channel = std::make_shared<stop_detail::Channel>();
  return {StopSender(channel), StopReceiver(channel)};
}

StopSender::StopSender(std::shared_ptr<stop_detail::Channel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

StopSender::StopSender(const StopSender& other) : StopSender(other.channel_) {}

StopSender::~StopSender() {
  // A move leaves the count as it is, so the emptied sender must not lower it.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  if (--channel_->senders == 0) {
    channel_->closed = true;
    channel_->wake_all();
  }
}

void StopSender::publish(bool value) const {
  std::lock_guard lock(channel_->mutex);
  if (channel_->receivers == 0) return;
  channel_->value = value;
  // Raised for an equal value too: publishing true twice makes two changes.
  ++channel_->version;
  channel_->wake_all();
}

StopReceiver::StopReceiver(std::shared_ptr<stop_detail::Channel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->receivers;
  seen_ = channel_->version;
}

// The delegated constructor marks the current version as seen; taking over the other's mark keeps
// a change it has not met yet pending for the copy.
StopReceiver::StopReceiver(const StopReceiver& other) : StopReceiver(other.channel_) { seen_ = other.seen_; }

StopReceiver::~StopReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  --channel_->receivers;
}

bool StopReceiver::value() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->value;
}

bool StopReceiver::closed() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->closed;
}

boost::asio::awaitable<void> StopReceiver::changed() {
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
  timer->expires_at(boost::asio::steady_timer::time_point::max());
  // Unparks the timer also when the waiting task is dropped with its runtime: a timer left in the list would
  // outlive its runtime.
  struct Parked {
    Parked(stop_detail::Channel& channel, std::list<std::shared_ptr<boost::asio::steady_timer>>::iterator at)
        : channel(channel), at(at) {}
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    stop_detail::Channel& channel;
    std::list<std::shared_ptr<boost::asio::steady_timer>>::iterator at;
    ~Parked() {
      std::lock_guard lock(channel.mutex);
      channel.waiting.erase(at);
    }
  };
  for (;;) {
    // Lives outside the locked block below, because its destructor takes the same mutex.
    std::optional<Parked> parked;
    {
      std::lock_guard lock(channel_->mutex);
      // Check and parking share one lock, so a publication comes either before the check or finds
      // the timer parked.
      if (channel_->version != seen_ || channel_->closed) {
        seen_ = channel_->version;
        co_return;
      }
      parked.emplace(*channel_, channel_->waiting.insert(channel_->waiting.end(), timer));
    }
    boost::system::error_code ignored;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
}

}  // namespace server
