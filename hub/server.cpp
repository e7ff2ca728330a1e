#include "hub/server.hpp"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hub/announcement.hpp"
#include "hub/client_hello.hpp"
#include "hub/connections.hpp"
#include "hub/h2_connection.hpp"
#include "hub/handed_listener.hpp"
#include "hub/http1_connection.hpp"
#include "hub/known_tills.hpp"
#include "hub/peer_bytes.hpp"
#include "hub/lanes.hpp"
#include "hub/latecomers.hpp"
#include "hub/layer.hpp"
#include "hub/open_files.hpp"
#include "hub/router.hpp"
#include "hub/session.hpp"
#include "hub_link/lan_secret.hpp"
#include "hub_link/link_store.hpp"
#include "hub_link/till_hello.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::chrono::seconds DRAIN_LIMIT{5};
// At the stop, how long strangers' connections may still end by themselves while tills' are served.
constexpr std::chrono::milliseconds STOP_GRACE{750};
// After the drain's cut, how long the connections may take to end before the server returns without them.
constexpr std::chrono::seconds CUT_LIMIT{1};
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
constexpr std::chrono::seconds TRIM_CHECK{2};
// What the kernel may take past a full send buffer: one write, into a segment of the largest size it builds.
constexpr std::size_t PAST_FULL = std::size_t{64} << 10;
// A socket's buffers whatever the total: smaller ones slow even a peer that takes everything at once, larger
// ones near the kernel's own limit.
constexpr std::size_t BUFFER_LEAST = std::size_t{16} << 10;
constexpr std::size_t BUFFER_MOST = std::size_t{1} << 20;
// What is looked at of a peer's first bytes for its ClientHello: more than any till's.
constexpr std::size_t HELLO_LOOK = 4096;

// "h2" first, then "http/1.1"; the first bytes of the connection decide which is spoken.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
  static const unsigned char ours[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, ours, sizeof ours, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::size_t private_key_blocks(std::string_view pem) {
  std::size_t count = 0;
  for (auto at = pem.find("-----BEGIN "); at != std::string_view::npos; at = pem.find("-----BEGIN ", at + 1)) {
    const auto end = pem.find("-----", at + 11);
    if (end != std::string_view::npos && pem.substr(at, end - at).ends_with("PRIVATE KEY")) ++count;
  }
  return count;
}

std::expected<std::shared_ptr<ssl::context>, std::string> tls_context(const TlsIdentity& identity) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return std::unexpected(std::string("the TLS versions could not be set"));
  // The key exchange on the cheapest groups alone, whatever the system's defaults put first: a peer offering only
  // a costlier one (P-384 costs about twenty times X25519) cannot make each handshake cost the hub that much.
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256") != 1)
    return std::unexpected(std::string("the TLS key exchange groups could not be set"));
  if (private_key_blocks(std::string_view(identity.key_pem.data(), identity.key_pem.size())) != 1)
    return std::unexpected(std::string("private key format not supported"));
  error_code error;
  context->use_certificate_chain(asio::buffer(identity.certificate_pem), error);
  if (error) return std::unexpected(error.message());
  context->use_private_key(asio::buffer(identity.key_pem.data(), identity.key_pem.size()), ssl::context::pem, error);
  if (error) return std::unexpected(error.message());
  SSL_CTX_set_alpn_select_cb(native, select_protocol, nullptr);
  // A connection holds OpenSSL's record buffers (some 34 KB) only while a record is under way: most wait for their
  // peers between records.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  return context;
}

// On the strand, after the handshake: reads until the first bytes tell the HTTP/2 preface from anything else.
asio::awaitable<bool> starts_http2(Session& session, error_code& error) {
  while (!error) {
    const auto data = session.buffer.data();
    const std::string_view got(static_cast<const char*>(data.data()), data.size());
    const std::size_t n = std::min(got.size(), H2_PREFACE.size());
    if (got.substr(0, n) != H2_PREFACE.substr(0, n)) co_return false;
    if (n == H2_PREFACE.size()) co_return true;
    const std::size_t read = co_await session.stream().async_read_some(
        session.buffer.prepare(FIRST_READ), asio::redirect_error(asio::use_awaitable, error));
    session.buffer.commit(read);
  }
  co_return false;
}

