#include "hub/server.hpp"

#include <nghttp2/nghttp2.h>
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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/announcement.hpp"
#include "hub/connections.hpp"
#include "hub/layer.hpp"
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
// After the drain's cut, how long the connections may take to end before the server returns without them.
constexpr std::chrono::seconds CUT_LIMIT{1};
// The rest of a body answered before it was read is read and dropped, so that the close does not reset the
// connection under the answer: at most this much, each read within CLOSE_LIMIT, all within LINGER_TIME.
constexpr std::size_t LINGER_BYTES = 2 * BODY_LIMIT;
constexpr std::chrono::seconds LINGER_TIME{5};
constexpr std::size_t FIRST_READ = 4096;
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
constexpr std::chrono::milliseconds DRAIN_STEP{10};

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
  if (private_key_blocks(std::string_view(identity.key_pem.data(), identity.key_pem.size())) != 1)
    return std::unexpected(std::string("private key format not supported"));
  error_code error;
  context->use_certificate_chain(asio::buffer(identity.certificate_pem), error);
  if (error) return std::unexpected(error.message());
  context->use_private_key(asio::buffer(identity.key_pem.data(), identity.key_pem.size()), ssl::context::pem, error);
  if (error) return std::unexpected(error.message());
  SSL_CTX_set_alpn_select_cb(native, select_protocol, nullptr);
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
    if (on_finish)
      on_finish();
    else if (idle)
      beast::get_lowest_layer(stream).close();
  }
  // On the strand: closes the connection, waking a request that waits.
  void cut() {
    waiter.cut->store(true);
    beast::get_lowest_layer(stream).close();
    waiter.timer->cancel();
    if (on_cut) on_cut();
  }
  // On the strand: ends the reads in progress, so that a body that is late is answered.
  void cancel_reads() {
    error_code ignored;
    beast::get_lowest_layer(stream).socket().cancel(ignored);
  }

  // On the strand: the peer's turn, closed once `after` has passed. `answered`: done with its requests (its
  // answer handed over, waiting for the next request, or closing), so its peer's next connection may end it.
  void wait_for_peer(std::chrono::milliseconds after, bool answered = false) {
    if (answered)
      slot.idle();
    else
      slot.peer_turn();
    deadline.arm(after, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->cut();
    });
  }
  // On the strand: the peer's turn to send more of a body; late, the read fails instead of the connection.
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

  Strand strand;
  Stream stream;
  beast::flat_buffer buffer;
  Waiter waiter;
  std::optional<std::string> peer;
  ConnectionSlot slot;
  Deadline deadline;
  bool idle = true;        // waiting for a request's head; strand only
  bool finishing = false;  // strand only
  // Set by an HTTP/2 connection, which has its own ways to finish and to wake its requests; strand only.
  std::function<void()> on_finish;
  std::function<void()> on_cut;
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

// What the server's connections share. Their store pool is the io_context's (store_pool).
struct Served {
  std::shared_ptr<HubServerState> state;
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<PeerHold> holds;
  ConnectionLimits limits;
};

// One request read from a connection; its body only when the layer asks, counted against its peer's hold.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Session& session, http::request_parser<http::empty_body>& head, const Served& served)
      : session_(session), head_(head), limits_(served.limits), holds_(*served.holds),
        peer_(session.peer.value_or("")) {
    const auto& message = head.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.peer_address = session.peer;
    waiter = session.waiter;
    keep_alive_ = message.keep_alive();
    if (head.is_done()) body_read_ = true;
  }
  ~ConnectionExchange() override { holds_.give_back(peer_, held_); }
  ConnectionExchange(const ConnectionExchange&) = delete;
  ConnectionExchange& operator=(const ConnectionExchange&) = delete;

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
      const std::size_t size = body.get().body().size();
      if (size <= held_) continue;
      if (!holds_.take(peer_, size - held_)) break;
      held_ = size;
    }
    session_.hub_turn();
    if (error || !body.is_done()) co_return false;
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
  PeerHold& holds_;
  const std::string peer_;
  std::size_t held_ = 0;  // of the body, taken from the peer's hold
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

