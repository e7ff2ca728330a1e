#pragma once
// What peers make the hub hold of their requests: per peer address over all its connections, and per HTTP/2
// connection and stream. A request that would take its peer or its connection past the bound is refused.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace server {

// Bytes of requests (heads and bodies) that the hub holds for each peer address, whatever connections
// they came on; a peer past its bound has its next request refused until some of it is given back.
class PeerHold {
 public:
  explicit PeerHold(std::size_t per_peer) : per_peer_(per_peer) {}
  PeerHold(const PeerHold&) = delete;
  PeerHold& operator=(const PeerHold&) = delete;

  // False, taking nothing, when the peer would hold more than its bound.
  bool take(const std::string& peer, std::size_t bytes);
  void give_back(const std::string& peer, std::size_t bytes);
  std::size_t held_by(const std::string& peer) const;

 private:
  const std::size_t per_peer_;
  mutable std::mutex mutex_;  // guards held_
  std::unordered_map<std::string, std::size_t> held_;
};

// What one HTTP/2 connection holds of its requests, and the hold of its peer that it is part of; strand only.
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
    drop();
    --hold_->streams;
  }
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

  // False, taking nothing, past the connection's bound or the peer's.
  bool add(std::size_t bytes) {
    if (bytes > hold_->most - std::min(hold_->bytes, hold_->most) || !hold_->peers->take(hold_->peer, bytes))
      return false;
    hold_->bytes += bytes;
    mine_ += bytes;
    return true;
  }
  void give_back(std::size_t bytes) {
    bytes = std::min(bytes, mine_);
    hold_->peers->give_back(hold_->peer, bytes);
    hold_->bytes -= bytes;
    mine_ -= bytes;
  }
  void drop() { give_back(mine_); }

 private:
  std::shared_ptr<ConnectionHold> hold_;
  std::size_t mine_ = 0;
};

}  // namespace server
