#pragma once
// One request as the hub's router, layer and routes see it, apart from how it came in: the head as sent,
// the body once read, the peer's address and, after the signed-request layer, the calling till.
#include "hub/awaitable.hpp"
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/ticket_signal.hpp"

namespace server {

// The calling till as the layer accepted it: the "x-vorlek-device" text exactly as sent.
struct CallerDevice {
  std::string device_uuid;
};

struct Request {
  std::string method;  // as sent
  std::string target;  // path and query as sent, nothing decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;    // once read
  std::optional<std::string> peer_address;  // IP text without port
  std::optional<CallerDevice> caller;       // set by the signed-request layer only

  // The target up to its first "?"; "/" when that is empty.
  std::string_view path() const;
  // After the first "?"; empty without one.
  std::string_view query() const;
};

// The first value of the header (names without regard to case) when every byte of it is a tab or lies in
// 32 to 126; none when it is missing or holds any other byte.
std::optional<std::string_view> header_text(const Request& request, std::string_view name);

// A request on its way through the router: the body is read only when the layer asks for it.
class Exchange {
 public:
  virtual ~Exchange() = default;

  Request request;
  // What a long poll of this request parks on.
  Waiter waiter;
  // Told by the signed-request layer as it accepts the caller: the connection it came on puts its work, and its
  // address its places, first.
  std::function<void()> caller_accepted;

  // Reads the whole body into request.body, at most `limit` bytes; false when it is larger or cannot be
  // read. Read once; later calls answer the first outcome.
  virtual boost::asio::awaitable<bool> read_body(std::size_t limit) = 0;
  // Whether the body was read whole (a request without one counts as read).
  virtual bool body_read() const = 0;
  // Whether read_body failed for want of room to hold the body, rather than for its size or the peer.
  virtual bool lacked_room() const { return false; }
};

}  // namespace server
