#pragma once
// Inside the hub server: an HTTP/1.1 connection's requests one after another, each answered by the same router
// as HTTP/2 streams, with what each request's head, body and answer hold counted in the peer's bound.
#include <boost/system/error_code.hpp>
#include <memory>

#include "hub/awaitable.hpp"
#include "hub/session.hpp"

namespace server {

// On the strand, after the handshake (`error` its outcome): serves requests while the connection is kept alive,
// then closes its TLS side unless the connection was cut.
boost::asio::awaitable<void> serve_http11(std::shared_ptr<Session> session, std::shared_ptr<const Served> served,
                                          boost::system::error_code error);

}  // namespace server
