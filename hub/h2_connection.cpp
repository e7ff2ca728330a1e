#include "hub/h2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/bulk_turns.hpp"
#include "hub/h2_deadlines.hpp"
#include "hub/h2_memory.hpp"
#include "hub/h2_output.hpp"
#include "hub/h2_stream.hpp"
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
// What of a read nghttp2 is given at once, so that what it queues in answer is looked at that often. A read's
// worth: each slice wakes the writer, and smaller slices made so many handlers of 512 busy connections that the
// hub took seconds to accept a new one.
constexpr std::size_t H2_SLICE = H2_READ;
// A slice of a turn among the connections that send more while the hub still works on or writes what they sent
// before (BulkTurns): about 70 requests' headers, so that what waits behind the turn waits little.
constexpr std::size_t H2_BULK_SLICE = 4096;
// What the connection's own spending is counted in steps of, so that its hold changes only now and then.
constexpr std::size_t H2_SPENT_STEP = 4096;

class H2Connection final : public std::enable_shared_from_this<H2Connection>, private H2Output::Owner {
 public:
  H2Connection(std::shared_ptr<Session> session, std::shared_ptr<const Served> served)
      : session_(std::move(session)),
        served_(std::move(served)),
        limits_(served_->limits),
        hold_(std::make_shared<ConnectionHold>()),
        spent_(hold_),
        output_(*session_),
        bulk_(std::make_shared<BulkPlace>(served_->bulk, session_->strand, session_->lane)) {
    hold_->peers = served_->holds;
    hold_->peer = session_->counted_as;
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
      if (const auto connection = weak.lock()) {
        connection->bulk_->withdraw();
        connection->cut_streams();
      }
    };
    error_code error;
    try {
      output_.writer_started();
      std::shared_ptr<H2Output::Owner> owner(self, static_cast<H2Output::Owner*>(this));
      asio::co_spawn(session_->strand, output_.write(std::move(owner), h2_), noting(served_->failed_connections));
    } catch (...) {
      output_.writer_gone();
      throw;
    }
    try {
      const auto buffered = session_->buffer.data();
      bool going = co_await take_in(static_cast<const std::uint8_t*>(buffered.data()), buffered.size());
      session_->buffer.consume(buffered.size());
      session_->buffer.shrink_to_fit();
      std::array<std::uint8_t, H2_READ> chunk;
      while (going) {
        output_.wake();
        update();
        const std::size_t got = co_await session_->stream().async_read_some(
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
    if (output_.writing())
      session_->answering(CLOSE_LIMIT);
    else
      session_->wait_for_peer(CLOSE_LIMIT, true);
    output_.wake();
    asio::steady_timer done(session_->strand);
    while (output_.running()) {
      done.expires_after(DRAIN_STEP);
      co_await done.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    cut_streams();
    session_->on_finish = nullptr;
    session_->on_cut = nullptr;
  }

 private:
  using Clock = H2Clock;

  static H2Connection& of(void* user_data) { return *static_cast<H2Connection*>(user_data); }

  std::shared_ptr<H2Stream> find(std::int32_t id) {
    const auto at = streams_.find(id);
    return at == streams_.end() ? nullptr : at->second;
  }

  // A frame that carries request or answer bytes: the connection is not idle.
  void exchanged() { last_exchange_ = Clock::now(); }

  // Hands what was read to nghttp2 a slice at a time, and before each slice waits while the peer leaves too much
  // untaken: a peer that sends and reads nothing is no longer read, and TCP holds it back. While the hub still
  // works on or writes what the peer sent before, each slice waits for its turn among such connections, and is
  // smaller; not so before the connection's first request is whole, nor for a till of the branch, whose polls and
  // posts must not queue behind peers that take nothing. The requests made whole are dispatched once nghttp2 has
  // returned. False: the connection cannot go on.
  asio::awaitable<bool> take_in(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      if (!co_await output_.room()) co_return false;
      const bool untaking = output_.untaken() > 0 || session_->unsent() > 0;
      session_->lane->untaking = untaking;
      const bool more = requested_ && !session_->lane->known && (working_ > 0 || untaking);
      if (more && !co_await bulk_->wait()) co_return false;
      const struct Turn {
        BulkPlace* place;
        ~Turn() {
          if (place) place->done();
        }
      } turn{more ? bulk_.get() : nullptr};
      const std::size_t slice = std::min(more ? H2_BULK_SLICE : H2_SLICE, size - at);
      if (nghttp2_session_mem_recv(h2_, data + at, slice) < 0) co_return false;
      at += slice;
      // Finishing, a connection still takes its first request, then goes away.
      if (!session_->asked && nghttp2_session_get_last_proc_stream_id(h2_) > 0) {
        session_->asked = true;
        if (session_->finishing) go_away();
      }
      dispatch_ready();
      if (!output_.pull(h2_)) co_return false;
      count_spent();
    }
    co_return true;
  }

  // What the connection spends beyond its streams, counted in its hold: what nghttp2 holds past its start
  // (frames queued for the peer, the streams' records, the header tables) and the bytes waiting for the peer.
  void count_spent() {
    const std::size_t bytes = memory_.bytes - std::min(memory_.bytes, memory_at_start_) + output_.cost();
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
        requested_ = true;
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
    self.output_.wake();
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
    output_.wake();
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
    output_.wake();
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
        exchange.caller_accepted = self->session_->caller_accepted();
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
    if (!output_.writing() && !waits().answering) output_.answer_waits();
    stream.answer_due = Clock::now() + limits_.answer;
    if (nghttp2_submit_response(h2_, stream.id, headers.data(), headers.size(), stream.out.empty() ? nullptr : &body) !=
        0) {
      reset(stream.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    output_.wake();
  }

  // Refuses new streams; the open ones finish, then the connection closes.
  void go_away(std::uint32_t code = NGHTTP2_NO_ERROR) {
    if (going_away_ || !reading_) return;
    going_away_ = true;
    nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(h2_), code, nullptr, 0);
    output_.wake();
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

  // The output's: the connection reads on, and so the writer goes on.
  bool reading() const override { return reading_; }
  void spent() override { count_spent(); }
  void turned() override { update(); }
  // The peer took some of what is written: a stalled answer is being taken again.
  void progressed() override {
    if (stalled_) update();
  }

  H2Timing timing() const {
    return {.writing = output_.writing(),
            .write_started = output_.write_started(),
            .progressed = output_.progressed(),
            .last_exchange = last_exchange_,
            .working = working_};
  }
  H2Waits waits() const { return h2_waits(streams_, timing(), limits_, Clock::now()); }

  // The connection's turn in the registry, and its deadline.
  void update() {
    if (!reading_) return;
    const H2Waits now = waits();
    // Writing from an answer's submission until the write of its end has completed, while the peer takes it;
    // its peer may have read it before, and then a next connection of the peer's waits for this one to end.
    stalled_ = now.stalled;
    if (working_ > 0)
      session_->slot.hub_turn();
    else if (now.stalled)
      session_->slot.stalled();
    else if (output_.writing() || now.answering)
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

  // A deadline passed: a late answer's stream is reset; a late request, write or idleness ends the connection.
  void overdue() {
    due_ = Clock::time_point::max();
    if (!reading_) return;
    const H2Overdue late = h2_overdue(streams_, timing(), limits_, Clock::now());
    for (const std::int32_t id : late.late) reset(id, NGHTTP2_CANCEL);
    if (late.cut) {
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
  H2Output output_;
  std::shared_ptr<BulkPlace> bulk_;
  H2Streams streams_;
  std::set<std::int32_t> resets_;  // by the hub, the latest H2_RESETS_KEPT
  std::int32_t highest_ = 0;       // the highest stream id the peer has sent HEADERS on
  bool requested_ = false;         // a request of it was made whole and dispatched
  std::vector<std::shared_ptr<H2Stream>> ready_;  // made whole by what nghttp2 was just given
  std::size_t working_ = 0;        // requests with the router
  std::size_t refused_signings_ = 0;
  Clock::time_point last_exchange_ = Clock::now();
  Clock::time_point due_ = Clock::time_point::max();
  bool reading_ = true;
  bool stalled_ = false;
  bool going_away_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Session> session, std::shared_ptr<const Served> served) {
  auto connection = std::make_shared<H2Connection>(std::move(session), std::move(served));
  if (connection->start()) co_await connection->run();
}

}  // namespace server
