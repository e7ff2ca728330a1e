/*
 * Turns a hub's identity into a DNS-SD service instance and keeps an mDNS responder running for
 * it. The instance and host names both come from the device uuid, and the TXT pairs are flattened
 * to "key=value" strings before the responder starts. The Advertisement that comes back owns the
 * responder until withdraw or its destructor stops it.
 */
#include "hub/announcement.hpp"

namespace discovery {

namespace {

constexpr std::size_t HOST_UUID_CHARACTERS = 12;

bool letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string instance_name(std::string_view device_uuid) {
  return std::string(device_uuid) + "." + std::string(SERVICE_TYPE);
}

std::string host_name(std::string_view device_uuid) {
  std::string host = "vorlek-hub-";
  std::size_t taken = 0;
  // Dashes are skipped without counting, so a uuid starting "3f2a9c10-7b4e-" gives
  // "vorlek-hub-3f2a9c107b4e.local.". A uuid with fewer usable characters gives a shorter name,
  // not an error.
  for (const char c : device_uuid) {
    if (taken == HOST_UUID_CHARACTERS) break;
    if (!letter_or_digit(c)) continue;
    host.push_back(c);
    ++taken;
  }
  return host + ".local.";
}

std::vector<std::pair<std::string, std::string>> txt_properties(const hub_link::HubIdentity& identity,
                                                                std::string_view fingerprint) {
  return {{"tenant", identity.tenant_uuid}, {"branch", identity.branch_uuid},   {"device", identity.device_uuid},
          {"version", identity.app_version}, {"api", "1"}, {"fp", std::string(fingerprint)}};
}

Advertisement::~Advertisement() {
  // A moved-from Advertisement has a null responder, so only the object that ends up owning it
  // withdraws.
  if (responder) withdraw(*this);
}

std::expected<Advertisement, std::string> advertise(const hub_link::HubIdentity& identity, std::uint16_t port,
                                                    std::string_view fingerprint, const mdns::ResponderOptions& options) {
  mdns::ServiceInstance service;
  service.service_type = dns::Name::from_text(SERVICE_TYPE);
  const std::string full_name = instance_name(identity.device_uuid);
  service.instance = dns::Name::from_text(full_name);
  service.host = dns::Name::from_text(host_name(identity.device_uuid));
  service.port = port;
  for (const auto& [key, value] : txt_properties(identity, fingerprint)) service.txt.push_back(key + "=" + value);
  auto responder = mdns::Responder::start(std::move(service), options);
  if (!responder) return std::unexpected(std::move(responder.error()));
  return Advertisement(full_name, std::move(*responder));
}

void withdraw(Advertisement& advertisement) {
  if (!advertisement.responder) return;
  // Unregistering comes first because the goodbye needs a responder that still runs. The reset
  // then makes a second withdraw, or the destructor after it, do nothing.
  advertisement.responder->unregister();
  advertisement.responder->shutdown();
  advertisement.responder.reset();
  advertisement.full_name.clear();
}

}  // namespace discovery
