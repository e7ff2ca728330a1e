#include "hub/http1_connection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "hub/holds.hpp"
#include "hub/layer.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// The rest of a body answered before it was read is read and dropped, so that the close does not reset the
// connection under the answer: at most this much, each read within CLOSE_LIMIT, all within LINGER_TIME.
constexpr std::size_t LINGER_BYTES = 2 * BODY_LIMIT;
constexpr std::chrono::seconds LINGER_TIME{5};

// What Beast's parser spends on a field beyond its name and value (its list and set links and offsets), as
// measured; each field is a block of its own.
constexpr std::size_t PARSED_FIELD = 64;
// What a request's head may cost held whatever the bounds: well above an honest one, so that past the bounds a
// request is still answered (its body refused as too large) instead of its connection closing.
constexpr std::size_t HEAD_KEPT = 8192;

// What one field of a head costs the hub: the parser's block and the request's copy.
std::size_t head_field_cost(std::size_t name, std::size_t value) {
  return block_cost(PARSED_FIELD + name + value + 4) + field_cost(name, value);
}

enum class Head { Read, Failed, NoRoom };

// Reads a request's head, counting what its fields cost against the request's hold as the parser keeps them:
// up to HEAD_KEPT whatever the bounds, and beyond it only as long as the peer and all peers stay within theirs.
// Failed when it cannot be read, NoRoom when it would take them past their bound: either way the connection
// is to be closed.
asio::awaitable<Head> read_head(Session& session, http::request_parser<http::empty_body>& head, RequestHold& hold,
                                error_code& error) {
  const auto& fields = head.get();
  std::optional<http::fields::const_iterator> last;
  std::size_t cost = 0;
  while (!head.is_header_done()) {
    co_await http::async_read_some(session.stream(), session.buffer, head,
                                   asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Head::Failed;
    for (auto at = last ? std::next(*last) : fields.begin(); at != fields.end(); ++at) {
      const std::size_t more = head_field_cost(at->name_string().size(), at->value().size());
      if (cost + more <= HEAD_KEPT)
        hold.keep(more);
      else if (!hold.take(more))
        co_return Head::NoRoom;
      cost += more;
      last = at;
    }
  }
  co_return Head::Read;
}

// While an answer is written: the connection is stalled once its peer has taken none of it for the stall
// limit, and writing again as soon as it takes some.
class StallWatch {
 public:
  StallWatch(Session& session, std::chrono::milliseconds stall)
      : session_(session), stall_(stall), timer_(session.strand) {
    arm();
  }
  void progressed() {
    if (timer_.passed()) {
      session_.slot.writing();
      session_.lane->untaking = false;
    }
    arm();
  }

 private:
  void arm() {
    timer_.arm(stall_, [&session = session_] {
      session.slot.stalled();
      session.lane->untaking = true;
    });
  }

  Session& session_;
  const std::chrono::milliseconds stall_;
  Deadline timer_;  // disarmed as the watch ends
};

// Writes an answer whole, never cut meanwhile unless its peer takes nothing of it; closed at the answer's
// deadline.
asio::awaitable<void> write_answer(Session& session, http::response<http::string_body>& answer,
                                   const ConnectionLimits& limits, error_code& error) {
  session.answering(limits.answer);
  StallWatch watch(session, limits.stall);
  http::serializer<false, http::string_body> serializer(answer);
  while (!error && !serializer.is_done()) {
    co_await http::async_write_some(session.stream(), serializer, asio::redirect_error(asio::use_awaitable, error));
    watch.progressed();
  }
}

// One request read from a connection; its body only when the layer asks. What it holds (its head, its body
// and its answer) is counted in the request's hold.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Session& session, http::request_parser<http::empty_body>& head, RequestHold& hold,
                     const ConnectionLimits& limits)
      : session_(session), head_(head), hold_(hold), limits_(limits) {
    const auto& message = head.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.peer_address = session.peer;
    waiter = session.waiter;
    caller_accepted = session.caller_accepted();
    keep_alive_ = message.keep_alive();
    if (head.is_done()) body_read_ = true;
  }
  ConnectionExchange(const ConnectionExchange&) = delete;
  ConnectionExchange& operator=(const ConnectionExchange&) = delete;

  asio::awaitable<bool> read_body(std::size_t limit) override {
    if (body_read_ || body_failed_) co_return body_read_;
    body_failed_ = true;
    const auto length = head_.content_length();
    if (length && *length > limit) co_return false;
    // The parser sets the declared length aside at once; a body without one grows as it comes.
    std::size_t held = length ? block_cost(static_cast<std::size_t>(*length) + 1) : 0;
    if (!hold_.take(held)) {
      no_room_ = true;
      co_return false;
    }
    error_code error;
    if (beast::iequals(head_.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      session_.wait_for_peer(limits_.answer);
      co_await http::async_write(session_.stream(), go_on, asio::redirect_error(asio::use_awaitable, error));
      session_.hub_turn();
      if (error) co_return false;
    }
    http::request_parser<http::string_body> body(std::move(head_));
    body.body_limit(limit);
    const auto until = std::chrono::steady_clock::now() + limits_.body;
    while (!error && !body.is_done()) {
      session_.wait_for_body(std::min(until, std::chrono::steady_clock::now() + limits_.body_read));
      co_await http::async_read_some(session_.stream(), session_.buffer, body,
                                     asio::redirect_error(asio::use_awaitable, error));
      const std::size_t cost = block_cost(body.get().body().capacity() + 1);
      if (cost <= held) continue;
      if (!hold_.take(cost - held)) {
        no_room_ = true;
        break;
      }
      held = cost;
    }
    session_.hub_turn();
    if (error || !body.is_done()) co_return false;
    request.body = std::move(body.get().body());
    body_read_ = true;
    body_failed_ = false;
    co_return true;
  }
  bool body_read() const override { return body_read_; }
  bool lacked_room() const override { return no_room_; }
  bool keep_alive() const { return keep_alive_; }

 private:
  Session& session_;
  http::request_parser<http::empty_body>& head_;
  RequestHold& hold_;
  const ConnectionLimits& limits_;
  bool keep_alive_ = false;
  bool body_read_ = false;
  bool body_failed_ = false;
  bool no_room_ = false;
};

