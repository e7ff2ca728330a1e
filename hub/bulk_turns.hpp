#pragma once
// Inside the hub server: the turns of connections that send more while the hub still works on or writes what they
// sent before. One such turn runs at a time in each of the connections' lanes (the lane of the connection when it
// asks), each handed on behind the work already queued on the connections' threads, so that however many peers
// pile up work that they take nothing of, the long polls of kitchen screens and tills and a newcomer's first
// request wait for one turn at most, and a holder in the last lane keeps no one waiting in another.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <array>
#include <deque>
#include <memory>
#include <mutex>

#include "hub/awaitable.hpp"
#include "hub/lanes.hpp"

namespace server {

class BulkTurns;
using BulkStrand = boost::asio::strand<boost::asio::any_io_executor>;  // a connection's

// One connection's place in the turns, on its strand; at most one wait at a time. Made shared.
class BulkPlace : public std::enable_shared_from_this<BulkPlace> {
 public:
  // `standing`: the connection's, whose lane it waits in; none, the second lane.
  BulkPlace(std::shared_ptr<BulkTurns> turns, const BulkStrand& strand,
            std::shared_ptr<const LaneChoice> standing = nullptr);
  BulkPlace(const BulkPlace&) = delete;
  BulkPlace& operator=(const BulkPlace&) = delete;
  // A turn given and not yet taken back is handed on.
  ~BulkPlace();

  // Waits for the connection's turn; false when the wait was withdrawn first (no turn is held then). A turn
  // free at once is taken at once.
  boost::asio::awaitable<bool> wait();
  // After a wait that returned true: the next connection's turn.
  void done();
  // Ends a wait in progress (the connection is cut).
  void withdraw();

 private:
  friend class BulkTurns;
  std::shared_ptr<BulkTurns> turns_;
  BulkStrand strand_;
  std::shared_ptr<const LaneChoice> standing_;
  boost::asio::steady_timer woken_;
  // Guarded by the turns' mutex.
  bool queued_ = false;
  bool given_ = false;
  std::size_t lane_ = 0;  // of the turn asked for
};

class BulkTurns : public std::enable_shared_from_this<BulkTurns> {
 public:
  // Queued connections: a test's view.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t queued = 0;
    for (const Turn& turn : turns_) queued += turn.queue.size();
    return queued;
  }

 private:
  friend class BulkPlace;
  // True: the turn is the caller's at once.
  bool take_or_queue(const std::shared_ptr<BulkPlace>& place);
  // With `lock` held by the one whose turn in `lane` ends: the turn to the first place still queued there, or to
  // none. The lock is let go of while a place looked at is: the last reference to it ends it, which takes the lock.
  void hand_on(std::size_t lane, std::unique_lock<std::mutex>& lock);

  struct Turn {
    bool running = false;  // given
    std::deque<std::weak_ptr<BulkPlace>> queue;
  };
  mutable std::mutex mutex_;  // guards the members below and the places' queued_, given_ and lane_
  std::array<Turn, LANES> turns_;
};

}  // namespace server
