#include "hub/lanes.hpp"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <utility>

namespace server {

namespace {

// Every so many takes, one of the lanes after the first goes first, each in turn: while it has work, each of them
// is taken at least once in every TURN_OF_THE_OTHERS x (LANES - 1) takes, however busy the others are.
constexpr std::uint32_t TURN_OF_THE_OTHERS = 8;

// The lane taken newest first.
constexpr std::size_t NEWEST_FIRST = static_cast<std::size_t>(Lane::Handshake);

}  // namespace

void LanePiece::emptied() noexcept {
  if (!own_) return;
  own_ = false;
  // Let go of last: the standing may end with it, and this piece with the standing.
  const auto standing = std::move(standing_);
  standing->piece_held.store(false, std::memory_order_release);
}

boost::asio::execution_context::id Lanes::id;

Lanes::Lanes(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {}

Lanes::~Lanes() { drop_all(); }

void Lanes::attach(const boost::asio::any_io_executor& inner, std::size_t workers) {
  std::lock_guard lock(mutex_);
  if (inner_) return;
  inner_.emplace(inner);
  workers_ = std::max<std::size_t>(workers, 1);
}

void Lanes::queue(LanePiece& piece, const std::shared_ptr<const LaneChoice>& choice) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (piece.own_) piece.standing_ = choice;
    link(piece, static_cast<std::size_t>(choice->lane()));
    if (takers_ >= workers_) return;
    ++takers_;
  }
  post_taker();
}

void Lanes::link(LanePiece& piece, std::size_t lane) noexcept {
  Queue& queue = queues_[lane];
  piece.lane_ = lane;
  piece.queued_ = true;
  piece.next_ = nullptr;
  piece.previous_ = queue.last;
  (queue.last ? queue.last->next_ : queue.first) = &piece;
  queue.last = &piece;
}

void Lanes::unlink(LanePiece& piece) noexcept {
  Queue& queue = queues_[piece.lane_];
  (piece.previous_ ? piece.previous_->next_ : queue.first) = piece.next_;
  (piece.next_ ? piece.next_->previous_ : queue.last) = piece.previous_;
  piece.next_ = piece.previous_ = nullptr;
  piece.queued_ = false;
}

void Lanes::hasten(const std::shared_ptr<LaneChoice>& choice) {
  choice->hastened = true;
  std::lock_guard lock(mutex_);
  LanePiece& piece = choice->piece;
  // A piece in memory of its own (work not queued by its strand) stays where it is.
  if (!piece.queued_ || piece.lane_ == static_cast<std::size_t>(Lane::Known)) return;
  unlink(piece);
  link(piece, static_cast<std::size_t>(Lane::Known));
}

void Lanes::shutdown() {
  {
    std::lock_guard lock(mutex_);
    inner_.reset();
  }
  drop_all();
}

void Lanes::drop_all() noexcept {
  for (;;) {
    LanePiece* piece = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (Queue& queue : queues_)
        if (queue.first) {
          piece = queue.first;
          unlink(*piece);
          break;
        }
    }
    if (!piece) return;
    const bool own = piece->own_;
    piece->drop();
    if (!own) delete piece;
  }
}

LanePiece* Lanes::next() {
  std::lock_guard lock(mutex_);
  const auto take_from = [this](std::size_t lane) {
    LanePiece* piece = lane == NEWEST_FIRST ? queues_[lane].last : queues_[lane].first;
    if (piece) unlink(*piece);
    return piece;
  };
  const std::uint32_t take = taken_++;
  if (take % TURN_OF_THE_OTHERS == TURN_OF_THE_OTHERS - 1)
    if (LanePiece* piece = take_from(1 + (take / TURN_OF_THE_OTHERS) % (LANES - 1))) return piece;
  for (std::size_t lane = 0; lane < LANES; ++lane)
    if (LanePiece* piece = take_from(lane)) return piece;
  --takers_;
  return nullptr;
}

void Lanes::take_one() {
  LanePiece* piece = next();
  if (!piece) return;
  // Posted again once the work is done, also when it throws: behind what became ready meanwhile.
  struct Again {
    Lanes& lanes;
    ~Again() { lanes.post_taker(); }
  } again{*this};
  const std::unique_ptr<LanePiece> memory(piece->own_ ? nullptr : piece);
  piece->run();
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
  Lanes& lanes = lanes_of(inner);
  lanes.attach(inner, workers);
  return LaneExecutor(lanes, std::move(choice));
}

Lanes& lanes_of(const boost::asio::any_io_executor& executor) {
  return boost::asio::use_service<Lanes>(boost::asio::query(executor, boost::asio::execution::context));
}

}  // namespace server
