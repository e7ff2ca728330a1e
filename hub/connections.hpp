#pragma once
// The hub server's open connections, whatever protocol they speak: how many there are in all and per peer
// address, whose turn it is on each, and the deadline of a peer's turn. Past its peer's limit, the peer's
// oldest connection done with its requests is finished to make room: it ends once the answer it was given
// has been written, and counts in the total until it has ended. Past the total, the oldest connection that
// waits for its peer in any way is cut. With none such, the new connection is refused (closed before its
// handshake), so that a flood from one address costs no handshakes. A connection the hub works on is never
// closed for room.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace server {

struct ConnectionLimits {
  std::chrono::milliseconds handshake{10'000};
  // From the end of the handshake, or the first byte of a later request, to the end of the request head.
  std::chrono::milliseconds head{10'000};
  // Between the requests of a kept-alive connection.
  std::chrono::milliseconds idle{30'000};
  // The whole body, and each read within it.
  std::chrono::milliseconds body{30'000};
  std::chrono::milliseconds body_read{10'000};
  std::chrono::milliseconds answer{30'000};
  std::size_t total = 512;
  std::size_t per_peer = 32;
  // What all peers together may make the hub hold of their requests and of answers they have not taken. Half
  // of it is kept as every address's floor (held / (2 x total), 64 KiB: several of a till's requests), which
  // an address may hold whatever the others hold; the other half is shared, room for 15 of the largest
  // requests at once, where a branch's tills hold some KB each. With what each of the connections costs
  // besides (150 to 200 KB), the hub grows by about 160 MB at most, which a till can spare.
  std::size_t held = std::size_t{64} << 20;
};

// Descriptors kept for the store, its workers and the logs beside the connections.
inline constexpr std::uint64_t DESCRIPTORS_KEPT = 256;

// The total the descriptor limit leaves room for: at most `wanted`, and below `open_files`.
std::size_t connection_budget(std::size_t wanted, std::uint64_t open_files);

class ConnectionRegistry;

// One admitted connection's place; leaves the registry when released or destroyed.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id);
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  // Waiting for the peer's handshake, request or body, or for it to take an answer not yet given whole.
  void peer_turn();
  // Done with its requests: its whole answer handed over (maybe not yet written), waiting for the next
  // request, or closing. Set before the answer is written, so that a peer that has read it never finds
  // the connection still on its turn.
  void idle();
  // The hub works on a request or a poll waits for news: kept.
  void hub_turn();
  void release();

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
  std::uint64_t id_ = 0;
};

// How a connection closed for room ends.
enum class Closing {
  Finish,  // for its own peer: once the answer it is writing has gone, at once when it waits for a request
  Cut,     // for the total: now
};

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
 public:
  ConnectionRegistry(std::size_t total, std::size_t per_peer);

  // Admits a connection from `peer`, its peer's turn first. `close` ends it when it must make room: at most
  // once with each Closing, from the thread that admits, and it must only hand the closing to the
  // connection's own executor. None: refused.
  std::optional<ConnectionSlot> admit(const std::string& peer, std::function<void(Closing)> close);

  std::size_t open() const;
  std::size_t open_from(const std::string& peer) const;

 private:
  friend class ConnectionSlot;
  enum class Turn { Peer, Idle, Hub };
  struct Entry {
    std::string peer;
    Turn turn = Turn::Peer;
    bool leaving = false;  // finished for its peer's room: no longer counted for the peer, still in the total
    std::function<void(Closing)> close;
  };
  void set_turn(std::uint64_t id, Turn turn);
  void release(std::uint64_t id);
  // With the lock held: the oldest idle entry of `peer` not yet leaving, or with none given the oldest of all
  // not on the hub's turn.
  std::map<std::uint64_t, Entry>::iterator oldest_to_close(const std::string* peer);
  void leave(Entry& entry);
  void erase(std::map<std::uint64_t, Entry>::iterator at);

  const std::size_t total_;
  const std::size_t per_peer_;
  mutable std::mutex mutex_;  // guards entries_, by_peer_ and next_id_
  std::map<std::uint64_t, Entry> entries_;  // by admission, oldest first
  std::unordered_map<std::string, std::size_t> by_peer_;  // entries not leaving
  std::uint64_t next_id_ = 1;
};

// A connection's one deadline, on its executor (a strand): arming replaces the earlier deadline; an expired
// deadline runs its action on that executor unless it was disarmed or replaced before.
class Deadline {
 public:
  explicit Deadline(boost::asio::any_io_executor executor);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline();

  void arm(std::chrono::steady_clock::time_point at, std::function<void()> action);
  void arm(std::chrono::milliseconds after, std::function<void()> action) {
    arm(std::chrono::steady_clock::now() + after, std::move(action));
  }
  void disarm();
  // The last armed deadline passed (reset by arming).
  bool passed() const;

 private:
  struct Timer {
    explicit Timer(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    boost::asio::steady_timer timer;
    std::uint64_t armed = 0;  // counts armings, so that a wait that already ended is told apart
    bool passed = false;
  };
  std::shared_ptr<Timer> timer_;
};

}  // namespace server
