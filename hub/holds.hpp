#pragma once
// What peers make the hub hold: their requests (header lists at what they cost the hub, bodies) and the
// answers that wait for them to be taken, per peer address over all its connections and for all peers
// together, and per HTTP/2 connection and stream. What a new request, or more of one, would take past a bound
// is refused; what a request already admitted needs to finish (its answer) is counted whatever it takes, so
// that the next requests are refused instead. Memory given back after a peak is handed back to the system.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace server {

// What the hub spends on one header field of a request as it keeps it in its Request: the field's place in
// the list, counted twice as the list grows by doubling, and each of name and value that is too long to sit
// inside its string, with the allocator's own bytes. Never less than RFC 9113 counts the field.
std::size_t field_cost(std::size_t name, std::size_t value);

// What one heap block of `bytes` takes from the allocator (glibc: a header of 8 bytes, 16-byte steps, 32 at least).
std::size_t block_cost(std::size_t bytes);
// What a string of that capacity keeps beyond itself: nothing up to 15 bytes, else a block of its own.
std::size_t text_cost(std::size_t capacity);
// What a field adds to a header list as RFC 9113 counts it.
std::size_t listed_size(std::size_t name, std::size_t value);

// What each peer address holds, within its own bound and the bound of all. So that addresses holding the most
// cannot take from a newcomer what it needs, every address may hold a floor whatever the others hold; what
// addresses hold beyond their floors shares the rest of the bound of all. With `peers` the most addresses that
// can hold at once (each holds through a connection of its own), the floor is the bound of all over twice
// that: the floors of all of them take at most half of it, and everything taken stays within the bound of all.
class PeerHold {
 public:
  // `peers` 0: no floors, the whole bound shared.
  PeerHold(std::size_t per_peer, std::size_t total, std::size_t peers = 0)
      : per_peer_(per_peer),
        total_(total),
        floor_(peers == 0 ? 0 : total / (2 * peers)),
        shared_(total - peers * floor_) {}
  PeerHold(const PeerHold&) = delete;
  PeerHold& operator=(const PeerHold&) = delete;

  // False, taking nothing, when the peer would hold more than its bound, or, beyond its floor, when all peers
  // together would hold more than theirs or the part beyond the floors more than the room shared.
  bool take(const std::string& peer, std::size_t bytes);
  // Counts what an admitted request needs whatever the bounds.
  void keep(const std::string& peer, std::size_t bytes);
  void give_back(const std::string& peer, std::size_t bytes);
  std::size_t held_by(const std::string& peer) const;
  std::size_t held() const;
  // The most held at once since the last call, which starts the next span at what is held now.
  std::size_t peak_since_last() const;
  // The most held at once in the span under way.
  std::size_t peak() const;
  // What every address may hold whatever the others hold.
  std::size_t floor() const { return floor_; }

 private:
  std::size_t beyond_floor(std::size_t held) const { return held - std::min(held, floor_); }
  // With the lock held: `peer` holds `after` instead of `before`.
  void count(const std::string& peer, std::size_t before, std::size_t after);

  const std::size_t per_peer_;
  const std::size_t total_;
  const std::size_t floor_;
  const std::size_t shared_;  // for what addresses hold beyond their floors
  mutable std::mutex mutex_;  // guards held_, all_, beyond_ and peak_
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t all_ = 0;
  std::size_t beyond_ = 0;  // of all_, what is held beyond the floors
  mutable std::size_t peak_ = 0;
};

// What one HTTP/2 connection holds of its requests and answers, and the hold of its peer that it is part of;
// strand only.
struct ConnectionHold {
  std::shared_ptr<PeerHold> peers;
  std::string peer;
  std::size_t most = 0;  // the connection's bound
  std::size_t bytes = 0;
  std::size_t streams = 0;  // alive, their answers given or not
};

// A stream's share of its connection's hold, given back when it is dropped.
class StreamHold {
 public:
  explicit StreamHold(std::shared_ptr<ConnectionHold> hold) : hold_(std::move(hold)) { ++hold_->streams; }
  ~StreamHold() {
    give_back(mine_);
    --hold_->streams;
  }
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

