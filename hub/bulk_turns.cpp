#include "hub/bulk_turns.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server {

BulkPlace::BulkPlace(std::shared_ptr<BulkTurns> turns, const BulkStrand& strand,
                     std::shared_ptr<const LaneChoice> standing)
    : turns_(std::move(turns)), strand_(strand), standing_(std::move(standing)), woken_(strand) {}

BulkPlace::~BulkPlace() {
  std::unique_lock lock(turns_->mutex_);
  if (given_) turns_->hand_on(lane_, lock);
}

boost::asio::awaitable<bool> BulkPlace::wait() {
  if (turns_->take_or_queue(shared_from_this())) co_return true;
  boost::system::error_code ignored;
  for (;;) {
    woken_.expires_at(boost::asio::steady_timer::time_point::max());
    co_await woken_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    std::lock_guard lock(turns_->mutex_);
    if (given_) co_return true;
    // Woken by a hand-on meant for an earlier wait: still queued.
    if (!queued_) co_return false;
  }
}

void BulkPlace::done() {
  std::unique_lock lock(turns_->mutex_);
  if (!given_) return;
  given_ = false;
  turns_->hand_on(lane_, lock);
}

void BulkPlace::withdraw() {
  {
    std::lock_guard lock(turns_->mutex_);
    queued_ = false;
  }
  woken_.cancel();
}

bool BulkTurns::take_or_queue(const std::shared_ptr<BulkPlace>& place) {
  const Lane lane = place->standing_ ? place->standing_->lane() : Lane::Fresh;
  std::lock_guard lock(mutex_);
  place->lane_ = static_cast<std::size_t>(lane);
  Turn& turn = turns_[place->lane_];
  if (!turn.running) {
    turn.running = true;
    place->given_ = true;
    return true;
  }
  place->queued_ = true;
  turn.queue.push_back(place);
  return false;
}

void BulkTurns::hand_on(std::size_t lane, std::unique_lock<std::mutex>& lock) {
  Turn& turn = turns_[lane];
  while (!turn.queue.empty()) {
    auto place = turn.queue.front().lock();
    turn.queue.pop_front();
    if (place && place->queued_) {
      place->queued_ = false;
      place->given_ = true;
      try {
        // Posted: the turn starts behind what the connections' threads have queued meanwhile.
        boost::asio::post(place->strand_, [place] { place->woken_.cancel(); });
        return;
      } catch (...) {
        // Not even that could be queued (memory ran out): the place waits until its connection is cut.
        place->given_ = false;
      }
    }
    // The turn is still this caller's to hand on meanwhile: a place that asks now is queued.
    lock.unlock();
    place.reset();
    lock.lock();
  }
  turn.running = false;
}

}  // namespace server