// What the peer's first bytes, looked at without taking them, say of it: nothing yet, the start of a handshake
// record not whole yet, a stranger, or a till of the branch (a till hello made for its address in its ClientHello).
// Costs a look at the socket, and two HMACs only for a ClientHello that bears the extension.
enum class Heard { Nothing, Part, Stranger, Till };

struct Hearing {
  Heard heard;
  std::size_t got = 0;     // the bytes looked at
  std::size_t wanted = 0;  // Part: those that make the record whole, up to HELLO_LOOK
};

Hearing hear_hello(Session& session, const Served& served) {
  std::array<std::uint8_t, HELLO_LOOK> first;
  const ssize_t got = ::recv(session.socket().native_handle(), first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) return {errno == EAGAIN || errno == EWOULDBLOCK ? Heard::Nothing : Heard::Stranger};
  const std::span<const std::uint8_t> bytes(first.data(), static_cast<std::size_t>(got));
  if (const auto length = handshake_record_length(bytes); length && bytes.size() < std::min(*length, HELLO_LOOK))
    return {Heard::Part, bytes.size(), std::min(*length, HELLO_LOOK)};
  const auto hello = client_hello_extension(bytes, hub_link::TILL_HELLO_EXTENSION);
  if (!hello || !session.peer) return {Heard::Stranger, bytes.size()};
  // The secret the layer read last, else the one read at the start.
  const Facts facts = served.state->lookups->last();
  const secure::Bytes* secret = facts && facts->secret ? &*facts->secret : served.hello_secret.get();
  if (secret == nullptr) return {Heard::Stranger, bytes.size()};
  return {hub_link::check_till_hello(*secret, *session.peer, *hello, served.state->now_ms()) ? Heard::Till
                                                                                            : Heard::Stranger,
          bytes.size()};
}

// The socket counts as readable once it holds `bytes`, or its peer closed it or failed.
void readable_from(Session& session, std::size_t bytes) {
  const int least = static_cast<int>(bytes);
  ::setsockopt(session.socket().native_handle(), SOL_SOCKET, SO_RCVLOWAT, &least, sizeof least);
}

// On the strand, the socket readable: what the peer's first bytes say once its first record is whole (or HELLO_LOOK
// of it has come). While they are the start of a handshake record not whole yet, the hub waits for more without
// taking them, on the socket alone (no TLS yet), until they make the record, the peer closes, or the wait is
// cancelled by the connection's deadline (`error`): the peer holds its place no longer than it would in the
// handshake, and what it holds of its record waits for it, not for the hub's threads (Session::awaited).
asio::awaitable<Heard> hear_whole_hello(Session& session, const Served& served, error_code& error) {
  std::size_t before = 0;
  for (;;) {
    const Hearing hearing = hear_hello(session, served);
    if (hearing.heard != Heard::Part) co_return hearing.heard;
    // Readable with no more than before: the peer closed having sent part of its record, or the wake was for bytes
    // already looked at (their readiness taken up after this wait began, or the kernel's below the low mark while
    // the receive window is small); then the wait goes on until more comes.
    if (hearing.got <= before && peer_ended(session.socket().native_handle())) co_return Heard::Stranger;
    before = hearing.got;
    session.awaited = hearing.wanted;
    readable_from(session, hearing.wanted);
    co_await session.socket().async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    session.awaited = 0;
    if (!session.socket().is_open()) co_return Heard::Stranger;
    readable_from(session, 1);
    if (error) co_return Heard::Stranger;
  }
}

