#pragma once
// Inside the hub server: the order in which the worker threads take up the connections' work. Each connection's
// strand runs on a LaneExecutor naming its connection's standing: first the work of connections whose requests
// the signed-request layer accepted (the long polls of kitchen screens and tills, their posts), then that of
// every other connection past its handshake (a newcomer's first request), then the handshakes of other
// connections, the newest first, last the work of peers that take the hub's work and give nothing for it: those
// that leave what they were written untaken, and the handshakes of addresses whose connections end without a
// request (a storm of handshakes), in the order they became ready. A till on a fresh address among a storm of
// handshakes then waits for the work in progress, not for the storm's handshakes: once the storm's addresses
// have shown what they do, its handshakes go ahead of theirs; until then, newest first, a new one waits for the
// work in progress, not for every handshake queued, and the oldest, which wait longest, are the ones the
// connection registry cuts to make room. The lanes take turns, so that none waits for ever while another never
// empties.
// At most as many threads as run the io_context hold such work at once, so a piece of work that becomes ready
// waits behind the work in progress, not behind all that is queued.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace server {

enum class Lane : std::uint8_t { Known, Fresh, Handshake, Wasting };
inline constexpr std::size_t LANES = 4;

struct LaneChoice;

// One piece of work as a lane holds it: in room of its own, or, when it does not fit there, in memory it points to.
class LanePiece {
 public:
  static constexpr std::size_t ROOM = 64;

  LanePiece() = default;
  LanePiece(const LanePiece&) = delete;
  LanePiece& operator=(const LanePiece&) = delete;
  ~LanePiece() { drop(); }

  // Holds `function`; false when it could not (memory ran out for one that does not fit), and nothing is held.
  template <class Function>
  bool hold(Function&& function) {
    using F = std::decay_t<Function>;
    if constexpr (sizeof(F) <= ROOM && alignof(F) <= alignof(std::max_align_t)) {
      ::new (room_) F(std::forward<Function>(function));
      handle_ = [](LanePiece& piece, bool run) {
        F* held = std::launder(reinterpret_cast<F*>(piece.room_));
        F work(std::move(*held));
        held->~F();
        piece.handle_ = nullptr;
        piece.emptied();
        if (run) work();
      };
    } else {
      F* held = new (std::nothrow) F(std::forward<Function>(function));
      if (held == nullptr) return false;
      ::new (room_) F*(held);
      handle_ = [](LanePiece& piece, bool run) {
        std::unique_ptr<F> work(*std::launder(reinterpret_cast<F**>(piece.room_)));
        piece.handle_ = nullptr;
        piece.emptied();
        if (run) (*work)();
      };
    }
    return true;
  }
  // Runs the work held, once, leaving the piece empty (and, when it is a standing's own, free) before it runs.
  void run() { handle(true); }
  void drop() noexcept { handle(false); }

 private:
  friend class Lanes;
  void handle(bool run) {
    if (handle_) handle_(*this, run);
  }
  void emptied() noexcept;

  using Handle = void (*)(LanePiece&, bool run);
  Handle handle_ = nullptr;
  alignas(std::max_align_t) unsigned char room_[ROOM];
  // Queued in a lane: guarded by the lanes' mutex.
  LanePiece* next_ = nullptr;
  LanePiece* previous_ = nullptr;
  std::size_t lane_ = 0;
  bool queued_ = false;
  // Of a standing (its own piece), kept alive while it is queued; none for a piece in memory of its own.
  std::shared_ptr<const LaneChoice> standing_;
  bool own_ = false;
};

// A connection's standing, set on its strand and read wherever work for it is queued.
struct LaneChoice {
  std::atomic<bool> known{false};     // a request of it passed the signed-request layer
  std::atomic<bool> untaking{false};  // its peer left what the hub wrote untaken when last looked at
  std::atomic<bool> hastened{false};  // its place is given to a till of the branch: what is left of it goes first
  std::atomic<bool> handshaking{false};  // in its TLS handshake
  std::atomic<bool> wasting{false};      // its address's connections end without a request lately

  Lane lane() const noexcept {
    if (known.load(std::memory_order_relaxed) || hastened.load(std::memory_order_relaxed)) return Lane::Known;
    if (untaking.load(std::memory_order_relaxed)) return Lane::Wasting;
    if (!handshaking.load(std::memory_order_relaxed)) return Lane::Fresh;
    return wasting.load(std::memory_order_relaxed) ? Lane::Wasting : Lane::Handshake;
  }

  // The piece its strand queues, one at a time (the strand's invoker), so that queuing it takes no memory and
  // cannot fail: a strand whose invoker is lost stays locked for good. Claimed by the lanes.
  mutable LanePiece piece;
  mutable std::atomic<bool> piece_held{false};
};

// The queues of one execution context, as one of its services: whatever is still queued when the context shuts
// down is dropped with its other handlers.
class Lanes : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit Lanes(boost::asio::execution_context& context);
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;
  ~Lanes() override;

  // Where the takers are posted, and how many threads run it; before the first work is added (the first call
  // holds, later ones change nothing).
  void attach(const boost::asio::any_io_executor& inner, std::size_t workers);

  // Queues `function` in the lane `choice` names now: in the standing's own piece when it is free, else in a
  // piece of its own (bad_alloc when memory runs out for it).
  template <class Function>
  void add(const std::shared_ptr<const LaneChoice>& choice, Function&& function) {
    if (!choice->piece_held.exchange(true, std::memory_order_acquire)) {
      LanePiece& piece = choice->piece;
      bool held = false;
      try {
        held = piece.hold(std::forward<Function>(function));
      } catch (...) {
      }
      if (held) {
        piece.own_ = true;
        queue(piece, choice);
        return;
      }
      choice->piece_held.store(false, std::memory_order_release);
      throw std::bad_alloc();
    }
    if (on_grow) on_grow();
    auto piece = std::make_unique<LanePiece>();
    if (!piece->hold(std::forward<Function>(function))) throw std::bad_alloc();
    queue(*piece.release(), choice);
  }

  // What is queued of `choice` now goes to the first lane, as will what it queues from now on.
  void hasten(const std::shared_ptr<LaneChoice>& choice);

  // Called before a piece takes memory of its own: a test's stand-in for memory running out there.
  std::function<void()> on_grow;

 private:
  struct Queue {
    LanePiece* first = nullptr;
    LanePiece* last = nullptr;
  };

  void shutdown() override;
  void queue(LanePiece& piece, const std::shared_ptr<const LaneChoice>& choice) noexcept;
  // With the lock held.
  void link(LanePiece& piece, std::size_t lane) noexcept;
  void unlink(LanePiece& piece) noexcept;
  // Takes up the first queued work of the lane whose turn it is, then is posted again; ends when none is left.
  void take_one();
  void post_taker() noexcept;
  LanePiece* next();
  void drop_all() noexcept;

  std::mutex mutex_;  // guards the members below and the queued pieces' links
  std::optional<boost::asio::any_io_executor> inner_;
  std::size_t workers_ = 1;
  std::size_t takers_ = 0;  // posted or running
  std::uint32_t taken_ = 0;
  std::array<Queue, LANES> queues_;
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
    lanes_->add(choice_, std::forward<Function>(function));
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

// The lanes of `executor`'s context.
Lanes& lanes_of(const boost::asio::any_io_executor& executor);

}  // namespace server
