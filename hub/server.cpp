#include "hub/server.hpp"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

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
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "hub/announcement.hpp"
#include "hub/connections.hpp"
#include "hub/open_files.hpp"
#include "hub/router.hpp"
#include "hub_link/link_store.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::any_io_executor>;
using Stream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::chrono::seconds CLOSE_LIMIT{2};
constexpr std::chrono::seconds DRAIN_LIMIT{5};
constexpr std::size_t FIRST_READ = 4096;
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
constexpr std::chrono::milliseconds DRAIN_STEP{10};

// Only HTTP/1.1 is spoken: Beast has no HTTP/2, so "h2" is never selected even when a client offers it.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned int offered_length, void*) {
  static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, http11, sizeof http11, offered, offered_length) !=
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
  if (private_key_blocks(std::string_view(identity.key_pem.data(), identity.key_pem.size())) != 1)
    return std::unexpected(std::string("private key format not supported"));
  error_code error;
  context->use_certificate_chain(asio::buffer(identity.certificate_pem), error);
  if (error) return std::unexpected(error.message());
  context->use_private_key(asio::buffer(identity.key_pem.data(), identity.key_pem.size()), ssl::context::pem, error);
  if (error) return std::unexpected(error.message());
  SSL_CTX_set_alpn_select_cb(native, select_http11, nullptr);
  return context;
}

struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, ssl::context& tls, Strand strand)
      : strand(strand), stream(beast::tcp_stream(std::move(socket)), tls), deadline(strand) {
    waiter.timer = std::make_shared<asio::steady_timer>(strand);
    error_code error;
    const auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(error);
    if (!error) peer = remote.address().to_string();
  }

  // On the strand: ends an idle connection now, a busy one after its answer.
  void finish() {
    finishing = true;
    if (idle) beast::get_lowest_layer(stream).close();
  }
  // On the strand: closes the connection, waking a request that waits.
  void cut() {
    waiter.cut->store(true);
    beast::get_lowest_layer(stream).close();
    waiter.timer->cancel();
  }
  // On the strand: ends the reads in progress, so that a body that is late is answered.
  void cancel_reads() {
    error_code ignored;
    beast::get_lowest_layer(stream).socket().cancel(ignored);
  }

  // On the strand: the peer's turn, closed once `after` has passed.
  void wait_for_peer(std::chrono::milliseconds after, bool between_requests = false) {
    if (between_requests)
      slot.idle();
    else
      slot.peer_turn();
    deadline.arm(after, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->cut();
    });
  }
  // On the strand: the peer's turn to send more of a body; late, the read fails instead of the connection.
  void wait_for_body(std::chrono::steady_clock::time_point until) {
    slot.peer_turn();
    deadline.arm(until, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->cancel_reads();
    });
  }
  void hub_turn() {
    slot.hub_turn();
    deadline.disarm();
  }

  Strand strand;
  Stream stream;
  beast::flat_buffer buffer;
  Waiter waiter;
  std::optional<std::string> peer;
  ConnectionSlot slot;
  Deadline deadline;
  bool idle = true;        // waiting for a request's head; strand only
  bool finishing = false;  // strand only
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
  template <class F>
  void each_on_its_strand(F f) {
    std::lock_guard lock(mutex_);
    for (const auto& session : live_) asio::post(session->strand, [session, f] { f(*session); });
  }

 private:
  std::mutex mutex_;  // guards live_
  std::set<std::shared_ptr<Session>> live_;
};

// One request read from a connection; its body only when the layer asks.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Session& session, http::request_parser<http::empty_body>& head, const ConnectionLimits& limits)
      : session_(session), head_(head), limits_(limits) {
    const auto& message = head.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.peer_address = session.peer;
    waiter = session.waiter;
    keep_alive_ = message.keep_alive();
    if (head.is_done()) body_read_ = true;
  }

  asio::awaitable<bool> read_body(std::size_t limit) override {
    if (body_read_ || body_failed_) co_return body_read_;
    body_failed_ = true;
    const auto length = head_.content_length();
    if (length && *length > limit) co_return false;
    error_code error;
    if (beast::iequals(head_.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      session_.wait_for_peer(limits_.answer);
      co_await http::async_write(session_.stream, go_on, asio::redirect_error(asio::use_awaitable, error));
      session_.hub_turn();
      if (error) co_return false;
    }
    http::request_parser<http::string_body> body(std::move(head_));
    body.body_limit(limit);
    const auto until = std::chrono::steady_clock::now() + limits_.body;
    while (!error && !body.is_done()) {
      session_.wait_for_body(std::min(until, std::chrono::steady_clock::now() + limits_.body_read));
      co_await http::async_read_some(session_.stream, session_.buffer, body,
                                     asio::redirect_error(asio::use_awaitable, error));
    }
    session_.hub_turn();
    if (error) co_return false;
    request.body = std::move(body.get().body());
    body_read_ = true;
    body_failed_ = false;
    co_return true;
  }
  bool body_read() const override { return body_read_; }
  bool keep_alive() const { return keep_alive_; }

 private:
  Session& session_;
  http::request_parser<http::empty_body>& head_;
  const ConnectionLimits& limits_;
  bool keep_alive_ = false;
  bool body_read_ = false;
  bool body_failed_ = false;
};