// HTTP/2: one connection's streams through nghttp2, each answered by the same router as HTTP/1.1 requests.

constexpr std::string_view H2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Streams the hub holds at once on a connection, open or still being answered; a stream past them is refused.
// Twice as many are advertised: nghttp2 ends the whole connection of a peer past the advertised number, where
// refusing only the extra streams keeps the others.
constexpr std::uint32_t H2_STREAMS = 100;
constexpr std::uint32_t H2_STREAMS_ADVERTISED = 2 * H2_STREAMS;
// One request's header list, counted as RFC 9113 counts it (each field's name and value and 32 more), and
// its number of fields.
constexpr std::size_t H2_HEADER_LIST = 65536;
constexpr std::size_t H2_FIELD_COST = 32;
constexpr std::size_t H2_HEADER_FIELDS = 128;
// What one connection may hold of its requests' headers and bodies at once: two of the largest.
constexpr std::size_t H2_HELD = 2 * (BODY_LIMIT + H2_HEADER_LIST);
// Streams the hub reset, kept so that what the peer sent on them before it saw the reset is ignored.
constexpr std::size_t H2_RESETS_KEPT = 4 * H2_STREAMS_ADVERTISED;
constexpr std::size_t H2_READ = 16384;
constexpr std::size_t H2_WRITE = 65536;

// What one HTTP/2 connection holds of its requests, and the hold of its peer that it is part of; strand only.
struct ConnectionHold {
  std::shared_ptr<PeerHold> peers;
  std::string peer;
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
    if (bytes > H2_HELD - std::min(hold_->bytes, H2_HELD) || !hold_->peers->take(hold_->peer, bytes)) return false;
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

struct H2Stream {
  H2Stream(std::int32_t id, const Strand& strand, std::shared_ptr<ConnectionHold> hold)
      : id(id), hold(std::move(hold)) {
    waiter.timer = std::make_shared<asio::steady_timer>(strand);
  }
  // Ends a long poll of the stream.
  void cut() {
    waiter.cut->store(true);
    waiter.timer->cancel();
  }

  std::int32_t id;
  StreamHold hold;
  Request request;
  Waiter waiter;
  const std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  std::size_t header_list = 0;  // as RFC 9113 counts it
  std::size_t header_fields = 0;
  bool too_large = false;    // the body passed BODY_LIMIT; the rest is dropped
  bool dispatched = false;   // the request is whole and with the router
  bool arriving = true;      // the peer has not ended its side
  bool reset = false;        // by the hub: what comes on it is dropped, and it has no deadlines
  bool answer_sent = false;  // the answer's last frame has gone
  bool closed = false;
  std::optional<std::chrono::steady_clock::time_point> answer_due;
  std::string out;  // the answer's body
  std::size_t sent = 0;
};

// A request whose body came whole, or too large, before the router saw it.
class H2Exchange final : public Exchange {
 public:
  explicit H2Exchange(H2Stream& stream) : too_large_(stream.too_large) {
    request = std::move(stream.request);
    waiter = stream.waiter;
  }
  asio::awaitable<bool> read_body(std::size_t limit) override {
    co_return !too_large_ && request.body.size() <= limit;
  }
  bool body_read() const override { return !too_large_; }

 private:
  bool too_large_;
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::shared_ptr<Session> session, std::shared_ptr<const Served> served)
      : session_(std::move(session)),
        served_(std::move(served)),
        limits_(served_->limits),
        hold_(std::make_shared<ConnectionHold>()),
        wake_(session_->strand) {
    hold_->peers = served_->holds;
    hold_->peer = session_->peer.value_or("");
  }
  ~H2Connection() {
    streams_.clear();
    if (h2_) nghttp2_session_del(h2_);
  }

