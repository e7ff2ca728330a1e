#include "hub/lanes.hpp"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <utility>

namespace server {

namespace {

// Every so many takes the last lane that holds work goes first, so that no lane waits for ever behind the others.
constexpr std::uint32_t TURN_OF_THE_LAST = 16;

}  // namespace

boost::asio::execution_context::id Lanes::id;

Lanes::Lanes(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {}

void Lanes::attach(const boost::asio::any_io_executor& inner, std::size_t workers) {
  std::lock_guard lock(mutex_);
  if (inner_) return;
  inner_.emplace(inner);
  workers_ = std::max<std::size_t>(workers, 1);
}

void Lanes::add(Lane lane, Work work) {
  {
    std::lock_guard lock(mutex_);
    queues_[static_cast<std::size_t>(lane)].push_back(std::move(work));
    if (takers_ >= workers_) return;
    ++takers_;
  }
  post_taker();
}

void Lanes::shutdown() {
  std::array<std::deque<Work>, LANES> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queues_);
    inner_.reset();
  }
}

std::optional<Lanes::Work> Lanes::next() {
  std::lock_guard lock(mutex_);
  const bool last_first = ++taken_ % TURN_OF_THE_LAST == 0;
  for (std::size_t i = 0; i < LANES; ++i) {
    auto& queue = queues_[last_first ? LANES - 1 - i : i];
    if (queue.empty()) continue;
    Work work = std::move(queue.front());
    queue.pop_front();
    return work;
  }
  --takers_;
  return std::nullopt;
}

void Lanes::take_one() {
  auto work = next();
  if (!work) return;
  // Posted again once the work is done, also when it throws: behind what became ready meanwhile.
  struct Again {
    Lanes& lanes;
    ~Again() { lanes.post_taker(); }
  } again{*this};
  (*work)();
}

void Lanes::post_taker() noexcept {
  try {
    std::optional<boost::asio::any_io_executor> inner;
    {
      std::lock_guard lock(mutex_);
      inner = inner_;
    }
    if (inner) {
      boost::asio::post(*inner, [this] { take_one(); });
      return;
    }
  } catch (...) {
    // Memory ran out: the next work added posts a taker again.
  }
  std::lock_guard lock(mutex_);
  --takers_;
}

boost::asio::any_io_executor lane_executor(const boost::asio::any_io_executor& inner, std::size_t workers,
                                           std::shared_ptr<const LaneChoice> choice) {
  auto& lanes = boost::asio::use_service<Lanes>(boost::asio::query(inner, boost::asio::execution::context));
  lanes.attach(inner, workers);
  return LaneExecutor(lanes, std::move(choice));
}

}  // namespace server