// Whether the peer, its socket readable, closed it without sending a byte: a storm of silent peers that leave
// at once would otherwise have the hub set up TLS for each.
bool closed_silent(Session& session) {
  std::uint8_t first = 0;
  return ::recv(session.socket().native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// However the connection ends, even by an exception (memory running out), it closes its socket and leaves the
// sessions. Its place goes back with the session, once the last of its coroutines (an HTTP/2 answer still with
// the store) has let go of it.
struct ConnectionEnd {
  std::shared_ptr<Session> session;
  std::shared_ptr<const Served> served;
  ~ConnectionEnd() {
    session->deadline.disarm();
    session->close();
    served->sessions->remove(session);
    served->freed->connection_ended();
  }
};

// `accepted`: when the connection was accepted, from which its handshake's time runs, also while it waited for
// its place.
asio::awaitable<void> serve_connection(std::shared_ptr<Session> session, std::shared_ptr<const Served> served,
                                       std::chrono::steady_clock::time_point accepted) {
  const ConnectionEnd end{session, served};
  try {
    const ConnectionLimits& limits = served->limits;
    error_code error;
    session->wait_for_peer(std::chrono::duration_cast<std::chrono::milliseconds>(
        accepted + limits.handshake - std::chrono::steady_clock::now()));
    // The registry tells a peer that has sent nothing from one whose handshake waits for the threads.
    co_await session->socket().async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    // Its peer sent nothing, or closed without a byte: nothing of TLS was spent on it.
    if (error || closed_silent(*session)) co_return;
    session->slot.greeted();
    // A till hello that came after the connection was admitted: the till's handshake goes first.
    if (!session->lane->known) {
      const Heard heard = co_await hear_whole_hello(*session, *served, error);
      if (error) co_return;
      if (heard == Heard::Till) {
        session->slot.vouched();
        session->lane->known = true;
      }
    }
    session->start_tls();
    session->lane->handshaking = true;
    co_await session->stream().async_handshake(ssl::stream_base::server,
                                               asio::redirect_error(asio::use_awaitable, error));
    session->lane->handshaking = false;
    if (!error) {
      error_code ignored;
      session->slot.handshake_done(SSL_pending(session->stream().native_handle()) > 0 ||
                                   session->socket().available(ignored) > 0);
      session->wait_for_peer(limits.head);
    }
    if (!error && co_await starts_http2(*session, error))
      co_await serve_http2(session, served);
    else
      co_await serve_http11(session, served, error);
  } catch (...) {
    served->failed_connections->note(std::current_exception());
  }
}

// An accepted connection until it starts in its place; it leaves the sessions if it never does.
class Waiting {
 public:
  Waiting(std::shared_ptr<Session> session, std::shared_ptr<const Served> served)
      : session_(std::move(session)), served_(std::move(served)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (session_) served_->sessions->remove(session_);
  }

  void start(ConnectionSlot slot, std::chrono::steady_clock::time_point accepted) noexcept {
    if (!session_) return;
    try {
      session_->slot = std::move(slot);
      asio::co_spawn(session_->strand, serve_connection(session_, served_, accepted),
                     noting(served_->failed_connections));
      session_.reset();
    } catch (...) {
      // Not even its coroutine could be set up (memory ran out): its place is given back, and it is dropped.
      served_->failed_connections->note(std::current_exception());
      session_->slot.release();
    }
  }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<const Served> served_;
};

// Whether the accept loop still runs; false once it has ended, however it ended.
struct Accepting {
  std::atomic<bool> running{true};
};

// What one turn of the accept loop takes at most, so that a flood of connections leaves the others' work its
// turn too.
constexpr int ACCEPT_TURN = 64;

// An accept that failed for its own connection alone (reset while it waited, or a network error the kernel
// passes on from it, as accept(2) lists them): gone from the queue, nothing to wait for before the next.
bool failed_alone(const error_code& error) {
  switch (error.value()) {
    case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return error.category() == boost::system::system_category();
    default:
      return false;
  }
}

// On the connection's strand: once its first record has come (or the wait for it has passed, the latecomers need its
// room, or the stop came), the connection is ranked, a till hello made for its address ranking it with the tills.
asio::awaitable<void> admit_once_heard(std::shared_ptr<Session> session, std::shared_ptr<const Served> served,
                                       std::shared_ptr<ConnectionRegistry> registry,
                                       std::shared_ptr<Latecomers> latecomers, std::function<void()> admit) {
  session->latecomer = true;
  error_code error;
  session->deadline.arm(served->limits.first_bytes, [weak = std::weak_ptr<Session>(session)] {
    if (const auto waiting = weak.lock()) waiting->cancel_reads();
  });
  co_await session->socket().async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
  // Part of a ClientHello: the rest within the same wait.
  const Heard heard =
      error ? hear_hello(*session, *served).heard : co_await hear_whole_hello(*session, *served, error);
  session->deadline.disarm();
  session->latecomer = false;
  latecomers->left(session.get());
  if (heard == Heard::Till) {
    registry->vouch(session->counted_as);
    session->lane->known = true;
  }
  admit();
}

// On the strand, for a connection whose place was given up while it counted as a stranger's: whether it has
// proved a till of the branch's since, or what it sent and the hub had not looked at yet was a till hello made for
// its address, which then ranks it with the tills.
bool proved_till(Session& session, const Served& served) {
  if (session.lane->known.load(std::memory_order_relaxed)) return true;
  if (session.tls_started() || hear_hello(session, served).heard != Heard::Till) return false;
  session.slot.vouched();
  session.lane->known = true;
  return true;
}

// On the strand: a connection whose place was given up while it counted as a stranger's ends, unless it proves a
// till's. One whose first bytes have not come yet has what is left of the wait for them, its newcomer
// waiting meanwhile: a till's ClientHello is a moment behind its connection.
asio::awaitable<void> give_up_place(std::shared_ptr<Session> session, std::shared_ptr<const Served> served) {
  const auto until = session->accepted + served->limits.first_bytes;
  error_code error;
  if (!session->tls_started() && session->socket().available(error) == 0 && !error &&
      std::chrono::steady_clock::now() < until) {
    asio::steady_timer late(session->strand, until);
    late.async_wait([weak = std::weak_ptr<Session>(session)](const error_code& expired) {
      if (const auto waiting = weak.lock(); waiting && !expired) waiting->cancel_reads();
    });
    co_await session->socket().async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    late.cancel();
  }
  if (proved_till(*session, *served) && session->slot.keep()) co_return;
  session->cut();
}

// Sets up an accepted connection and hands it to the registry, which starts it, makes room for it or refuses it.
void admit_connection(tcp::socket socket, const Strand& strand, std::shared_ptr<LaneChoice> lane, ssl::context& tls,
                      const std::shared_ptr<const Served>& served, const std::shared_ptr<ConnectionRegistry>& registry,
                      const std::shared_ptr<Latecomers>& latecomers) {
  // An answer leaves in several TLS records; without this its tail would wait for the client's delayed ACK.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(std::move(socket), tls, strand, std::move(lane));
  // A till hello in what the peer has sent already ranks it with the tills before it is admitted.
  const Heard heard = session->lane->known ? Heard::Nothing : hear_hello(*session, *served).heard;
  if (heard == Heard::Till) registry->vouch(session->counted_as);
  // A till of the branch's new connection takes its lane from the start, handshake included; the handshake of an
  // address whose connections end without a request waits behind every other's.
  session->lane->known = registry->known(session->counted_as);
  session->lane->wasting = registry->wasting(session->counted_as);
  // Its address became a till of the branch after it was admitted: from then on it goes first as a till's does.
  auto hasten = [strand, weak = std::weak_ptr<Session>(session)] {
    if (const auto hastened = weak.lock()) lanes_of(strand.get_inner_executor()).hasten(hastened->lane);
  };
  auto close = [strand, weak = std::weak_ptr<Session>(session), hasten, served](Closing how) {
    // Its place goes to a newcomer that ranks above it, whose connection starts once this one has ended: its
    // ending waits behind no other peer's work.
    if (how == Closing::CutAhead) hasten();
    const auto given_up = weak.lock();
    const bool till = given_up && given_up->lane->known.load(std::memory_order_relaxed);
    asio::post(strand, [weak, how, till, served] {
      const auto evicted = weak.lock();
      if (!evicted) return;
      if (how == Closing::Finish) return evicted->finish();
      if (till) return evicted->cut();
      try {
        asio::co_spawn(evicted->strand, give_up_place(evicted, served), noting(served->failed_connections));
      } catch (...) {
        evicted->cut();
      }
    });
  };
  // Among the sessions from now, so that the stop reaches one waiting for its place; out of them when it is
  // refused or dropped without starting, and its socket closes with it.
  auto waiting = std::make_shared<Waiting>(session, served);
  served->sessions->add(session);
  auto start = [waiting, accepted = std::chrono::steady_clock::now()](ConnectionSlot slot) noexcept {
    waiting->start(std::move(slot), accepted);
  };
  auto admit = [registry, peer = session->counted_as, start = std::move(start), close = std::move(close),
                hasten = std::move(hasten)]() mutable {
    registry->admit(peer, std::move(start), std::move(close), std::move(hasten));
  };
  // At the total, a stranger that has sent nothing yet, or part of its first record, is ranked once it has sent
  // that: a till's ClientHello may be on its way. So many wait at most; past them the one that has waited longest
  // is ranked at once.
  const auto tell = [strand, weak = std::weak_ptr<Session>(session)]() noexcept {
    try {
      asio::post(strand, [weak] {
        if (const auto told = weak.lock(); told && told->latecomer) told->cancel_reads();
      });
    } catch (...) {
      // Memory ran out: it is ranked once its wait has passed.
    }
  };
  if ((heard == Heard::Nothing || heard == Heard::Part) && !session->lane->known && registry->full() &&
      latecomers->wait(session, tell)) {
    try {
      asio::co_spawn(strand, admit_once_heard(session, served, registry, latecomers, std::move(admit)),
                     noting(served->failed_connections));
    } catch (...) {
      latecomers->left(session.get());
      throw;
    }
    return;
  }
  admit();
}

// Accepts until the acceptor is closed. Each turn waits for one connection, then takes every one already
// waiting, up to ACCEPT_TURN: the turn comes once per pass over the connections' work, and a newcomer must
// not wait a pass for each connection queued before it. A failed accept, or one whose connection could not be
// set up (memory ran out), ends the turn and is retried after ACCEPT_PAUSE; the failure is logged once while it
// repeats. Each connection gets a strand of its own on `connections`, the server's executor, whose `workers`
// threads take up its work in the order of the connections' lanes: a strand made from the accept loop's would
// run every connection's work one handler at a time on the accept strand.
asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ssl::context> tls,
                                         std::shared_ptr<const Served> served,
                                         std::shared_ptr<ConnectionRegistry> registry,
                                         std::function<void()> on_accepted, std::shared_ptr<Accepting> accepting,
                                         asio::any_io_executor connections, std::size_t workers,
                                         std::shared_ptr<Latecomers> latecomers) {
  struct Ended {
    Accepting& accepting;
    ~Ended() { accepting.running = false; }
  } ended{*accepting};
  asio::steady_timer pause(co_await asio::this_coro::executor);
  bool failing = false;
  int taken = 0;  // in this turn
  while (acceptor->is_open()) {
    std::string failure;
    try {
      auto lane = std::make_shared<LaneChoice>();
      Strand strand = asio::make_strand(lane_executor(connections, workers, lane));
      error_code error;
      // The acceptor does not block: past a turn's first, an accept takes a connection only if one waits.
      tcp::socket socket(strand);
      if (taken == 0)
        socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, error));
      else
        socket = acceptor->accept(strand, error);
      // An accept may complete as the stop closes the acceptor: its peer connected before the stop, and the
      // connection is served as any other then open; no next server could take it.
      if (!acceptor->is_open() && (error || !socket.is_open())) break;
      taken = taken + 1 < ACCEPT_TURN ? taken + 1 : 0;
      if (error == asio::error::would_block || error == asio::error::try_again) {
        taken = 0;
        continue;
      }
      if (failed_alone(error)) continue;
      if (error) {
        failure = error.message();
      } else {
        if (on_accepted) on_accepted();
        admit_connection(std::move(socket), strand, std::move(lane), *tls, served, registry, latecomers);
        failing = false;
        continue;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    taken = 0;
    if (!failing) {
      try {
        SPDLOG_WARN("accepting a connection failed; retrying every 50 ms error={}", failure);
      } catch (...) {
      }
    }
    failing = true;
    try {
      pause.expires_after(ACCEPT_PAUSE);
      error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    } catch (...) {
      // Not even the pause could be set up: wait on this thread.
      std::this_thread::sleep_for(ACCEPT_PAUSE);
    }
  }
}

// While the server accepts: now and then, off the connections' threads, what the allocator keeps of the memory
// that requests and connections gave back goes back to the system.
asio::awaitable<void> give_back_freed_memory(std::shared_ptr<const Served> served, BlockingPool& pool,
                                             std::shared_ptr<Accepting> accepting) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  error_code ignored;
  while (accepting->running) {
    timer.expires_after(TRIM_CHECK);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (served->freed->worth_trimming()) pool.post([] { FreedMemory::trim(); });
  }
}

