#pragma once
// The store hub's announcement on the shop network: the service "_vorlek-hub._tcp.local." under the hub
// device's uuid, its host, port and the six TXT pairs (tenant, branch, device, version, api, fp).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/mdns_responder.hpp"
#include "hub_link/link_store.hpp"

namespace discovery {

inline constexpr std::string_view SERVICE_TYPE = "_vorlek-hub._tcp.local.";

// "<uuid>._vorlek-hub._tcp.local."
std::string instance_name(std::string_view device_uuid);
// "vorlek-hub-" and the first 12 letters and digits of the uuid, then ".local."
std::string host_name(std::string_view device_uuid);
std::vector<std::pair<std::string, std::string>> txt_properties(const hub_link::HubIdentity& identity,
                                                                std::string_view fingerprint);

// The registered instance and its responder; dropping it withdraws the announcement.
struct Advertisement {
  std::string full_name;
  std::unique_ptr<mdns::Responder> responder;

  Advertisement(std::string full_name, std::unique_ptr<mdns::Responder> responder)
      : full_name(std::move(full_name)), responder(std::move(responder)) {}
  Advertisement(Advertisement&&) noexcept = default;
  Advertisement& operator=(Advertisement&&) = delete;
  Advertisement(const Advertisement&) = delete;
  ~Advertisement();
};

// The responder's failure text when it cannot start.
std::expected<Advertisement, std::string> advertise(const hub_link::HubIdentity& identity, std::uint16_t port,
                                                    std::string_view fingerprint,
                                                    const mdns::ResponderOptions& options = {});

// Says goodbye on the network and stops the responder.
void withdraw(Advertisement& advertisement);

}  // namespace discovery