http::response<http::string_body> to_response(Answer answer, bool head_request, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(answer.status);
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  if (answer.retry_after > 0) response.set(http::field::retry_after, std::to_string(answer.retry_after));
  const std::size_t length = answer.body.size();
  // A HEAD answer keeps the status and the length of what GET would send, without the body.
  if (!head_request) response.body() = std::move(answer.body);
  response.content_length(length);
  response.keep_alive(keep_alive);
  return response;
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
    dropped += co_await session.stream().async_read_some(asio::buffer(chunk),
                                                         asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  session.hub_turn();
}

}  // namespace

// On the strand, after the handshake: requests one after another while the connection is kept alive.
asio::awaitable<void> serve_http11(std::shared_ptr<Session> session, std::shared_ptr<const Served> served,
                                   error_code error) {
  auto& stream = session->stream();
  const ConnectionLimits& limits = served->limits;
  bool first = true;
  std::size_t refused_signings = 0;
  // Finishing, a connection still answers its first request.
  while (!error && (!session->finishing || !session->asked)) {
    session->idle = true;
    // What a large request grew the buffer to goes back before the connection waits for its next one.
    if (session->buffer.capacity() > FIRST_READ) session->buffer.shrink_to_fit();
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
    RequestHold hold(served->holds, session->counted_as);
    const Head read = co_await read_head(*session, head, hold, error);
    session->idle = false;
    if (read == Head::Failed) break;
    session->asked = true;
    if (read == Head::NoRoom) {
      // Answered, and the rest of the request read and dropped so that the close does not reset the answer.
      auto refusal = to_response(no_room_response(), false, false);
      co_await write_answer(*session, refusal, limits, error);
      if (!error) co_await drop_rest_of_body(*session, std::nullopt, limits);
      break;
    }
    session->hub_turn();
    if (served->on_request_head) served->on_request_head();

    std::optional<std::uint64_t> declared;
    if (const auto length = head.content_length()) declared = *length;
    const bool has_body = !head.is_done();
    ConnectionExchange exchange(*session, head, hold, limits);
    const bool head_request = exchange.request.method == "HEAD";
    Answer answer = co_await answer_request(*served, exchange);
    if (answer.abandon || session->waiter.cut->load()) break;
    if (answer.refused_caller) ++refused_signings;
    // An answer given before the body was read ends the connection: the unread bytes would follow.
    const bool keep_alive = exchange.keep_alive() && exchange.body_read() && !session->finishing &&
                            refused_signings < REFUSED_SIGNINGS;
    auto response = to_response(std::move(answer), head_request, keep_alive);
    // Kept until the peer has taken it.
    hold.keep(text_cost(response.body().capacity()));
    // Never cut while its peer takes it. Its peer may read it before the write's completion runs here: a next
    // connection of the peer's then waits for this one to end.
    co_await write_answer(*session, response, limits, error);
    if (!error && has_body && !exchange.body_read()) co_await drop_rest_of_body(*session, declared, limits);
    if (!keep_alive) break;
  }
  // Finished (for room or the stop), it closes once its answer is written: a newcomer may wait for its place.
  if (!session->waiter.cut->load() && !session->finishing) {
    session->idle = true;
    session->wait_for_peer(CLOSE_LIMIT, true);
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, error));
  }
}

}  // namespace server