// Writes the tills the registry knows to the hub's folder, on the store pool, once for any number of changes that
// come while a write waits; a failed write is logged, and tried again at the next change.
class TillsSaver : public std::enable_shared_from_this<TillsSaver> {
 public:
  TillsSaver(const std::shared_ptr<ConnectionRegistry>& registry, std::filesystem::path file, WallClock clock)
      : registry_(registry), file_(std::move(file)), clock_(std::move(clock)) {}

  void changed(BlockingPool& pool) noexcept {
    if (queued_.exchange(true)) return;
    try {
      pool.post([self = shared_from_this()] { self->save(); });
    } catch (...) {
      queued_ = false;  // memory ran out: the next change tries again
    }
  }

 private:
  void save() {
    // One write at a time: two would share the temporary file.
    std::lock_guard lock(writing_);
    queued_ = false;
    const auto registry = registry_.lock();
    if (!registry) return;
    if (!write_known_tills(file_, registry->tills(clock_())))
      SPDLOG_WARN("the hub's tills could not be kept in its folder file={}", file_.string());
  }

  std::weak_ptr<ConnectionRegistry> registry_;
  const std::filesystem::path file_;
  const WallClock clock_;
  std::atomic<bool> queued_{false};
  std::mutex writing_;
};

template <class Done>
asio::awaitable<bool> wait_until(Done done, std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer step(co_await asio::this_coro::executor);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    step.expires_after(DRAIN_STEP);
    co_await step.async_wait(asio::use_awaitable);
  }
  co_return true;
}