  // False, taking nothing, past the connection's bound or its peer's or all peers'.
  bool take(std::size_t bytes) {
    if (bytes > hold_->most - std::min(hold_->bytes, hold_->most) || !hold_->peers->take(hold_->peer, bytes))
      return false;
    hold_->bytes += bytes;
    mine_ += bytes;
    return true;
  }
  // Counts what the stream's admitted request needs whatever the bounds.
  void keep(std::size_t bytes) {
    hold_->peers->keep(hold_->peer, bytes);
    hold_->bytes += bytes;
    mine_ += bytes;
  }
  void give_back(std::size_t bytes) {
    bytes = std::min(bytes, mine_);
    hold_->peers->give_back(hold_->peer, bytes);
    hold_->bytes -= bytes;
    mine_ -= bytes;
  }

 private:
  std::shared_ptr<ConnectionHold> hold_;
  std::size_t mine_ = 0;
};

// What a connection spends for itself as it goes (what nghttp2 keeps for it, what waits for its peer to take),
// counted whatever the bounds, as it is spent already; given back when the connection ends.
class SpentHold {
 public:
  explicit SpentHold(std::shared_ptr<ConnectionHold> hold) : hold_(std::move(hold)) {}
  ~SpentHold() { count(0); }
  SpentHold(const SpentHold&) = delete;
  SpentHold& operator=(const SpentHold&) = delete;

  // Counts `bytes` in place of what was counted before.
  void count(std::size_t bytes) {
    if (bytes > mine_) {
      hold_->peers->keep(hold_->peer, bytes - mine_);
      hold_->bytes += bytes - mine_;
    } else {
      hold_->peers->give_back(hold_->peer, mine_ - bytes);
      hold_->bytes -= mine_ - bytes;
    }
    mine_ = bytes;
  }

 private:
  std::shared_ptr<ConnectionHold> hold_;
  std::size_t mine_ = 0;
};

// What one HTTP/1.1 request holds of its peer's hold, given back when it ends.
class RequestHold {
 public:
  RequestHold(std::shared_ptr<PeerHold> holds, std::string peer) : holds_(std::move(holds)), peer_(std::move(peer)) {}
  ~RequestHold() { holds_->give_back(peer_, held_); }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;

  // False, taking nothing, past the peer's bound or all peers'.
  bool take(std::size_t bytes) {
    if (!holds_->take(peer_, bytes)) return false;
    held_ += bytes;
    return true;
  }
  // Counts what the admitted request needs whatever the bounds.
  void keep(std::size_t bytes) {
    holds_->keep(peer_, bytes);
    held_ += bytes;
  }

 private:
  std::shared_ptr<PeerHold> holds_;
  const std::string peer_;
  std::size_t held_ = 0;
};

// Hands memory that the allocator keeps after a peak back to the system: glibc keeps freed blocks of its
// arenas for later use, so that the memory an attack made the hub hold stays resident after it is given back.
// Checked now and then; trims once as much has been given back, or as many connections have ended, since the
// last trim as makes it worth walking the heap, however few of them each check saw (connections cut one by
// one at their deadlines).
class FreedMemory {
 public:
  explicit FreedMemory(std::shared_ptr<PeerHold> holds) : holds_(std::move(holds)) {}
  void connection_ended() { ended_.fetch_add(1, std::memory_order_relaxed); }
  // Whether to trim now; if so, the next span starts.
  bool worth_trimming();
  // Off the connections' threads: it walks every arena under its lock.
  static void trim();
  // Before the process starts its threads: few arenas. Each one the allocator adds for another thread keeps what
  // was freed in it after a peak, and sets aside 64 MiB of address space, where the hub's connections and store
  // steps run on many threads.
  static void few_arenas();

 private:
  std::shared_ptr<PeerHold> holds_;
  std::atomic<std::size_t> ended_{0};
};

}  // namespace server
