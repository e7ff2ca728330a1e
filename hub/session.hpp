#pragma once
// Inside the hub server: one accepted connection as both protocols serve it, the set of those still open,
// and what all of them share.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hub/answer.hpp"
#include "hub/awaitable.hpp"
#include "hub/bulk_turns.hpp"
#include "hub/connections.hpp"
#include "hub/holds.hpp"
#include "hub/lanes.hpp"
#include "hub/request.hpp"
#include "hub/server_state.hpp"
#include "hub/ticket_signal.hpp"
#include "records/secure.hpp"

namespace server {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// How often a wait for connections to end looks again.
inline constexpr std::chrono::milliseconds DRAIN_STEP{10};
// How long a closing connection waits on its peer, to take what is still being written or the TLS close, and
// for each read of a body's unread rest; then its socket is closed.
inline constexpr std::chrono::seconds CLOSE_LIMIT{2};
// What a read into the session's buffer takes at once before a request's head is parsed.
inline constexpr std::size_t FIRST_READ = 4096;
// Requests whose signing the layer refuses (Answer::refused_caller) that one connection may send: the last of
// them ends the connection. A till whose clock or secret is off loses only connections whose requests fail.
inline constexpr std::size_t REFUSED_SIGNINGS = 4;

struct Session : std::enable_shared_from_this<Session> {
  // `lane`: the standing its strand's executor queues its work by.
  Session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, Strand strand,
          std::shared_ptr<LaneChoice> lane)
      : strand(strand), lane(std::move(lane)), deadline(strand), tls_context_(tls), plain_(std::move(socket)) {
    waiter.timer = std::make_shared<boost::asio::steady_timer>(strand);
    boost::system::error_code error;
    const auto remote = plain_.socket().remote_endpoint(error);
    if (!error) {
      peer = remote.address().to_string();
      counted_as = counted_address(remote.address());
    }
  }

  // On the strand: ends an idle connection now, a busy one after its answer. Unless `first_too`, a connection
  // that has not sent its first request yet is left to send it (its peer may prove a till meanwhile), and ends
  // once it is answered: its peer connected before the stop, and no next server can take the connection over.
  void finish(bool first_too = true) {
    finishing = true;
    if (!first_too && !asked) return;
    if (on_finish)
      on_finish();
    else if (idle)
      close();
  }
  // On the strand: closes the connection, waking a request that waits. What its peer sent and the hub has not taken
  // up yet waited for the hub's threads: its end says nothing of its peer.
  void cut() {
    if (unread()) slot.unheard();
    waiter.cut->store(true);
    close();
    waiter.timer->cancel();
    if (on_cut) on_cut();
  }
  // On the strand: closes the socket. What it still holds unsent goes with it, the connection reset: left to the
  // kernel, it would outlive the connection, counted by none, for as long as the peer takes to take it.
  void close();
  // What the socket holds that its peer has not taken (sent and not acknowledged, or not sent yet).
  std::size_t unsent();
  // Whether the peer has sent what the hub has not read, or read and not yet taken up (among which what the TLS
  // stream took off the socket and OpenSSL has not, its read's completion queued); part of a first record the hub
  // waits for the rest of is the peer's to finish.
  bool unread();
  // On the strand: waits until the peer has taken what the socket holds, or `until`.
  boost::asio::awaitable<void> taken(std::chrono::steady_clock::time_point until);
  // On the strand: ends the reads in progress, so that a body that is late is answered.
  void cancel_reads() {
    boost::system::error_code ignored;
    socket().cancel(ignored);
  }

  // A connection costs its TLS stream (Asio's record buffers, OpenSSL's object: some 70 KB before a byte is read)
  // only once it has its place: one waiting for its first bytes or for a place given up holds its socket alone.
  // On the strand, once: the TLS stream takes over the socket.
  void start_tls() { tls_.emplace(std::move(plain_), tls_context_); }
  bool tls_started() const { return tls_.has_value(); }
  // On the strand, after start_tls.
  Stream& stream() { return *tls_; }
  boost::asio::ip::tcp::socket& socket() { return lowest().socket(); }
  boost::beast::tcp_stream& lowest() { return tls_ ? boost::beast::get_lowest_layer(*tls_) : plain_; }

