#include "hub/in_till_hub.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "core/hub_link.hpp"
#include "hub_link/link_store.hpp"
#include "records/try.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// The documentation address (RFC 5737): connecting a UDP socket to it sends nothing but picks the route.
constexpr const char* ROUTE_PROBE_ADDRESS = "192.0.2.1";
constexpr std::uint16_t ROUTE_PROBE_PORT = 9;
constexpr std::chrono::milliseconds ENDED_CHECK{10};

ServerError keeper_core_error(errors::PosError error) { return ServerError::from_core(std::move(error)); }

// Told by the server once it listens.
struct KeeperListening {
  std::mutex mutex;  // guards port
  std::condition_variable changed;
  std::optional<std::uint16_t> port;
};

// The hub is not running (any more): the back office is told so at the next sync pass.
std::expected<void, ServerError> note_stopped(till::Till& till) {
  VORLEK_TRY_VOID_AS(hub_link::save_lan_address(till, std::nullopt), keeper_core_error);
  till.sync_wake.notify();
  return {};
}

// Joins the held server and drops it; its result, else that of clearing the address.
std::expected<void, ServerError> take_stopped(InTillHub& hub, till::Till& till) {
  auto result = stop_hub_thread(*hub.server);
  hub.server.reset();
  auto cleared = note_stopped(till);
  if (!result) return result;
  return cleared;
}

// The bound port once the server listens; none when it ended first or the wait ran out.
std::optional<std::uint16_t> wait_for_listening(KeeperListening& listening, const HubThread& server,
                                                std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(listening.mutex);
  while (!listening.port && !server.ended() && std::chrono::steady_clock::now() < deadline)
    listening.changed.wait_for(lock, ENDED_CHECK);
  return listening.port;
}

}  // namespace

std::optional<std::string> local_lan_ip() {
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code error;
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
  if (!error)
    socket.connect(udp::endpoint(asio::ip::make_address_v4(ROUTE_PROBE_ADDRESS), ROUTE_PROBE_PORT), error);
  if (error) return std::nullopt;
  const auto local = socket.local_endpoint(error);
  if (error || local.address().is_unspecified()) return std::nullopt;
  return local.address().to_string();
}

std::expected<bool, ServerError> start_in_till_hub(InTillHub& hub, till::Till& till) {
  const bool runs_hub = hub_link::runs_store_hub(till).value_or(false);
  if (!runs_hub) {
    if (!hub.server) return false;
    VORLEK_TRY_VOID(take_stopped(hub, till));
    return false;
  }

  if (hub.server) {
    if (!hub.server->ended()) return true;
    // Ended by itself (a port taken later, a failure after the start): not running; start anew.
    VORLEK_TRY_VOID(take_stopped(hub, till));
  }

  VORLEK_TRY(const TlsIdentity identity, tls_setup(till));
  (void)identity;

  HubServerConfig config;
  config.bind_address = hub.bind_host;
  config.port = hub.port;
  config.announce = hub.announce;
  config.mdns = hub.mdns;
  auto listening = std::make_shared<KeeperListening>();
  config.on_listening = [listening](std::uint16_t port) {
    std::lock_guard lock(listening->mutex);
    listening->port = port;
    listening->changed.notify_all();
  };
  VORLEK_TRY(HubThread thread, spawn_hub_thread(till.shared_from_this(), std::move(config)));
  hub.server.emplace(std::move(thread));

  const auto port = wait_for_listening(*listening, *hub.server, hub.start_wait);
  if (!port && hub.server->ended()) {
    VORLEK_TRY_VOID(take_stopped(hub, till));
    return false;
  }

  std::optional<std::string> host = hub.advertised_address;
  if (!host && hub.lan_ip) host = hub.lan_ip();
  const std::string address = host.value_or("127.0.0.1") + ":" + std::to_string(port.value_or(hub.port));
  VORLEK_TRY_VOID_AS(hub_link::save_lan_address(till, address), keeper_core_error);
  till.sync_wake.notify();
  return true;
}

}  // namespace server
