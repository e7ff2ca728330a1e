#include "hub/h2_connection.hpp"

#include <malloc.h>
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/layer.hpp"
#include "hub/router.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// Streams the hub holds at once on a connection, open or still being answered; a stream past them is refused.
// Twice as many are advertised: nghttp2 ends the whole connection of a peer past the advertised number, where
// refusing only the extra streams keeps the others.
constexpr std::uint32_t H2_STREAMS = 100;
constexpr std::uint32_t H2_STREAMS_ADVERTISED = 2 * H2_STREAMS;
// A header list's number of fields.
constexpr std::size_t H2_HEADER_FIELDS = 128;
// What one connection may hold of its requests' headers and bodies at once: two of the largest.
constexpr std::size_t H2_HELD = 2 * (BODY_LIMIT + H2_HEADER_LIST);
// Streams the hub reset, kept so that what the peer sent on them before it saw the reset is ignored.
constexpr std::size_t H2_RESETS_KEPT = 4 * H2_STREAMS_ADVERTISED;
// What a stream costs the hub as long as it lives, beyond its header fields: its own record and nghttp2's,
// and once dispatched the router's coroutine frames, which a long poll keeps. As measured: about 1 KB open, 6 KB
// polling.
constexpr std::size_t H2_STREAM_COST = 8192;
// What an answer costs beyond its body while it waits to be sent: its fields as nghttp2 copies them, and the
// frame it queues; about 700 bytes as measured.
constexpr std::size_t H2_ANSWER_COST = 1024;
constexpr std::size_t H2_READ = 16384;
// What the hub lets wait for its peer to take (written and not yet taken, or ready to be written): past it, it
// reads no more from the peer, which every frame read may make it answer, until the peer has taken some.
constexpr std::size_t H2_UNTAKEN = 16384;
// What of a read nghttp2 is given at once, so that what it queues in answer is looked at that often. A read's
// worth: each slice wakes the writer, and smaller slices made so many handlers of 512 busy connections that the
// hub took seconds to accept a new one.
constexpr std::size_t H2_SLICE = H2_READ;
// What the connection's own spending is counted in steps of, so that its hold changes only now and then.
constexpr std::size_t H2_SPENT_STEP = 4096;

// What nghttp2 holds for one session, as the allocator counts its blocks.
struct H2Memory {
  std::size_t bytes = 0;

  static std::size_t of(void* block) { return block == nullptr ? 0 : block_cost(::malloc_usable_size(block)); }
  static H2Memory& in(void* user_data) { return *static_cast<H2Memory*>(user_data); }
  static void* allocate(std::size_t size, void* user_data) {
    void* block = std::malloc(size);
    in(user_data).bytes += of(block);
    return block;
  }
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* user_data) {
    void* block = std::calloc(count, size);
    in(user_data).bytes += of(block);
    return block;
  }
  static void release(void* block, void* user_data) {
    in(user_data).bytes -= of(block);
    std::free(block);
  }
  static void* resize(void* block, std::size_t size, void* user_data) {
    const std::size_t before = of(block);
    void* resized = std::realloc(block, size);
    if (resized == nullptr && size != 0) return nullptr;
    in(user_data).bytes += of(resized) - before;
    return resized;
  }
  nghttp2_mem allocator() { return {this, allocate, release, allocate_zeroed, resize}; }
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
  StreamHold hold;  // the stream itself, its request and its answer
  std::size_t request_held = 0;  // of the hold, what the request's fields and body take
  std::size_t body_held = 0;     // of those, the body's
  Request request;
  Waiter waiter;
  const std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  std::size_t header_list = 0;  // as RFC 9113 counts it
  std::size_t header_fields = 0;
  bool too_large = false;    // the body passed BODY_LIMIT; the rest is dropped
  bool dispatched = false;   // the request is whole and with the router
  bool on_its_head = false;  // given to the router before its body: what comes of the body is dropped
  bool arriving = true;      // the peer has not ended its side
  bool reset = false;        // by the hub: what comes on it is dropped, and it has no deadlines
  bool answer_sent = false;  // the answer's last frame has gone
  bool closed = false;
  std::optional<std::chrono::steady_clock::time_point> answer_due;
  std::string out;  // the answer's body
  std::size_t sent = 0;
};