  // On the strand: the peer's turn, closed once `after` has passed. `answered`: done with its requests (every
  // answer written, waiting for the next request, or closing), so its peer's next connection may end it.
  void wait_for_peer(std::chrono::milliseconds after, bool answered = false) {
    if (answered)
      slot.idle();
    else
      slot.peer_turn();
    cut_after(after);
  }
  // On the strand: an answer is being written, or waits for the peer to take it; closed once `after` has passed.
  void answering(std::chrono::milliseconds after) {
    slot.writing();
    cut_after(after);
  }
  void cut_after(std::chrono::milliseconds after) {
    deadline.arm(after, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->cut();
    });
  }
  // On the strand: the peer's turn to send more of a body; late, the read fails instead of the connection.
  // `answered`: the answer has been written before the body's rest, which is read so that the close does not
  // reset the connection under it; done with its request, the connection may give up its place meanwhile.
  void wait_for_body(std::chrono::steady_clock::time_point until, bool answered = false) {
    if (answered)
      slot.idle();
    else
      slot.peer_turn();
    deadline.arm(until, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->cancel_reads();
    });
  }
  void hub_turn() {
    slot.hub_turn();
    deadline.disarm();
  }
  // For a request's exchange, called on the strand: its caller was accepted by the signed-request layer.
  std::function<void()> caller_accepted() {
    return [weak = weak_from_this()] {
      if (const auto session = weak.lock()) {
        session->lane->known = true;
        session->slot.caller_accepted();
      }
    };
  }

  Strand strand;
  // The standing its strand's work is taken up by.
  std::shared_ptr<LaneChoice> lane;
  boost::beast::flat_buffer buffer;
  Waiter waiter;
  std::optional<std::string> peer;
  std::string counted_as;  // the peer as every per-address rule counts it
  const std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  ConnectionSlot slot;
  Deadline deadline;
  bool idle = true;        // waiting for a request's head; strand only
  bool finishing = false;  // strand only
  bool asked = false;      // a request of the connection has been taken up; strand only
  bool latecomer = false;  // waits for its first bytes before it is ranked; strand only
  // While the hub waits for the rest of the peer's first record, looking at what came without taking it: the bytes
  // that make it whole. Strand only.
  std::size_t awaited = 0;
  // Set by an HTTP/2 connection, which has its own ways to finish and to wake its requests; strand only.
  std::function<void()> on_finish;
  std::function<void()> on_cut;

 private:
  boost::asio::ssl::context& tls_context_;
  boost::beast::tcp_stream plain_;  // until start_tls
  std::optional<Stream> tls_;
};

class Sessions {
 public:
  void add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    live_.insert(session);
  }
  void remove(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    live_.erase(session);
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return live_.empty();
  }
  // Whether a till's connection is among them.
  bool any_till() {
    std::lock_guard lock(mutex_);
    return std::any_of(live_.begin(), live_.end(),
                       [](const auto& session) { return session->lane->known.load(std::memory_order_relaxed); });
  }
  template <class F>
  void each_on_its_strand(F f) {
    std::lock_guard lock(mutex_);
    for (const auto& session : live_) boost::asio::post(session->strand, [session, f] { f(*session); });
  }

 private:
  std::mutex mutex_;  // guards live_
  std::set<std::shared_ptr<Session>> live_;
};

// A failure that may go on for a while (memory running out does): logged as it first happens, and again
// only once a minute has passed without it.
class RepeatedFailure {
 public:
  explicit RepeatedFailure(const char* what) : what_(what) {}
  void note(const std::exception_ptr& failure) noexcept;

 private:
  const char* const what_;
  std::atomic<std::int64_t> last_{0};  // steady clock, ms; 0 before the first
};

// What the server's connections share. Their store pool is the io_context's (store_pool).
struct Served {
  std::shared_ptr<HubServerState> state;
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<PeerHold> holds;
  std::shared_ptr<FreedMemory> freed;
  ConnectionLimits limits;
  std::function<void()> on_request;
  std::function<void()> on_request_head;
  std::function<void()> on_frame;
  std::shared_ptr<BulkTurns> bulk = std::make_shared<BulkTurns>();
  // The branch secret as the server read it at its start, for the till hellos of connections that come before
  // the signed-request layer's first read; set once before the first connection is accepted.
  mutable std::shared_ptr<const secure::Bytes> hello_secret{};
  std::shared_ptr<RepeatedFailure> failed_requests = std::make_shared<RepeatedFailure>("serving a request failed");
  std::shared_ptr<RepeatedFailure> failed_connections =
      std::make_shared<RepeatedFailure>("serving a connection failed");
};

// The router's answer to a request. One whose handling throws (memory running out) is answered 500
// "hub_error" with the failure's text, or when not even that can be built, abandoned.
boost::asio::awaitable<Answer> answer_request(const Served& served, Exchange& exchange);

// For co_spawn: a connection's or a request's coroutine that ends with an exception has it logged.
inline auto noting(std::shared_ptr<RepeatedFailure> failures) {
  return [failures = std::move(failures)](std::exception_ptr failure) {
    if (failure) failures->note(failure);
  };
}

}  // namespace server