  bool start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, on_begin_frame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    const int made = nghttp2_session_server_new(&h2_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_STREAMS_ADVERTISED},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_HEADER_LIST}};
    return nghttp2_submit_settings(h2_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  // On the strand: serves until the peer or the hub ends the connection.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    session_->on_finish = [weak = weak_from_this()] {
      if (const auto connection = weak.lock()) connection->go_away();
    };
    session_->on_cut = [weak = weak_from_this()] {
      if (const auto connection = weak.lock()) connection->cut_streams();
    };
    asio::co_spawn(session_->strand, write_loop(self), asio::detached);
    if (session_->finishing) go_away();
    error_code error;
    const auto buffered = session_->buffer.data();
    bool failed = nghttp2_session_mem_recv(h2_, static_cast<const std::uint8_t*>(buffered.data()), buffered.size()) < 0;
    session_->buffer.consume(buffered.size());
    std::array<std::uint8_t, H2_READ> chunk;
    while (!failed) {
      wake();
      update();
      const std::size_t got =
          co_await session_->stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      failed = nghttp2_session_mem_recv(h2_, chunk.data(), got) < 0;
    }
    reading_ = false;
    session_->slot.idle();  // closing
    wake();
    asio::steady_timer done(session_->strand);
    while (writing_loop_) {
      done.expires_after(DRAIN_STEP);
      co_await done.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    cut_streams();
    session_->on_finish = nullptr;
    session_->on_cut = nullptr;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static H2Connection& of(void* user_data) { return *static_cast<H2Connection*>(user_data); }

  std::shared_ptr<H2Stream> find(std::int32_t id) {
    const auto at = streams_.find(id);
    return at == streams_.end() ? nullptr : at->second;
  }

  // A frame that carries request or answer bytes: the connection is not idle.
  void exchanged() { last_exchange_ = Clock::now(); }

  // RFC 9113 5.1.1: a new stream's id is above every earlier one. nghttp2 ignores a HEADERS frame on a lower
  // id that it no longer knows; only the streams the hub reset may still see frames the peer sent before it
  // saw the reset, and trailers may follow on open ones.
  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user_data) {
    auto& self = of(user_data);
    const std::int32_t id = hd->stream_id;
    if (hd->type != NGHTTP2_HEADERS || id % 2 == 0 || self.going_away_) return 0;
    if (id > self.highest_) {
      self.highest_ = id;
      return 0;
    }
    if (self.streams_.contains(id) || self.resets_.contains(id)) return 0;
    nghttp2_session_terminate_session(self.h2_, NGHTTP2_PROTOCOL_ERROR);
    self.wake();
    return 0;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = of(user_data);
    const std::int32_t id = frame->hd.stream_id;
    if (self.hold_->streams >= H2_STREAMS) return self.refuse(id, NGHTTP2_REFUSED_STREAM);
    auto stream = std::make_shared<H2Stream>(id, self.session_->strand, self.hold_);
    stream->request.peer_address = self.session_->peer;
    self.streams_[id] = std::move(stream);
    self.exchanged();
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = of(user_data);
    const auto stream = self.find(frame->hd.stream_id);
    if (!stream || stream->reset) return 0;
    // HPACK lets a peer repeat a large field at a byte each: the list is bounded as it is decoded.
    const std::size_t cost = name_length + value_length + H2_FIELD_COST;
    stream->header_list += cost;
    if (stream->header_list > H2_HEADER_LIST || ++stream->header_fields > H2_HEADER_FIELDS)
      return self.refuse(stream->id, NGHTTP2_ENHANCE_YOUR_CALM);
    if (!stream->hold.add(cost)) return self.refuse(stream->id, NGHTTP2_REFUSED_STREAM);
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    auto& request = stream->request;
    if (key == ":method")
      request.method = std::move(text);
    else if (key == ":path")
      request.target = std::move(text);
    else if (key == ":authority")
      request.headers.emplace_back("host", std::move(text));
    else if (!key.starts_with(':'))
      request.headers.emplace_back(std::string(key), std::move(text));
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                     void* user_data) {
    auto& self = of(user_data);
    const auto stream = self.find(id);
    if (!stream || stream->dispatched || stream->reset) return 0;
    if (length > 0) self.exchanged();
    auto& body = stream->request.body;
    if (body.size() + length > BODY_LIMIT) {
      stream->hold.give_back(body.size());
      stream->too_large = true;
      body.clear();
      body.shrink_to_fit();
      self.dispatch(stream);
    } else if (!stream->hold.add(length)) {
      self.reset(id, NGHTTP2_REFUSED_STREAM);
    } else {
      body.append(reinterpret_cast<const char*>(data), length);
    }
    return 0;
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      auto& self = of(user_data);
      if (const auto stream = self.find(frame->hd.stream_id)) {
        stream->arriving = false;
        if (!stream->dispatched && !stream->reset) self.dispatch(stream);
      }
    }
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = of(user_data);
    const std::int32_t id = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_RST_STREAM) self.note_reset(id);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    self.exchanged();
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)
      if (const auto stream = self.find(id)) stream->answer_sent = true;
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    auto& self = of(user_data);
    if (const auto stream = self.find(id)) {
      stream->closed = true;
      stream->cut();
      self.streams_.erase(id);
    }
    return 0;
  }

  static ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* into, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<H2Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream.out.size() - stream.sent);
    std::memcpy(into, stream.out.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == stream.out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // From a callback that reads the stream's header block: nghttp2 drops the rest of the block.
  int refuse(std::int32_t id, std::uint32_t code) {
    reset(id, code);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }

  // Resets the stream and lets go of what it holds of its request.
  void reset(std::int32_t id, std::uint32_t code) {
    nghttp2_submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, id, code);
    note_reset(id);
    if (const auto stream = find(id)) {
      stream->reset = true;
      stream->request = Request{};
      stream->hold.drop();
      stream->cut();
    }
    wake();
  }

  void note_reset(std::int32_t id) {
    resets_.insert(id);
    if (resets_.size() > H2_RESETS_KEPT) resets_.erase(resets_.begin());
  }

  void dispatch(const std::shared_ptr<H2Stream>& stream) {
    stream->dispatched = true;
    ++working_;
    asio::co_spawn(session_->strand, answer(shared_from_this(), stream), asio::detached);
  }

  static asio::awaitable<void> answer(std::shared_ptr<H2Connection> self, std::shared_ptr<H2Stream> stream) {
    Answer answer;
    bool head_request = false;
    {
      H2Exchange exchange(*stream);
      head_request = exchange.request.method == "HEAD";
      answer = co_await respond(*self->served_->state, exchange);
    }
    stream->hold.drop();
    --self->working_;
    if (!stream->closed && !stream->reset && self->reading_) self->submit(*stream, std::move(answer), head_request);
    self->update();
  }

  void submit(H2Stream& stream, Answer answer, bool head_request) {
    if (answer.abandon || stream.waiter.cut->load()) {
      reset(stream.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    const std::string status = std::to_string(answer.status);
    const std::string length = std::to_string(answer.body.size());
    std::vector<std::pair<std::string_view, std::string_view>> fields{{":status", status}};
    if (!answer.content_type.empty()) fields.emplace_back("content-type", answer.content_type);
    if (!answer.allow.empty()) fields.emplace_back("allow", answer.allow);
    fields.emplace_back("content-length", length);
    std::vector<nghttp2_nv> headers;
    for (const auto& [name, value] : fields)
      headers.push_back({const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())), name.size(),
                         value.size(), NGHTTP2_NV_FLAG_NONE});
    // A HEAD answer keeps the status and the length of what GET would send, without the body.
    if (!head_request) stream.out = std::move(answer.body);
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = read_answer;
    // The whole answer has one deadline, however the peer's window opens.
    stream.answer_due = Clock::now() + limits_.answer;
    nghttp2_submit_response(h2_, stream.id, headers.data(), headers.size(), stream.out.empty() ? nullptr : &body);
    wake();
  }

  // Refuses new streams; the open ones finish, then the connection closes.
  void go_away() {
    if (going_away_ || !reading_) return;
    going_away_ = true;
    nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(h2_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    wake();
  }

  void cut_streams() {
    for (const auto& [id, stream] : streams_) stream->cut();
  }

  void wake() { wake_.cancel(); }

  static asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> self) {
    error_code error;
    std::string out;
    while (self->reading_) {
      out.clear();
      while (out.size() < H2_WRITE) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(self->h2_, &data);
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        self->writing_ = true;
        self->write_started_ = Clock::now();
        self->update();
        co_await asio::async_write(self->session_->stream, asio::buffer(out),
                                   asio::redirect_error(asio::use_awaitable, error));
        self->writing_ = false;
        if (error) break;
        self->update();
        continue;
      }
      if (!nghttp2_session_want_read(self->h2_) && !nghttp2_session_want_write(self->h2_)) break;
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    // Nothing more to say, or the peer is gone: the reader ends with the socket.
    beast::get_lowest_layer(self->session_->stream).close();
    self->writing_loop_ = false;
  }

  // What the connection waits for, and until when: requests still arriving (each within the body's time from
  // its start), answers not yet sent whole (each within the answer's time from its submission), a write in
  // progress; with none of them and no request with the router it is idle, from the last frame that carried
  // request or answer bytes. PINGs, SETTINGS and WINDOW_UPDATEs carry none.
  struct Waits {
    Clock::time_point due = Clock::time_point::max();
    bool arriving = false;
    bool answering = false;
    bool idle = false;
  };
  Waits waits() const {
    Waits waits;
    for (const auto& [id, stream] : streams_) {
      if (stream->reset) continue;
      if (stream->arriving) {
        waits.arriving = true;
        waits.due = std::min(waits.due, stream->begun + limits_.body);
      }
      if (stream->answer_due && !stream->answer_sent) {
        waits.answering = true;
        waits.due = std::min(waits.due, *stream->answer_due);
      }
    }
    if (writing_) waits.due = std::min(waits.due, write_started_ + limits_.answer);
    waits.idle = !waits.arriving && !waits.answering && working_ == 0;
    if (waits.idle) waits.due = std::min(waits.due, last_exchange_ + limits_.idle);
    return waits;
  }

  // The connection's turn in the registry, and its deadline.
  void update() {
    if (!reading_) return;
    const Waits now = waits();
    // Idle once every answer has been handed to the writer, whose completion its peer need not wait for.
    if (working_ > 0)
      session_->slot.hub_turn();
    else if (now.idle)
      session_->slot.idle();
    else
      session_->slot.peer_turn();
    if (now.due == due_) return;
    due_ = now.due;
    if (due_ == Clock::time_point::max()) {
      session_->deadline.disarm();
      return;
    }
    session_->deadline.arm(due_, [weak = weak_from_this()] {
      if (const auto connection = weak.lock()) connection->overdue();
    });
  }

  // A deadline passed: a late answer's stream is reset; a late request, write or idleness ends the connection.
  void overdue() {
    due_ = Clock::time_point::max();
    if (!reading_) return;
    const auto now = Clock::now();
    bool cut = writing_ && now >= write_started_ + limits_.answer;
    std::vector<std::int32_t> late;
    for (const auto& [id, stream] : streams_) {
      if (stream->reset) continue;
      if (stream->arriving && now >= stream->begun + limits_.body) cut = true;
      if (stream->answer_due && !stream->answer_sent && now >= *stream->answer_due) late.push_back(id);
    }
    for (const std::int32_t id : late) reset(id, NGHTTP2_CANCEL);
    const Waits left = waits();
    if (left.idle && now >= last_exchange_ + limits_.idle) cut = true;
    if (cut) {
      session_->cut();
      return;
    }
    update();
  }

  std::shared_ptr<Session> session_;
  std::shared_ptr<const Served> served_;
  const ConnectionLimits limits_;
  std::shared_ptr<ConnectionHold> hold_;
  nghttp2_session* h2_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::set<std::int32_t> resets_;  // by the hub, the latest H2_RESETS_KEPT
  std::int32_t highest_ = 0;       // the highest stream id the peer has sent HEADERS on
  asio::steady_timer wake_;        // the writer waits on it for more to send
  std::size_t working_ = 0;        // requests with the router
  Clock::time_point last_exchange_ = Clock::now();
  Clock::time_point write_started_{};
  Clock::time_point due_ = Clock::time_point::max();
  bool reading_ = true;
  bool writing_ = false;
  bool writing_loop_ = true;
  bool going_away_ = false;
};

