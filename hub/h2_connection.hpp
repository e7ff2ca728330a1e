#pragma once
// Inside the hub server: an HTTP/2 connection's streams through nghttp2, each answered by the same router as
// HTTP/1.1 requests, within the connection's own bounds of streams, header lists and what it holds.
#include <cstddef>
#include <memory>
#include <string_view>

#include "hub/awaitable.hpp"
#include "hub/session.hpp"

namespace server {

inline constexpr std::string_view H2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// One request's header list, counted as RFC 9113 counts it (each field's name and value and 32 more).
inline constexpr std::size_t H2_HEADER_LIST = 65536;

// On the strand, with the preface read into the session's buffer: serves until the peer or the hub ends the
// connection.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Session> session, std::shared_ptr<const Served> served);

}  // namespace server
