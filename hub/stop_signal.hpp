#pragma once
// The stop of a hub run: a latest-value channel of one boolean, false at the start. Senders publish true;
// receivers read the value and wait for a change. When the last sender goes the channel is closed, which
// wakes the waiting receivers as a change would.
#include "hub/awaitable.hpp"
#include <cstddef>
#include <memory>
#include <utility>

namespace server {

namespace stop_detail {
struct Channel;
}

class StopSender {
 public:
  StopSender(const StopSender& other);
  StopSender& operator=(const StopSender&) = delete;
  StopSender(StopSender&& other) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  ~StopSender();

  // Skipped silently when no receiver is left.
  void publish(bool value = true) const;

 private:
  friend std::pair<StopSender, class StopReceiver> stop_signal();
  explicit StopSender(std::shared_ptr<stop_detail::Channel> channel);
  std::shared_ptr<stop_detail::Channel> channel_;
};

class StopReceiver {
 public:
  StopReceiver(const StopReceiver& other);
  StopReceiver& operator=(const StopReceiver&) = delete;
  StopReceiver(StopReceiver&& other) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) = delete;
  ~StopReceiver();

  bool value() const;
  bool closed() const;
  // Completes when the value changes after the last one this receiver saw, or the channel closes; at once
  // when either already happened.
  boost::asio::awaitable<void> changed();

 private:
  friend std::pair<StopSender, StopReceiver> stop_signal();
  explicit StopReceiver(std::shared_ptr<stop_detail::Channel> channel);
  std::shared_ptr<stop_detail::Channel> channel_;
  std::size_t seen_ = 0;
};

std::pair<StopSender, StopReceiver> stop_signal();

}  // namespace server