// On the strand, after the handshake: reads until the first bytes tell the HTTP/2 preface from anything else.
asio::awaitable<bool> starts_http2(Session& session, error_code& error) {
  while (!error) {
    const auto data = session.buffer.data();
    const std::string_view got(static_cast<const char*>(data.data()), data.size());
    const std::size_t n = std::min(got.size(), H2_PREFACE.size());
    if (got.substr(0, n) != H2_PREFACE.substr(0, n)) co_return false;
    if (n == H2_PREFACE.size()) co_return true;
    const std::size_t read = co_await session.stream.async_read_some(session.buffer.prepare(FIRST_READ),
                                                                     asio::redirect_error(asio::use_awaitable, error));
    session.buffer.commit(read);
  }
  co_return false;
}

// On the strand, after an answer given before the body was read: reads and drops what is left of it (what it
// declared, at most LINGER_BYTES), so that closing with its bytes unread does not reset the connection under
// the answer before the client has read it.
asio::awaitable<void> drop_rest_of_body(Session& session, std::optional<std::uint64_t> declared,
                                        const ConnectionLimits& limits) {
  const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(declared.value_or(LINGER_BYTES), LINGER_BYTES));
  std::size_t dropped = session.buffer.size();
  session.buffer.consume(session.buffer.size());
  const auto until = std::chrono::steady_clock::now() + LINGER_TIME;
  const auto each = std::min<std::chrono::milliseconds>(limits.body_read, CLOSE_LIMIT);
  std::array<char, 16384> chunk;
  error_code error;
  while (dropped < most) {
    session.wait_for_body(std::min(until, std::chrono::steady_clock::now() + each), true);
    dropped += co_await session.stream.async_read_some(asio::buffer(chunk),
                                                       asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  session.hub_turn();
}

asio::awaitable<void> serve_connection(std::shared_ptr<Session> session, std::shared_ptr<const Served> served) {
  auto& stream = session->stream;
  auto& lowest = beast::get_lowest_layer(stream);
  const ConnectionLimits& limits = served->limits;
  error_code error;
  session->wait_for_peer(limits.handshake);
  co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, error));
  if (!error) session->wait_for_peer(limits.head);
  if (!error && co_await starts_http2(*session, error)) {
    auto connection = std::make_shared<H2Connection>(session, served);
    if (connection->start()) co_await connection->run();
    session->deadline.disarm();
    lowest.close();
    session->slot.release();
    served->sessions->remove(session);
    co_return;
  }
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
    // The first head's deadline runs from the handshake, armed before its first bytes were looked at.
    if (!first) session->wait_for_peer(limits.head);
    first = false;
    http::request_parser<http::empty_body> head;
    // The layer sets the limit once the head has passed. Not boost::none: Beast 1.74 then refuses every
    // Content-Length.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(stream, session->buffer, head, asio::redirect_error(asio::use_awaitable, error));
    session->idle = false;
    if (error) break;
    session->hub_turn();

    std::optional<std::uint64_t> declared;
    if (const auto length = head.content_length()) declared = *length;
    const bool has_body = !head.is_done();
    ConnectionExchange exchange(*session, head, *served);
    const bool head_request = exchange.request.method == "HEAD";
    Answer answer = co_await respond(*served->state, exchange);
    if (answer.abandon || session->waiter.cut->load()) break;
    // An answer given before the body was read ends the connection: the unread bytes would follow.
    const bool keep_alive = exchange.keep_alive() && exchange.body_read() && !session->finishing;
    auto response = to_response(std::move(answer), head_request, keep_alive);
    // Done before the write: its peer may read the answer before the write's completion runs here.
    session->wait_for_peer(limits.answer, true);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (!error && has_body && !exchange.body_read()) co_await drop_rest_of_body(*session, declared, limits);
    if (!keep_alive) break;
  }
  if (!session->waiter.cut->load()) {
    session->idle = true;
    session->wait_for_peer(CLOSE_LIMIT, true);
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, error));
  }
  session->deadline.disarm();
  lowest.close();
  session->slot.release();
  served->sessions->remove(session);
}

