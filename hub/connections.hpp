#pragma once
// The hub server's open connections, whatever protocol they speak: how many there are in all and per peer address,
// whose turn it is on each, and the deadline of a peer's turn. A connection counts in the total and for its peer from
// its admission until it has ended, so that no address ever has more than its limit open. Each rule of who gives a
// place to whom stands beside the code that applies it in connections.cpp: the peer's own limit in admit, the
// total's ranking in room_in_total and the functions it calls, an address's standing in rank and judge.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

struct ConnectionLimits {
  std::chrono::milliseconds handshake{10'000};
  // From acceptance, how long a connection's first bytes are waited for (a till's ClientHello is a moment behind
  // its connection) before it is ranked without them: at the total, or when its place is given up before they came.
  std::chrono::milliseconds first_bytes{500};
  // From the end of the handshake, or the first byte of a later request, to the end of the request head.
  std::chrono::milliseconds head{10'000};
  // Between the requests of a kept-alive connection.
  std::chrono::milliseconds idle{30'000};
  // The whole body, and each read within it.
  std::chrono::milliseconds body{30'000};
  std::chrono::milliseconds body_read{10'000};
  std::chrono::milliseconds answer{30'000};
  // An answer of which the peer has taken nothing for this long waits for the peer: its place may be cut.
  std::chrono::milliseconds stall{1'000};
  std::size_t total = 512;
  std::size_t per_peer = 32;
  // What all peers together may make the hub hold of their requests and of answers they have not taken. Half
  // of it is kept as every address's floor (held / (2 x total), 64 KiB: several of a till's requests), which
  // an address may hold whatever the others hold; the other half is shared, room for 15 of the largest
  // requests at once, where a branch's tills hold some KB each. With what each of the connections costs
  // besides once its peer has sent bytes (its TLS stream: about 150 KB in its handshake, as measured), the hub
  // grows by about 160 MB at most, which a till can spare; one waiting for a place or for its first bytes costs
  // a few KB.
  std::size_t held = std::size_t{64} << 20;
  // What the sockets of all connections may hold in the kernel together of what the hub wrote and their peers
  // have not taken, and alike of what their peers sent and the hub has not read: each socket's buffers are sized
  // for its share (socket_buffers).
  std::size_t unsent = std::size_t{64} << 20;
};

// Descriptors kept for the store, its workers and the logs beside the connections.
inline constexpr std::uint64_t DESCRIPTORS_KEPT = 256;

// The total the descriptor limit leaves room for: at most `wanted`, and below `open_files`.
std::size_t connection_budget(std::size_t wanted, std::uint64_t open_files);

// What every per-address rule counts a peer as: an IPv4 address whole (an IPv4-mapped IPv6 address as its IPv4
// address), an IPv6 address by its /64, of which one host on a network with SLAAC may take as many addresses as
// it likes.
std::string counted_address(const boost::asio::ip::address& address);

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

  // Waiting for the peer's handshake, request or body.
  void peer_turn();
  // Done with its requests, every answer written: waiting for the next request, or closing.
  void idle();
  // An answer is being written, or waits for the peer to take it: cut only as one the hub works on; finished for its
  // peer's room, the connection ends once the write is done. A peer may read the answer before the write's completion
  // runs: its next connection then waits for this one to end.
  void writing();
  // An answer of which the peer has taken nothing for a while: finished for its peer's room like one being
  // written, and cut for the total like a connection waiting for its peer.
  void stalled();
  // The hub works on a request or a poll waits for news: kept, unless an address within its share needs the place
  // of an address beyond its share and nothing there waits for its peer.
  void hub_turn();
  // The signed-request layer accepted a caller of the connection: its address counts as a till of the branch, and
  // the connection for its address.
  void caller_accepted();
  // Its ClientHello bore a till hello made for its address: the address counts as a till of the branch.
  void vouched();
  // The peer's first bytes have come: its handshake has begun, and gives its place before a silent connection.
  void greeted();
  // The TLS handshake is done: from now on, until its first request, it waits for its peer alone; unless `more`, its
  // peer has sent more already (its request, as a till sends it with the handshake's end), which waits for the
  // hub's threads as a handshake does.
  void handshake_done(bool more = false);
  // Its deadline passed, or its place was given up, while what its peer had sent waited for the hub's threads: its
  // end counts neither for nor against its address.
  void unheard();
  // Its place was given up while its address was not a till of the branch's, and it has proved one since (its till
  // hello heard, or a caller accepted): it keeps the place, and the newcomer that waited for it asks again. False:
  // the place could not be kept (memory ran out).
  bool keep();
  void release();

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
  std::uint64_t id_ = 0;
};

// How a connection whose place is given up ends.
enum class Closing {
  Finish,      // for its own peer: once the answer it is writing has gone, at once when it waits for a request
  Cut,         // for the total: now
  CutAhead,    // for the total, for a till of the branch or an address that ranks above its own: now, and what is
               // left of it goes before other work
};

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
 public:
  // Runs the admitted connection in its place.
  using Start = std::function<void(ConnectionSlot)>;
  // Ends the connection when its place is given up: once, and once more as CutAhead when the place then passes
  // to a newcomer that ranks above the one it was given to; from the thread that admits, and it must only hand
  // the closing to the connection's own executor.
  using Close = std::function<void(Closing)>;
  // Moves what is left of the connection's work before other work: its address has become a till of the branch
  // since it was admitted. From the thread whose caller was accepted; it must not throw.
  using Hasten = std::function<void()>;

  // How long an address counts as a till of the branch after its last accepted caller or till hello.
  static constexpr std::chrono::minutes KNOWN_FOR{10};
  // What an address's connections gave is kept for so long after the last of them ended, for at most so many
  // addresses per place (those that ended one longest ago go first), and counts so many connections at most
  // either way (judge). Its connections waste the hub's work while more count against it than for it.
  static constexpr std::chrono::minutes RECORDED_FOR{10};
  static constexpr std::size_t RECORDS_PER_PLACE = 8;
  static constexpr int RECORD_BOUND = 4;

  ConnectionRegistry(std::size_t total, std::size_t per_peer);

  // Admits a connection from `peer`, its peer's turn first. `start` runs at once, before admit returns, when
  // there is room; when room has to be made, once the connection whose place it takes has ended, from the thread
  // that ends it. Neither may throw. False: refused, and neither is kept.
  bool admit(const std::string& peer, Start start, Close close, Hasten hasten = {});

  // Connections started and not yet ended, in all and of one peer; newcomers waiting for a place given up.
  std::size_t open() const;
  std::size_t open_from(const std::string& peer) const;
  // Whether a newcomer now would find the total taken.
  bool full() const;
  // Whether `peer` counts as a till of the branch.
  bool known(const std::string& peer) const;
  // A till hello made for `peer` came before its connection was admitted: it counts as a till of the branch.
  void vouch(const std::string& peer);
  // Whether more of `peer`'s connections lately ended without an accepted signed request than with one.
  bool wasting(const std::string& peer) const;
  std::size_t waiting() const;

  // The addresses whose callers the signed-request layer accepted within KNOWN_FOR, with the wall-clock time of
  // the last (ms since 1970), kept across the hub's restarts: `learn` takes them back at the start (as many as
  // there are places, the latest first), `tills` gives them, and `on_till`, set before the first admission, is
  // called, outside the lock and from the thread whose caller was accepted, when an address joins them or its
  // time kept is a minute old.
  using Till = std::pair<std::string, std::int64_t>;
  void learn(std::vector<Till> tills, std::int64_t now_ms);
  std::vector<Till> tills(std::int64_t now_ms) const;
  void on_till(std::function<void()> changed) { on_till_ = std::move(changed); }

 private:
  friend class ConnectionSlot;
  enum class Turn { Peer, Idle, Writing, Stalled, Hub };
  // An address's rank, lowest first: what its connections gave lately, below a till of the branch.
  enum class Rank : std::uint8_t { Wasting, Giving, Till };
  struct Record {
    int balance = 0;  // connections ended without an accepted signed request, less those with one
    std::chrono::steady_clock::time_point last;
  };
  struct Known {
    std::chrono::steady_clock::time_point last;  // accepted caller or till hello
    bool signed_in = false;                      // an accepted caller, kept across restarts
    std::chrono::steady_clock::time_point kept;  // when `tills` last gave it
  };
  struct Newcomer {
    std::string peer;
    Start start;
    Close close;
    Hasten hasten;
  };
  struct Entry {
    std::string peer;
    Turn turn = Turn::Peer;
    Close close;
    Hasten hasten;
    std::optional<Newcomer> heir;  // takes the place once this connection has ended
    bool worked = false;  // the hub has had a request of it
    bool served = false;  // an answer of it was written, or its request ended with the hub: served once
    bool greeted = false;     // its peer's first bytes have come
    bool handshaken = false;  // its TLS handshake is done
    bool more = false;        // its peer sent more than its handshake before the hub was done with that
    bool accepted = false;    // the signed-request layer accepted a caller of it
    bool unheard = false;     // it ended with what its peer sent waiting for the hub's threads
  };
  using Entries = std::map<std::uint64_t, Entry>;

  void set_turn(std::uint64_t id, Turn turn);
  bool keep(std::uint64_t id);
  void mark_known(std::uint64_t id, bool signed_in);
  enum class Step { Greeted, Handshaken, HandshakenWithMore, Unheard };
  void mark(std::uint64_t id, Step step);
  // With the lock held: `peer` counts as a till from now; whether the addresses kept across restarts changed.
  bool learnt(const std::string& peer, bool signed_in, std::chrono::steady_clock::time_point now);
  // With the lock held: what an ended connection's end says of its address.
  void judge(const Entry& entry) noexcept;
  // With the lock held: whether an accepted caller came from `peer` within KNOWN_FOR.
  bool known(const std::string& peer, std::chrono::steady_clock::time_point now) const;
  bool wasting(const std::string& peer, std::chrono::steady_clock::time_point now) const;
  Rank rank(const std::string& peer, std::chrono::steady_clock::time_point now) const;
  // With the lock held: one of `peer`'s connections ended by itself, with a request of it or without.
  void record(const std::string& peer, bool asked) noexcept;
  void release(std::uint64_t id);
  // With the lock held: the oldest of `peer`'s entries whose place is not given up yet and that is done with its
  // requests, or none.
  Entries::iterator oldest_answered(const std::string& peer);
  // With the lock held, at the total: where the total makes room for a newcomer from `peer`, or none; and
  // whether the newcomer ranks above the address whose place it takes, or is a till of the branch.
  struct Room {
    Entries::iterator at;
    bool ahead = false;
  };
  Room room_in_total(const std::string& peer);
  // The newcomer as the total sees it, and a place it may take.
  struct Asking;
  struct Candidate;
  Asking asking(const std::string& peer, std::chrono::steady_clock::time_point now) const;
  std::optional<Candidate> may_give(Entries::iterator at, const Asking& asking,
                                    std::chrono::steady_clock::time_point now) const;
  static bool gives_first(const Candidate& a, const Candidate& b);

  const std::size_t total_;
  const std::size_t per_peer_;
  mutable std::mutex mutex_;  // guards the members below
  Entries entries_;           // by admission, oldest first
  std::unordered_map<std::string, std::size_t> by_peer_;   // entries, until they end
  std::unordered_map<std::string, std::size_t> arriving_;  // heirs of another peer's places
  // The places each address holds: its entries not given up, and those given up to its newcomers.
  std::unordered_map<std::string, std::size_t> places_;
  std::unordered_map<std::string, Known> known_;
  // What each address's connections gave, the one that ended one longest ago first, and where each address's is.
  using Records = std::list<std::pair<std::string, Record>>;
  Records recorded_;
  std::unordered_map<std::string_view, Records::iterator> records_;
  std::size_t waiting_ = 0;
  std::uint64_t next_id_ = 1;
  std::function<void()> on_till_;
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
