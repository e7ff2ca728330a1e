#pragma once
// The store hub's HTTPS server, the same in a till that hosts the hub and in the hub program: it prepares
// the TLS identity, binds the listener, announces the hub by multicast DNS (the bound port), serves the route
// table over HTTP/2 (nghttp2) or HTTP/1.1 on TLS 1.2 and 1.3 within the connection limits and deadlines, and on
// the stop signal drains its connections for up to 5 s (HTTP/2 ones refuse new streams and finish the open
// ones), cuts what is left and withdraws the announcement.
#include "hub/awaitable.hpp"
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/till_gate.hpp"
#include "hub/connections.hpp"
#include "hub/etims_link.hpp"
#include "hub/mdns_responder.hpp"
#include "hub/server_state.hpp"
#include "hub/stop_signal.hpp"
#include "hub/tls_identity.hpp"

namespace server {

inline constexpr std::uint16_t HUB_PORT = 8443;

struct HubServerConfig {
  std::string bind_address = "0.0.0.0";  // every IPv4 interface
  std::uint16_t port = HUB_PORT;          // 0: a free one, which is what gets announced and logged
  std::shared_ptr<EtimsLink> etims = std::make_shared<UnconfiguredEtimsLink>();
  // The hub program's supervisor cell; none when it runs no control unit.
  std::shared_ptr<ProcessCell> process;
  bool announce = true;
  mdns::ResponderOptions mdns;
  WallClock clock = time_util::now_ms;
  std::size_t store_threads = 4;
  // The threads that run the server's io_context: at most so many take up the connections' work at once, in the
  // order of their lanes. 0: one per core.
  std::size_t workers = 0;
  // The total is further bounded by the descriptors the process may open.
  ConnectionLimits connections;
  // A listening socket handed to the process (take_handed_listener): the listener when it listens on the address
  // and port above, else the server binds its own. At the stop only this descriptor is closed, the socket is not
  // shut down: what waits in its backlog is the next server's.
  std::optional<int> handed_listener;
  // Told the bound port once the server listens.
  std::function<void(std::uint16_t port)> on_listening;
  // Called for each accepted connection before it is set up; a test's stand-in for memory running out there.
  std::function<void()> on_accepted;
  // Called on the store pool's thread before each store step; a test's stand-in for a slow store.
  std::function<void()> on_store_step;
  // Called as each request reaches the router, and as a connection sets up a request from its head (over
  // HTTP/2 inside nghttp2's callback): a test's stand-ins for a request, and a connection, that fail.
  std::function<void()> on_request;
  std::function<void()> on_request_head;
  // Called as an HTTP/2 connection begins to read each frame, inside nghttp2 (it may not throw): a test's count
  // of what the hub takes in.
  std::function<void()> on_frame;
  // Told the connection registry once the server listens: a test's view of the places held.
  std::function<void(std::shared_ptr<const ConnectionRegistry>)> on_registry;
};

// What one peer address may make the hub hold of its requests and untaken answers, over all its connections:
// as many of the largest requests as it may have connections, and no more than a quarter of what all peers
// together may, so that one address alone cannot take the room of the others.
std::size_t peer_hold_limit(const ConnectionLimits& limits);

// The buffers asked for each accepted socket, from its share of `unsent` (the total's sockets share it alike): its
// send buffer so that what it holds of what the hub wrote and its peer has not taken stays within the share
// (socket_unsent_bound), its receive buffer so that what its peer sent and the hub has not read does too.
struct SocketBuffers {
  int send = 0;
  int receive = 0;
};
SocketBuffers socket_buffers(const ConnectionLimits& limits);
// What the kernel lets one such socket hold unsent at most: its send buffer twice over (the kernel doubles what
// it is asked for, for its own bookkeeping) and one write let past a full buffer, up to the largest segment it
// builds (64 KB).
std::size_t socket_unsent_bound(const ConnectionLimits& limits);

// Runs on the caller's executor (its threads serve the connections; store work has a pool of its own) and
// returns once the server has stopped: after a stop published on (or the closing of) the stop signal, or
// when it could not start. Core and Certificate errors while preparing, Network when the listener fails.
boost::asio::awaitable<std::expected<void, ServerError>> serve(HubServerConfig config, std::shared_ptr<till::Till> till,
                                                               StopReceiver stop);

}  // namespace server