http::response<http::string_body> to_response(Answer answer, bool head_request, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(answer.status);
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  const std::size_t length = answer.body.size();
  // A HEAD answer keeps the status and the length of what GET would send, without the body.
  if (!head_request) response.body() = std::move(answer.body);
  response.content_length(length);
  response.keep_alive(keep_alive);
  return response;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Session> session, std::shared_ptr<HubServerState> state,
                                       std::shared_ptr<Sessions> sessions, ConnectionLimits limits) {
  auto& stream = session->stream;
  auto& lowest = beast::get_lowest_layer(stream);
  error_code error;
  session->wait_for_peer(limits.handshake);
  co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, error));
  bool first = true;
  while (!error && !session->finishing) {
    session->idle = true;
    // A kept-alive connection may wait longer for its next request to begin than a request's head may take.
    if (!first && session->buffer.size() == 0) {
      session->wait_for_peer(limits.idle, true);
      const std::size_t got = co_await stream.async_read_some(session->buffer.prepare(FIRST_READ),
                                                               asio::redirect_error(asio::use_awaitable, error));
      session->buffer.commit(got);
      if (error) break;
    }
    first = false;
    session->wait_for_peer(limits.head);
    http::request_parser<http::empty_body> head;
    // The layer sets the limit once the head has passed. Not boost::none: Beast 1.74 then refuses every
    // Content-Length.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(stream, session->buffer, head, asio::redirect_error(asio::use_awaitable, error));
    session->idle = false;
    if (error) break;
    session->hub_turn();

    ConnectionExchange exchange(*session, head, limits);
    const bool head_request = exchange.request.method == "HEAD";
    Answer answer = co_await respond(*state, exchange);
    if (answer.abandon || session->waiter.cut->load()) break;
    // An answer given before the body was read ends the connection: the unread bytes would follow.
    const bool keep_alive = exchange.keep_alive() && exchange.body_read() && !session->finishing;
    auto response = to_response(std::move(answer), head_request, keep_alive);
    session->wait_for_peer(limits.answer);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (!keep_alive) break;
  }
  if (!session->waiter.cut->load()) {
    session->wait_for_peer(CLOSE_LIMIT);
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, error));
  }
  session->deadline.disarm();
  lowest.close();
  session->slot.release();
  sessions->remove(session);
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, std::shared_ptr<ssl::context> tls,
                                         std::shared_ptr<HubServerState> state, std::shared_ptr<Sessions> sessions,
                                         std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits,
                                         std::atomic<bool>& accepting) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  while (acceptor.is_open()) {
    Strand strand = asio::make_strand(executor);
    error_code error;
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, error));
    if (!acceptor.is_open()) break;
    if (error) {
      pause.expires_after(ACCEPT_PAUSE);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    // An answer leaves in several TLS records; without this its tail would wait for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), error);
    auto session = std::make_shared<Session>(std::move(socket), *tls, strand);
    auto slot = registry->admit(session->peer.value_or(""), [strand, weak = std::weak_ptr<Session>(session)] {
      asio::post(strand, [weak] {
        if (const auto evicted = weak.lock()) evicted->cut();
      });
    });
    if (!slot) continue;  // refused: the socket closes with the session
    session->slot = std::move(*slot);
    sessions->add(session);
    asio::co_spawn(strand, serve_connection(session, state, sessions, limits), asio::detached);
  }
  accepting = false;
}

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
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(ServerError::network(error.message()));
  return acceptor;
}

}  // namespace

asio::awaitable<std::expected<void, ServerError>> serve(HubServerConfig config, std::shared_ptr<till::Till> till,
                                                        StopReceiver stop) {
  auto pool = std::make_unique<BlockingPool>(config.store_threads);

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

  // Bound before it is announced, so that the announcement and the log carry the port tills can reach.
  auto executor = co_await asio::this_coro::executor;
  Strand accept_strand = asio::make_strand(executor);
  auto listened = listen(accept_strand, config);
  if (!listened) co_return std::unexpected(std::move(listened.error()));
  tcp::acceptor acceptor = std::move(*listened);
  const std::uint16_t port = acceptor.local_endpoint().port();

  std::optional<discovery::Advertisement> advertisement;
  if (config.announce) {
    auto made = discovery::advertise(**hub, port, fingerprint, config.mdns);
    if (made)
      advertisement.emplace(std::move(*made));
    else
      SPDLOG_WARN("mdns advertising failed; tills must use the hub address by hand error={}", made.error());
  }
  SPDLOG_INFO("hub listening bind={}:{} fingerprint={}", config.bind_address, port, fingerprint);
  if (config.on_listening) config.on_listening(port);

  auto sessions = std::make_shared<Sessions>();
  const ConnectionLimits limits = config.connections;
  auto registry = std::make_shared<ConnectionRegistry>(connection_budget(limits.total, open_files_limit()),
                                                       limits.per_peer);
  std::atomic<bool> accepting{true};
  asio::co_spawn(accept_strand, accept_connections(acceptor, **tls, state, sessions, registry, limits, accepting),
                 asio::detached);

  while (!stop.value() && !stop.closed()) co_await stop.changed();

  // Drain: no new connections, idle ones closed, busy ones closed after their answer; cut after 5 s.
  asio::post(accept_strand, [&acceptor] {
    error_code ignored;
    acceptor.close(ignored);
  });
  const auto drain_end = std::chrono::steady_clock::now() + DRAIN_LIMIT;
  co_await wait_until([&] { return !accepting; }, drain_end);
  sessions->each_on_its_strand([](Session& session) { session.finish(); });
  if (!co_await wait_until([&] { return sessions->empty(); }, drain_end)) {
    sessions->each_on_its_strand([](Session& session) { session.cut(); });
    co_await wait_until([&] { return sessions->empty() && !accepting; },
                        std::chrono::steady_clock::time_point::max());
  }
  advertisement.reset();
  state.reset();
  co_return std::expected<void, ServerError>{};
}

}  // namespace server