// Whether the accept loop still runs; false once it has ended, however it ended.
struct Accepting {
  std::atomic<bool> running{true};
};

// Accepts until the acceptor is closed. A failed accept, or one whose connection could not be set up (memory
// ran out), is retried after ACCEPT_PAUSE; the failure is logged once while it repeats.
asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ssl::context> tls,
                                         std::shared_ptr<const Served> served,
                                         std::shared_ptr<ConnectionRegistry> registry,
                                         std::function<void()> on_accepted, std::shared_ptr<Accepting> accepting) {
  struct Ended {
    Accepting& accepting;
    ~Ended() { accepting.running = false; }
  } ended{*accepting};
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  bool failing = false;
  while (acceptor->is_open()) {
    std::string failure;
    try {
      Strand strand = asio::make_strand(executor);
      error_code error;
      tcp::socket socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, error));
      if (!acceptor->is_open()) break;
      if (error) {
        failure = error.message();
      } else {
        if (on_accepted) on_accepted();
        // An answer leaves in several TLS records; without this its tail would wait for the client's delayed ACK.
        socket.set_option(tcp::no_delay(true), error);
        auto session = std::make_shared<Session>(std::move(socket), *tls, strand);
        auto close = [strand, weak = std::weak_ptr<Session>(session)](Closing how) {
          asio::post(strand, [weak, how] {
            if (const auto evicted = weak.lock()) how == Closing::Cut ? evicted->cut() : evicted->finish();
          });
        };
        auto slot = registry->admit(session->peer.value_or(""), std::move(close));
        failing = false;
        if (!slot) continue;  // refused: the socket closes with the session
        session->slot = std::move(*slot);
        served->sessions->add(session);
        asio::co_spawn(strand, serve_connection(session, served), asio::detached);
        continue;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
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

std::size_t peer_hold_limit(const ConnectionLimits& limits) {
  return limits.per_peer * (BODY_LIMIT + H2_HEADER_LIST);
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
  if (config.on_listening) config.on_listening(port);

  const ConnectionLimits limits = config.connections;
  auto sessions = std::make_shared<Sessions>();
  auto served = std::make_shared<const Served>(
      Served{state, sessions, std::make_shared<PeerHold>(peer_hold_limit(limits)), limits});
  auto registry = std::make_shared<ConnectionRegistry>(connection_budget(limits.total, open_files_limit()),
                                                       limits.per_peer);
  auto accepting = std::make_shared<Accepting>();
  asio::co_spawn(accept_strand,
                 accept_connections(acceptor, **tls, served, registry, std::move(config.on_accepted), accepting),
                 asio::detached);

  while (!stop.value() && !stop.closed()) co_await stop.changed();

  // Drain: no new connections, idle ones closed, busy ones closed after their answer; cut after 5 s, and
  // what has not ended a moment after the cut is left to the runtime's end.
  asio::post(accept_strand, [acceptor] {
    error_code ignored;
    acceptor->close(ignored);
  });
  const auto drain_end = std::chrono::steady_clock::now() + DRAIN_LIMIT;
  co_await wait_until([&] { return !accepting->running; }, drain_end);
  sessions->each_on_its_strand([](Session& session) { session.finish(); });
  if (!co_await wait_until([&] { return sessions->empty(); }, drain_end)) {
    sessions->each_on_its_strand([](Session& session) { session.cut(); });
    co_await wait_until([&] { return sessions->empty() && !accepting->running; },
                        std::chrono::steady_clock::now() + CUT_LIMIT);
  }
  advertisement.reset();
  co_return std::expected<void, ServerError>{};
}

}  // namespace server
