#pragma once
// Inside the hub server: the order in which the worker threads take up the connections' work. Each connection's
// strand runs on a LaneExecutor naming its connection's standing: first the work of connections whose requests
// the signed-request layer accepted (the long polls of kitchen screens and tills, their posts), then that of
// every other connection (a newcomer's handshake and first request), last that of connections whose peer leaves
// what it was written untaken. At most as many threads as run the io_context hold such work at once, so a piece
// of work that becomes ready waits behind the work in progress, not behind all that is queued.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace server {

enum class Lane : std::uint8_t { Known, Fresh, Untaking };
inline constexpr std::size_t LANES = 3;

// A connection's standing, set on its strand and read wherever work for it is queued.
struct LaneChoice {
  std::atomic<bool> known{false};     // a request of it passed the signed-request layer
  std::atomic<bool> untaking{false};  // its peer left what the hub wrote untaken when last looked at

  Lane lane() const noexcept {
    if (known.load(std::memory_order_relaxed)) return Lane::Known;
    return untaking.load(std::memory_order_relaxed) ? Lane::Untaking : Lane::Fresh;
  }
};

// The queues of one execution context, as one of its services: whatever is still queued when the context shuts
// down is dropped with its other handlers.
class Lanes : public boost::asio::execution_context::service {
 public:
  using Work = std::move_only_function<void()>;
  static boost::asio::execution_context::id id;

  explicit Lanes(boost::asio::execution_context& context);
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Where the takers are posted, and how many threads run it; before the first work is added (the first call
  // holds, later ones change nothing).
  void attach(const boost::asio::any_io_executor& inner, std::size_t workers);
  void add(Lane lane, Work work);

 private:
  void shutdown() override;
  // Takes up the first queued work of the first lane that has any, then is posted again; ends when none is left.
  void take_one();
  void post_taker() noexcept;
  std::optional<Work> next();

  std::mutex mutex_;  // guards the members below
  std::optional<boost::asio::any_io_executor> inner_;
  std::size_t workers_ = 1;
  std::size_t takers_ = 0;  // posted or running
  std::uint32_t taken_ = 0;
  std::array<std::deque<Work>, LANES> queues_;
};

// An executor that queues its work in its context's lanes, in the lane its connection's standing names. It never
// runs work inline.
class LaneExecutor {
 public:
  LaneExecutor(Lanes& lanes, std::shared_ptr<const LaneChoice> choice)
      : lanes_(&lanes), choice_(std::move(choice)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return lanes_->context();
  }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  LaneExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class Function>
  void execute(Function&& function) const {
    lanes_->add(choice_->lane(), Lanes::Work(std::forward<Function>(function)));
  }

  friend bool operator==(const LaneExecutor& a, const LaneExecutor& b) noexcept {
    return a.lanes_ == b.lanes_ && a.choice_ == b.choice_;
  }
  friend bool operator!=(const LaneExecutor& a, const LaneExecutor& b) noexcept { return !(a == b); }

 private:
  Lanes* lanes_;
  std::shared_ptr<const LaneChoice> choice_;
};

// An executor for one connection on `inner`'s context, whose `workers` threads run it.
boost::asio::any_io_executor lane_executor(const boost::asio::any_io_executor& inner, std::size_t workers,
                                           std::shared_ptr<const LaneChoice> choice);

}  // namespace server
