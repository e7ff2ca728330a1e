/*
 * Decides whether the hub address a till already has still works, and searches the network for
 * another when it does not. find_hub drives this: it reads the stored address, tests it with probe
 * and, if that fails or there is none, calls browse_and_store. That one passes the till's identity
 * to browse, which turns raw answers into hubs through hub_of, and stores the one it picks.
 * Nothing is kept in memory between calls, and both probe and browse block the calling thread.
 */
#include "hub/discovery.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "core/hub_link.hpp"
#include "core/shared_reads.hpp"
#include "hub/announcement.hpp"
#include "hub_link/link_store.hpp"
#include "records/try.hpp"

namespace discovery {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string address_text(const FoundHub& hub) { return hub.address + ":" + std::to_string(hub.port); }

std::optional<std::string> txt_value(const std::vector<std::string>& txt, std::string_view key) {
  for (const std::string& entry : txt) {
    const std::string_view text(entry);
    const auto equals = text.find('=');
    if (text.substr(0, equals) != key) continue;
    // Only the first "=" separates, so "fp=a=b" gives "a=b" for "fp". A bare "fp" gives an empty
    // string, which callers can tell from a missing key.
    return equals == std::string_view::npos ? std::string() : std::string(text.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<FoundHub> hub_of(const mdns::ResolvedService& answer, std::string_view tenant_uuid,
                               std::string_view branch_uuid) {
  const auto tenant = txt_value(answer.txt, "tenant");
  const auto branch = txt_value(answer.txt, "branch");
  if (!tenant || *tenant != tenant_uuid || !branch || *branch != branch_uuid) return std::nullopt;
  std::string address;
  // The brackets keep the port separable once address_text appends it: "[fe80::1]:8443" still
  // splits at its last colon in probe.
  if (!answer.ipv4.empty())
    address = answer.ipv4.front();
  else if (!answer.ipv6.empty())
    address = "[" + answer.ipv6.front() + "]";
  else
    return std::nullopt;
  return FoundHub{txt_value(answer.txt, "device").value_or(""), std::move(address), answer.port,
                  txt_value(answer.txt, "version"), txt_value(answer.txt, "fp")};
}

std::vector<FoundHub> browse(std::string_view tenant_uuid, std::string_view branch_uuid,
                             std::chrono::milliseconds time_limit, const FindOptions& options) {
  // Fixed once, before the browser starts, so that many answers cannot stretch the browse beyond
  // its limit.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto browser = mdns::Browser::start(SERVICE_TYPE, options.destination,
                                      mdns::BrowseOptions{.ask_again = true, .first_repeat = options.first_repeat});
  if (!browser) return {};
  std::vector<FoundHub> found;
  while (auto answer = (*browser)->next(deadline)) {
    auto hub = hub_of(*answer, tenant_uuid, branch_uuid);
    if (!hub) continue;
    // Answers without a "device" all carry the empty uuid, so they count as one device and only
    // the first is kept.
    const bool known = std::ranges::any_of(found, [&](const FoundHub& f) { return f.device_uuid == hub->device_uuid; });
    if (!known) found.push_back(std::move(*hub));
  }
  (*browser)->shutdown();
  return found;
}

bool probe(std::string_view address, std::chrono::milliseconds time_limit) {
  std::string text(address);
  if (text.find(':') == std::string::npos) text += ":" + std::to_string(DEFAULT_HUB_PORT);
  // The last colon, since an IPv6 host has its own: "[::1]:8443" gives the host "[::1]", then
  // "::1" without brackets, and the port "8443".
  const auto colon = text.rfind(':');
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty()) return false;

  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code error;
  const auto resolved = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
  if (error || resolved.empty()) return false;

  tcp::socket socket(io);
  asio::steady_timer limit(io, time_limit);
  bool connected = false;
  // Each handler ends the other's wait, as run returns only when both have finished: without the
  // cancel, a quick connect would still last the whole limit.
  socket.async_connect(resolved.begin()->endpoint(), [&](const boost::system::error_code& failed) {
    connected = !failed;
    limit.cancel();
  });
  // On expiry, closing the socket aborts the pending connect, whose handler then runs with an
  // error and leaves `connected` false.
  limit.async_wait([&](const boost::system::error_code& cancelled) {
    if (!cancelled) socket.close(error);
  });
  io.run();
  socket.close(error);
  return connected;
}

std::expected<std::optional<std::string>, errors::PosError> browse_and_store(till::Till& till,
                                                                             const FindOptions& options) {
  VORLEK_TRY(const hub_link::HubIdentity identity, hub_link::tenant_identity(till));
  const auto hubs = browse(identity.tenant_uuid, identity.branch_uuid, options.browse_time, options);
  std::optional<bool> runs_hub;  // read only when this till's own answer came
  const FoundHub* chosen = nullptr;
  for (const FoundHub& hub : hubs) {
    if (hub.device_uuid == identity.device_uuid) {
      // A failed read counts as not running the hub, so the till's own answer is passed over and
      // the next one is tried.
      if (!runs_hub) runs_hub = hub_link::runs_store_hub(till).value_or(false);
      if (!*runs_hub) continue;
    }
    chosen = &hub;
    break;
  }
  if (!chosen) return std::optional<std::string>{};
  std::string text = address_text(*chosen);
  VORLEK_TRY_VOID(hub_link::save_discovered_address(till, text));
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<std::string>, server::ServerError> find_hub(till::Till& till, const FindOptions& options) {
  const auto core = [](errors::PosError error) { return server::ServerError::from_core(std::move(error)); };
  std::optional<database::HubTarget> hub;
  {
    // `device` lives only in this block, so it is gone before the probe and the browse, which may
    // take seconds; `hub` is declared outside to outlast it.
    VORLEK_TRY_AS(const auto device, till.opened(), core);
    VORLEK_TRY_AS(hub, device->db.store_hub(), core);
  }
  if (hub) {
    switch (hub->source) {
      case database::HubSource::Typed:
        // None here means that the address in use stands; the caller gets the same result when a
        // browse finds nothing.
        return std::optional<std::string>{};
      case database::HubSource::Found:
        if (probe(hub->address, options.probe_time)) return std::optional<std::string>{};
        // Deleted before browsing, because browse_and_store leaves the setting untouched when it
        // finds no hub and the dead address would remain.
        VORLEK_TRY_VOID_AS(hub_link::save_discovered_address(till, std::nullopt), core);
        break;
      case database::HubSource::Server:
        if (probe(hub->address, options.probe_time)) return std::optional<std::string>{};
        break;
    }
  }
  VORLEK_TRY_AS(auto saved, browse_and_store(till, options), core);
  return saved;
}

}  // namespace discovery
