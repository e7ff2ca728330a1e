#pragma once
// Inside the hub server: one HTTP/2 stream as a connection keeps it, from its request's first header to its
// answer's last frame, and the exchange its request makes with the router.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hub/awaitable.hpp"
#include "hub/holds.hpp"
#include "hub/request.hpp"
#include "hub/session.hpp"
#include "hub/ticket_signal.hpp"

namespace server {

struct H2Stream {
  H2Stream(std::int32_t id, const Strand& strand, std::shared_ptr<ConnectionHold> hold)
      : id(id), hold(std::move(hold)) {
    waiter.timer = std::make_shared<boost::asio::steady_timer>(strand);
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
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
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

// A connection's streams, by id.
using H2Streams = std::map<std::int32_t, std::shared_ptr<H2Stream>>;

// A request whose body came whole, or too large, before the router saw it; or one the router answers from its
// head, whose body is not waited for.
class H2Exchange final : public Exchange {
 public:
  explicit H2Exchange(H2Stream& stream)
      : too_large_(stream.too_large), whole_(!stream.arriving && !stream.on_its_head) {
    request = std::move(stream.request);
    waiter = stream.waiter;
  }
  boost::asio::awaitable<bool> read_body(std::size_t limit) override {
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

}  // namespace server
