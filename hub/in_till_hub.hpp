#pragma once
// The keeper of the hub server inside a till: started when the till's record says it runs the hub, with its
// address saved as "hub.lan_address" for the back office, and stopped when the record says otherwise. The
// store-hub thread calls it every 15 s with the same state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/till_gate.hpp"
#include "hub/hub_thread.hpp"
#include "hub/mdns_responder.hpp"
#include "hub/tls_identity.hpp"

namespace server {

// The till's own address on its default route; none without one.
std::optional<std::string> local_lan_ip();

struct InTillHub {
  std::optional<std::string> advertised_address;  // saved instead of the till's LAN address
  std::optional<HubThread> server;                // the running hub
  std::uint16_t port = HUB_PORT;
  bool announce = true;

  // For tests: the listening address, the LAN address lookup, the announcement's group and addresses, and
  // how long a start waits to see the server listen.
  std::string bind_host = "0.0.0.0";
  std::function<std::optional<std::string>()> lan_ip = local_lan_ip;
  mdns::ResponderOptions mdns{};
  std::chrono::milliseconds start_wait{5000};
};

// Starts or stops the hub as "device.runs_store_hub" says (a failed read: not running it); answers whether
// one runs afterwards. A server that ended by itself, or ended before it listened, counts as stopped:
// its error is answered and "hub.lan_address" cleared, and the next call starts anew.
std::expected<bool, ServerError> start_in_till_hub(InTillHub& hub, till::Till& till);

}  // namespace server