// A request whose body came whole, or too large, before the router saw it; or one the router answers from its
// head, whose body is not waited for.
class H2Exchange final : public Exchange {
 public:
  explicit H2Exchange(H2Stream& stream)
      : too_large_(stream.too_large), whole_(!stream.arriving && !stream.on_its_head) {
    request = std::move(stream.request);
    waiter = stream.waiter;
  }
  asio::awaitable<bool> read_body(std::size_t limit) override {
    co_return whole_ && !too_large_ && request.body.size() <= limit;
  }
  bool body_read() const override { return whole_ && !too_large_; }
  // Sent to the router with its head, which then asked for the body after all (what the hub knows of the
  // branch changed meanwhile): the peer may send the request again.
  bool lacked_room() const override { return !whole_ && !too_large_; }

 private:
  bool too_large_;
  bool whole_;
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::shared_ptr<Session> session, std::shared_ptr<const Served> served)
      : session_(std::move(session)),
        served_(std::move(served)),
        limits_(served_->limits),
        hold_(std::make_shared<ConnectionHold>()),
        spent_(hold_),
        wake_(session_->strand),
        taken_(session_->strand) {
    hold_->peers = served_->holds;
    hold_->peer = session_->peer.value_or("");
    hold_->most = H2_HELD;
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
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
      nghttp2_session_callbacks_del(callbacks);
      return false;
    }
    // The hub keeps no priorities, so nothing of a closed stream.
    nghttp2_option_set_no_closed_streams(options, 1);
    nghttp2_mem allocator = memory_.allocator();
    const int made = nghttp2_session_server_new3(&h2_, callbacks, this, options, &allocator);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_STREAMS_ADVERTISED},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_HEADER_LIST}};
    if (nghttp2_submit_settings(h2_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
    // A stream is made ready once, and no more than H2_STREAMS live at once: the callbacks never allocate for it.
    ready_.reserve(H2_STREAMS);
    // What every session holds from its start is the connection's own cost, like its socket's and its TLS's.
    memory_at_start_ = memory_.bytes;
    return true;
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
    error_code error;
    try {
      writing_loop_ = true;
      asio::co_spawn(session_->strand, write_loop(self), noting(served_->failed_connections));
    } catch (...) {
      writing_loop_ = false;
      throw;
    }
    try {
      if (session_->finishing) go_away();
      const auto buffered = session_->buffer.data();
      bool going = co_await take_in(static_cast<const std::uint8_t*>(buffered.data()), buffered.size());
      session_->buffer.consume(buffered.size());
      session_->buffer.shrink_to_fit();
      std::array<std::uint8_t, H2_READ> chunk;
      while (going) {
        wake();
        update();
        const std::size_t got = co_await session_->stream.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        going = co_await take_in(chunk.data(), got);
      }
    } catch (...) {
      served_->failed_connections->note(std::current_exception());
    }
    reading_ = false;
    // Closing: what is being written has CLOSE_LIMIT to be taken, as no deadline of the connection's applies
    // any more; then the socket closes under it.
    if (writing_)
      session_->answering(CLOSE_LIMIT);
    else
      session_->wait_for_peer(CLOSE_LIMIT, true);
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

  // Hands what was read to nghttp2 a slice at a time, and before each slice waits while the peer leaves more
  // than H2_UNTAKEN untaken: a peer that sends and reads nothing is no longer read, and TCP holds it back. The
  // requests made whole are dispatched once nghttp2 has returned. False: the connection cannot go on.
  asio::awaitable<bool> take_in(const std::uint8_t* data, std::size_t size) {
    error_code ignored;
    for (std::size_t at = 0; at < size;) {
      while (writing_loop_ && untaken() >= H2_UNTAKEN) {
        wake();
        taken_.expires_at(asio::steady_timer::time_point::max());
        co_await taken_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      if (!writing_loop_) co_return false;
      const std::size_t slice = std::min(H2_SLICE, size - at);
      if (nghttp2_session_mem_recv(h2_, data + at, slice) < 0) co_return false;
      at += slice;
      dispatch_ready();
      if (!pull()) co_return false;
      count_spent();
    }
    co_return true;
  }

  // What waits for the peer: being written, or ready to be.
  std::size_t untaken() const { return (writing_ ? sending_.size() : 0) + pending_.size(); }

  // Takes what nghttp2 has to send into what is ready to be written, up to H2_UNTAKEN; the rest stays queued
  // in nghttp2. False when nghttp2 cannot go on (memory ran out).
  bool pull() {
    while (pending_.size() < H2_UNTAKEN) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(h2_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      // The bytes last until nghttp2 is called again; a failure to keep them ends the connection.
      pending_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!pending_.empty()) wake();
    return true;
  }

  // What the connection spends beyond its streams, counted in its hold: what nghttp2 holds past its start
  // (frames queued for the peer, the streams' records, the header tables) and the bytes waiting for the peer.
  void count_spent() {
    const std::size_t bytes = memory_.bytes - std::min(memory_.bytes, memory_at_start_) +
                              text_cost(pending_.capacity()) + text_cost(sending_.capacity());
    spent_.count((bytes + H2_SPENT_STEP - 1) / H2_SPENT_STEP * H2_SPENT_STEP);
  }

  // Marks a request whole (or too large) for dispatch once nghttp2 has returned: no coroutine is started
  // inside its callbacks, where a failure to start one could not be caught.
  void ready(const std::shared_ptr<H2Stream>& stream) {
    ready_.push_back(stream);
    stream->dispatched = true;
  }

  // Starts the answers of the requests made ready; one that cannot be started (memory ran out) is refused,
  // so that its peer may send it again.
  void dispatch_ready() {
    for (const auto& stream : ready_) {
      if (stream->closed || stream->reset) continue;
      try {
        asio::co_spawn(session_->strand, answer(shared_from_this(), stream), noting(served_->failed_requests));
        ++working_;
      } catch (...) {
        served_->failed_requests->note(std::current_exception());
        reset(stream->id, NGHTTP2_REFUSED_STREAM);
      }
    }
    ready_.clear();
  }

  // RFC 9113 5.1.1: a new stream's id is above every earlier one. nghttp2 ignores a HEADERS frame on a lower
  // id that it no longer knows; only the streams the hub reset may still see frames the peer sent before it
  // saw the reset, and trailers may follow on open ones.
  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user_data) {
    auto& self = of(user_data);
    if (self.served_->on_frame) self.served_->on_frame();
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
    try {
      if (self.served_->on_request_head) self.served_->on_request_head();
      if (self.hold_->streams >= H2_STREAMS) return self.refuse(id, NGHTTP2_REFUSED_STREAM);
      auto stream = std::make_shared<H2Stream>(id, self.session_->strand, self.hold_);
      if (!stream->hold.take(H2_STREAM_COST)) return self.refuse(id, NGHTTP2_REFUSED_STREAM);
      stream->request.peer_address = self.session_->peer;
      self.streams_[id] = std::move(stream);
      self.exchanged();
      return 0;
    } catch (...) {
      return self.failed(id, true);
    }
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = of(user_data);
    const auto stream = self.find(frame->hd.stream_id);
    if (!stream || stream->reset) return 0;
    try {
      // HPACK lets a peer repeat a large field at a byte each: the list is bounded as it is decoded, as RFC
      // 9113 counts it, and held at what it costs.
      stream->header_list += listed_size(name_length, value_length);
      if (stream->header_list > H2_HEADER_LIST || ++stream->header_fields > H2_HEADER_FIELDS)
        return self.refuse(stream->id, NGHTTP2_ENHANCE_YOUR_CALM);
      const std::size_t cost = field_cost(name_length, value_length);
      if (!stream->hold.take(cost)) return self.refuse(stream->id, NGHTTP2_REFUSED_STREAM);
      stream->request_held += cost;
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
    } catch (...) {
      return self.failed(stream->id, true);
    }
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                     void* user_data) {
    auto& self = of(user_data);
    const auto stream = self.find(id);
    if (!stream || stream->dispatched || stream->reset) return 0;
    try {
      if (length > 0) self.exchanged();
      auto& body = stream->request.body;
      if (body.size() + length > BODY_LIMIT) {
        stream->hold.give_back(stream->body_held);
        stream->request_held -= stream->body_held;
        stream->body_held = 0;
        stream->too_large = true;
        body.clear();
        body.shrink_to_fit();
        self.ready(stream);
        return 0;
      }
      // Held as the body's string holds it, which grows by doubling.
      const std::size_t needed = body.size() + length;
      if (needed > body.capacity()) {
        const std::size_t grown = std::max(needed, 2 * body.capacity());
        const std::size_t more = block_cost(grown + 1) - std::min(block_cost(grown + 1), stream->body_held);
        if (!stream->hold.take(more)) {
          self.reset(id, NGHTTP2_REFUSED_STREAM);
          return 0;
        }
        stream->body_held += more;
        stream->request_held += more;
        body.reserve(grown);
      }
      body.append(reinterpret_cast<const char*>(data), length);
      return 0;
    } catch (...) {
      return self.failed(id, false);
    }
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
        !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      return of(user_data).on_head(frame->hd.stream_id);
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      auto& self = of(user_data);
      if (const auto stream = self.find(frame->hd.stream_id)) {
        stream->arriving = false;
        try {
          if (!stream->dispatched && !stream->reset) self.ready(stream);
        } catch (...) {
          return self.failed(stream->id, false);
        }
      }
    }
    return 0;
  }

  // A request's whole header list, its body still to come: a request the router answers without its body is
  // answered now, and its body is not held.
  int on_head(std::int32_t id) {
    const auto stream = find(id);
    if (!stream || stream->dispatched || stream->reset) return 0;
    try {
      if (!answered_without_body(*served_->state, stream->request)) return 0;
      stream->on_its_head = true;
      ready(stream);
    } catch (...) {
      return failed(id, false);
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
      if (const auto stream = self.find(id)) {
        stream->answer_sent = true;
        // Answered before its body came whole: the peer is asked to stop sending it (RFC 9113 8.1).
        if (stream->arriving && !stream->reset) self.reset(id, NGHTTP2_NO_ERROR);
      }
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
  void reset(std::int32_t id, std::uint32_t code) noexcept {
    if (nghttp2_submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, id, code) != 0) {
      // Not even the reset could be queued (memory ran out): the connection ends.
      session_->cut();
      return;
    }
    forget(id);
    wake();
  }

  // The hub is done with the stream: what comes on it is dropped, and what its request held is given back.
  void forget(std::int32_t id) noexcept {
    note_reset(id);
    const auto at = streams_.find(id);
    if (at == streams_.end()) return;
    H2Stream& stream = *at->second;
    stream.reset = true;
    stream.request = Request{};
    stream.hold.give_back(stream.request_held);
    stream.request_held = stream.body_held = 0;
    stream.cut();
  }

  void note_reset(std::int32_t id) noexcept {
    try {
      resets_.insert(id);
    } catch (...) {
      return;
    }
    if (resets_.size() > H2_RESETS_KEPT) resets_.erase(resets_.begin());
  }

  // A callback threw (memory ran out): the stream ends, reset by nghttp2 inside its header block and by the
  // hub elsewhere, and nothing leaves through nghttp2's C code; without a reset the connection ends.
  int failed(std::int32_t id, bool in_header_block) noexcept {
    served_->failed_connections->note(std::current_exception());
    forget(id);
    if (in_header_block) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    if (nghttp2_submit_rst_stream(h2_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR) != 0)
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    wake();
    return 0;
  }

  // A dispatched request's place among the connection's work, given back however the request ends.
  class Working {
   public:
    Working(H2Connection& connection, H2Stream& stream) : connection_(connection), stream_(stream) {}
    ~Working() {
      done();
      connection_.settle();
    }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;
    // The request is answered: what it held goes back, the answer is counted on its own.
    void done() noexcept {
      if (std::exchange(done_, true)) return;
      stream_.hold.give_back(stream_.request_held);
      stream_.request_held = stream_.body_held = 0;
      --connection_.working_;
    }

   private:
    H2Connection& connection_;
    H2Stream& stream_;
    bool done_ = false;
  };

  static asio::awaitable<void> answer(std::shared_ptr<H2Connection> self, std::shared_ptr<H2Stream> stream) {
    Working working(*self, *stream);
    try {
      Answer answer;
      bool head_request = false;
      {
        H2Exchange exchange(*stream);
        head_request = exchange.request.method == "HEAD";
        answer = co_await answer_request(*self->served_, exchange);
      }
      working.done();
      const bool refused_caller = answer.refused_caller;
      if (!stream->closed && !stream->reset && self->reading_) self->submit(*stream, std::move(answer), head_request);
      if (refused_caller) self->refused_signing();
    } catch (...) {
      self->served_->failed_requests->note(std::current_exception());
      working.done();
      if (!stream->closed && !stream->reset && self->reading_) self->reset(stream->id, NGHTTP2_INTERNAL_ERROR);
    }
  }

  // The connection's turn and deadline after a change; when they cannot be set (memory ran out), it ends.
  void settle() noexcept {
    try {
      update();
    } catch (...) {
      served_->failed_connections->note(std::current_exception());
      session_->cut();
    }
  }

  void submit(H2Stream& stream, Answer answer, bool head_request) {
    if (answer.abandon || stream.waiter.cut->load()) {
      reset(stream.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    const std::string status = std::to_string(answer.status);
    const std::string length = std::to_string(answer.body.size());
    const std::string retry_after = answer.retry_after > 0 ? std::to_string(answer.retry_after) : std::string();
    std::vector<std::pair<std::string_view, std::string_view>> fields{{":status", status}};
    if (!answer.content_type.empty()) fields.emplace_back("content-type", answer.content_type);
    if (!answer.allow.empty()) fields.emplace_back("allow", answer.allow);
    if (!retry_after.empty()) fields.emplace_back("retry-after", retry_after);
    fields.emplace_back("content-length", length);
    std::vector<nghttp2_nv> headers;
    for (const auto& [name, value] : fields)
      headers.push_back({const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                         const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())), name.size(),
                         value.size(), NGHTTP2_NV_FLAG_NONE});
    // A HEAD answer keeps the status and the length of what GET would send, without the body.
    if (!head_request) stream.out = std::move(answer.body);
    // Held until the stream ends, however long the peer leaves it untaken.
    stream.hold.keep(H2_ANSWER_COST + text_cost(stream.out.capacity()));
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = read_answer;
    // The whole answer has one deadline, however the peer's window opens; the first of answers waiting for the
    // peer starts the time it has to take something.
    if (!writing_ && !waits().answering) progressed_ = Clock::now();
    stream.answer_due = Clock::now() + limits_.answer;
    if (nghttp2_submit_response(h2_, stream.id, headers.data(), headers.size(), stream.out.empty() ? nullptr : &body) !=
        0) {
      reset(stream.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    wake();
  }

  // Refuses new streams; the open ones finish, then the connection closes.
  void go_away(std::uint32_t code = NGHTTP2_NO_ERROR) {
    if (going_away_ || !reading_) return;
    going_away_ = true;
    nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(h2_), code, nullptr, 0);
    wake();
  }

  // A peer that keeps sending requests whose signing is refused is told to go: its requests still arriving are
  // refused, those with the router answered, and then the connection closes.
  void refused_signing() {
    if (++refused_signings_ < REFUSED_SIGNINGS || going_away_ || !reading_) return;
    for (const auto& [id, stream] : streams_)
      if (!stream->dispatched && !stream->reset) reset(id, NGHTTP2_REFUSED_STREAM);
    go_away(NGHTTP2_ENHANCE_YOUR_CALM);
  }

  void cut_streams() {
    for (const auto& [id, stream] : streams_) stream->cut();
  }

  void wake() { wake_.cancel(); }

  static asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> self) {
    // Nothing more to say, or the peer is gone, or the loop failed: the reader ends with the socket.
    struct Ended {
      H2Connection& connection;
      ~Ended() {
        connection.session_->close();
        connection.writing_loop_ = false;
        connection.taken_.cancel();
      }
    } ended{*self};
    error_code error;
    bool said_all = false;
    while (self->reading_) {
      // Below 0 nghttp2 cannot go on (memory ran out).
      if (!self->pull()) co_return;
      self->count_spent();
      if (!self->pending_.empty()) {
        std::swap(self->sending_, self->pending_);
        self->pending_.clear();
        self->writing_ = true;
        self->write_started_ = self->progressed_ = Clock::now();
        self->update();
        co_await asio::async_write(self->session_->stream, asio::buffer(self->sending_),
                                   [&self, done = std::size_t{0}](const error_code& failed,
                                                                  std::size_t written) mutable {
                                     if (written > done) self->progressed(), done = written;
                                     return asio::transfer_all()(failed, written);
                                   },
                                   asio::redirect_error(asio::use_awaitable, error));
        self->writing_ = false;
        self->sending_.clear();
        if (error) break;
        self->taken_.cancel();
        self->update();
        continue;
      }
      // Nothing waits: the buffers a large answer grew go back.
      std::string().swap(self->sending_);
      std::string().swap(self->pending_);
      self->count_spent();
      if (!nghttp2_session_want_read(self->h2_) && !nghttp2_session_want_write(self->h2_)) {
        said_all = true;
        break;
      }
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    // Its last frames are the peer's to take before the socket closes, within the close limit.
    if (said_all) co_await self->session_->taken(Clock::now() + CLOSE_LIMIT);
  }

  // What the connection waits for, and until when: requests still arriving (each within the body's time from
  // its start), answers not yet sent whole (each within the answer's time from its submission), a write in
  // progress; with none of them and no request with the router it is idle, from the last frame that carried
  // request or answer bytes. PINGs, SETTINGS and WINDOW_UPDATEs carry none. Answers of which the peer has taken
  // nothing for the stall limit are stalled: they wait for the peer.
  struct Waits {
    Clock::time_point due = Clock::time_point::max();
    bool arriving = false;
    bool answering = false;
    bool stalled = false;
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
    if (writing_ || waits.answering) {
      const Clock::time_point stall = progressed_ + limits_.stall;
      if (Clock::now() >= stall)
        waits.stalled = true;
      else
        waits.due = std::min(waits.due, stall);
    }
    waits.idle = !waits.arriving && !waits.answering && working_ == 0;
    if (waits.idle) waits.due = std::min(waits.due, last_exchange_ + limits_.idle);
    return waits;
  }

  // The connection's turn in the registry, and its deadline.
  void update() {
    if (!reading_) return;
    const Waits now = waits();
    // Writing from an answer's submission until the write of its end has completed, while the peer takes it;
    // its peer may have read it before, and then a next connection of the peer's waits for this one to end.
    stalled_ = now.stalled;
    if (working_ > 0)
      session_->slot.hub_turn();
    else if (now.stalled)
      session_->slot.stalled();
    else if (writing_ || now.answering)
      session_->slot.writing();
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
      const auto connection = weak.lock();
      if (!connection) return;
      try {
        connection->overdue();
      } catch (...) {
        connection->served_->failed_connections->note(std::current_exception());
        connection->session_->cut();
      }
    });
  }

  // The peer took some of what is written: a stalled answer is being taken again.
  void progressed() {
    progressed_ = Clock::now();
    if (stalled_) update();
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
  SpentHold spent_;
  H2Memory memory_;  // before the session, which gives its memory back as it is deleted
  std::size_t memory_at_start_ = 0;
  nghttp2_session* h2_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::set<std::int32_t> resets_;  // by the hub, the latest H2_RESETS_KEPT
  std::int32_t highest_ = 0;       // the highest stream id the peer has sent HEADERS on
  asio::steady_timer wake_;        // the writer waits on it for more to send
  asio::steady_timer taken_;       // the reader waits on it for the peer to take what waits for it
  std::string pending_;            // ready to be written
  std::string sending_;            // being written
  std::vector<std::shared_ptr<H2Stream>> ready_;  // made whole by what nghttp2 was just given
  std::size_t working_ = 0;        // requests with the router
  std::size_t refused_signings_ = 0;
  Clock::time_point last_exchange_ = Clock::now();
  Clock::time_point write_started_{};
  Clock::time_point progressed_{};  // the start of a write or of an answer, or the last bytes the peer took
  Clock::time_point due_ = Clock::time_point::max();
  bool reading_ = true;
  bool writing_ = false;
  bool stalled_ = false;
  bool writing_loop_ = false;
  bool going_away_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Session> session, std::shared_ptr<const Served> served) {
  auto connection = std::make_shared<H2Connection>(std::move(session), std::move(served));
  if (connection->start()) co_await connection->run();
}

}  // namespace server