std::expected<tcp::acceptor, ServerError> listen(asio::any_io_executor executor, const HubServerConfig& config) {
  error_code error;
  const auto address = asio::ip::make_address(config.bind_address, error);
  if (error) return std::unexpected(ServerError::network(error.message()));
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(address, config.port);
  bool handed = false;
  if (config.handed_listener) {
    if (auto unfit = unfit_listener(*config.handed_listener, config.bind_address, config.port)) {
      SPDLOG_WARN("the handed listening socket is not taken, the hub binds its own reason={}", *unfit);
    } else {
      acceptor.assign(endpoint.protocol(), *config.handed_listener, error);
      handed = !error;
      if (handed) SPDLOG_INFO("the hub takes the handed listening socket descriptor={}", *config.handed_listener);
    }
  }
  if (!handed) acceptor.open(endpoint.protocol(), error);
  if (!handed && !error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  // Every accepted socket takes the listener's buffers, fixed from its first segment: grown by the kernel, a
  // peer that takes nothing would leave megabytes in each.
  const SocketBuffers buffers = socket_buffers(config.connections);
  if (!error) acceptor.set_option(asio::socket_base::send_buffer_size(buffers.send), error);
  if (!error) acceptor.set_option(asio::socket_base::receive_buffer_size(buffers.receive), error);
  if (!handed && !error) acceptor.bind(endpoint, error);
  if (!handed && !error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Accepts past a turn's first return at once when nothing waits; a connection reset while it waited is
  // reported, not waited past with the thread blocked.
  if (!error) acceptor.non_blocking(true, error);
  if (!error) acceptor.set_option(asio::socket_base::enable_connection_aborted(true), error);
  if (error) return std::unexpected(ServerError::network(error.message()));
  return acceptor;
}

}  // namespace

std::size_t peer_hold_limit(const ConnectionLimits& limits) {
  return std::min(limits.per_peer * (BODY_LIMIT + H2_HEADER_LIST), limits.held / 4);
}

SocketBuffers socket_buffers(const ConnectionLimits& limits) {
  const std::size_t share = limits.unsent / std::max<std::size_t>(limits.total, 1);
  const auto asked = [](std::size_t bytes) {
    return static_cast<int>(std::clamp(bytes / 2, BUFFER_LEAST, BUFFER_MOST));
  };
  return {.send = asked(share - std::min(share, PAST_FULL)), .receive = asked(share)};
}

std::size_t socket_unsent_bound(const ConnectionLimits& limits) {
  return 2 * static_cast<std::size_t>(socket_buffers(limits).send) + PAST_FULL;
}

asio::awaitable<std::expected<void, ServerError>> serve(HubServerConfig config, std::shared_ptr<till::Till> till,
                                                        StopReceiver stop) {
  // The io_context's: a connection still ending when the server returns may yet hand it a step.
  BlockingPool* const pool =
      &store_pool(co_await asio::this_coro::executor, config.store_threads, config.on_store_step);

  auto setup = [till] { return tls_setup(*till); };
  auto identity = co_await pool->run(std::move(setup));
  if (!identity) co_return std::unexpected(ServerError::certificate(identity.error().text));
  if (!*identity) co_return std::unexpected(std::move(identity->error()));
  auto read = [till] { return hub_link::tenant_identity(*till); };
  auto hub = co_await pool->run(std::move(read));
  if (!hub) co_return std::unexpected(ServerError::certificate(hub.error().text));
  if (!*hub) co_return std::unexpected(ServerError::from_core(std::move(hub->error())));
  auto configure = [&identity] { return tls_context(**identity); };
  auto tls = co_await pool->run(std::move(configure));
  if (!tls) co_return std::unexpected(ServerError::certificate(tls.error().text));
  if (!*tls) co_return std::unexpected(ServerError::certificate(std::move(tls->error())));
  const std::string fingerprint = (*identity)->fingerprint;
  identity->value().key_pem.clear();

  auto state = std::make_shared<HubServerState>(till, config.etims, config.process, (*hub)->app_version, *pool,
                                                config.clock);

  // Before binding, as configured, so that a failure to bind follows the address and port it was for.
  SPDLOG_INFO("hub listening bind={}:{} fingerprint={}", config.bind_address, config.port, fingerprint);
  // Bound before it is announced, so that the announcement carries the port tills can reach.
  auto executor = co_await asio::this_coro::executor;
  Strand accept_strand = asio::make_strand(executor);
  auto listened = listen(accept_strand, config);
  if (!listened) co_return std::unexpected(std::move(listened.error()));
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(*listened));
  const std::uint16_t port = acceptor->local_endpoint().port();

  std::optional<discovery::Advertisement> advertisement;
  if (config.announce) {
    auto made = discovery::advertise(**hub, port, fingerprint, config.mdns);
    if (made)
      advertisement.emplace(std::move(*made));
    else
      SPDLOG_WARN("mdns advertising failed; tills must use the hub address by hand error={}", made.error());
  }

  const ConnectionLimits limits = config.connections;
  const std::uint64_t open_files = open_files_limit();
  const std::size_t connections = connection_budget(limits.total, open_files);
  // Latecomers waiting for their first bytes hold a descriptor each and a few KB (no TLS yet): a quarter of the
  // total not told to stop waiting (a till's ClientHello comes a moment after its connection, so few need to wait
  // at once), within what the descriptor limit leaves for as many as may wait, those told included.
  const std::uint64_t kept = DESCRIPTORS_KEPT + connections;
  const std::uint64_t spare = open_files > kept ? open_files - kept : 0;
  auto latecomers = std::make_shared<Latecomers>(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::size_t>(connections / 4, 1), spare / Latecomers::bound(1))));
  auto sessions = std::make_shared<Sessions>();
  // Each connection may be from an address of its own: so many floors.
  auto holds = std::make_shared<PeerHold>(peer_hold_limit(limits), limits.held, connections);
  auto served = std::make_shared<const Served>(Served{.state = state,
                                                      .sessions = sessions,
                                                      .holds = holds,
                                                      .freed = std::make_shared<FreedMemory>(holds),
                                                      .limits = limits,
                                                      .on_request = std::move(config.on_request),
                                                      .on_request_head = std::move(config.on_request_head),
                                                      .on_frame = std::move(config.on_frame)});
  auto registry = std::make_shared<ConnectionRegistry>(connections, limits.per_peer);
  // What the hub knew of its tills when it last ran, and the branch secret their till hellos are checked with
  // until the signed-request layer has read it.
  const auto tills_file =
      till->config.data_dir.empty() ? std::filesystem::path() : known_tills_file(till->config.data_dir);
  auto recall = [till, tills_file] {
    std::shared_ptr<const secure::Bytes> secret;
    if (auto device = till->opened())
      if (auto read = hub_link::lan_secret(**device); read && *read)
        secret = std::make_shared<const secure::Bytes>(std::move(**read));
    return std::pair{tills_file.empty() ? std::vector<ConnectionRegistry::Till>{} : read_known_tills(tills_file),
                     std::move(secret)};
  };
  if (auto recalled = co_await pool->run(std::move(recall))) {
    registry->learn(std::move(recalled->first), state->now_ms());
    served->hello_secret = std::move(recalled->second);
  }
  if (!tills_file.empty())
    registry->on_till([saver = std::make_shared<TillsSaver>(registry, tills_file, state->clock), pool] {
      saver->changed(*pool);
    });
  if (config.on_registry) config.on_registry(registry);
  if (config.on_listening) config.on_listening(port);
  auto accepting = std::make_shared<Accepting>();
  asio::co_spawn(accept_strand,
                 accept_connections(acceptor, **tls, served, registry, std::move(config.on_accepted), accepting,
                                    executor, config.workers ? config.workers : std::thread::hardware_concurrency(),
                                    std::move(latecomers)),
                 asio::detached);
  asio::co_spawn(executor, give_back_freed_memory(served, *pool, accepting), asio::detached);

  while (!stop.value() && !stop.closed()) co_await stop.changed();

  // Drain: no new connections, idle ones closed, busy ones closed after their answer. A till's connection that has
  // not sent its first request yet is left to send it, and closed once answered; a stranger's still open once the
  // tills' have ended (or a moment has passed) is cut: the next server, which the listener may be handed to with its
  // backlog, waits for this one to end. Cut after 5 s, and what has not ended a moment after the cut is left to the
  // runtime's end.
  asio::post(accept_strand, [acceptor] {
    error_code ignored;
    acceptor->close(ignored);
  });
  const auto drain_end = std::chrono::steady_clock::now() + DRAIN_LIMIT;
  co_await wait_until([&] { return !accepting->running; }, drain_end);
  sessions->each_on_its_strand([](Session& session) { session.finish(false); });
  co_await wait_until([&] { return !sessions->any_till(); },
                      std::min(drain_end, std::chrono::steady_clock::now() + STOP_GRACE));
  sessions->each_on_its_strand([](Session& session) {
    if (!session.lane->known.load(std::memory_order_relaxed)) session.cut();
  });
  if (!co_await wait_until([&] { return sessions->empty(); }, drain_end)) {
    sessions->each_on_its_strand([](Session& session) { session.cut(); });
    co_await wait_until([&] { return sessions->empty() && !accepting->running; },
                        std::chrono::steady_clock::now() + CUT_LIMIT);
  }
  advertisement.reset();
  co_return std::expected<void, ServerError>{};
}

}  // namespace server
