/*
 * Fits the in-till hub and the hub search to the interface the shell calls. The running server
 * lives in the shell's record between calls: `start_in_till_hub` moves it into a temporary
 * InTillHub, lets the keeper work on it and moves back what is left.
 */
#include "hub/till_store_hub.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The running server as the shell's record holds it.
class HeldHub final : public app::RunningHub {
 public:
  explicit HeldHub(HubThread thread) : thread(std::move(thread)) {}
  HubThread thread;
};

}  // namespace

TillStoreHub::TillStoreHub(InTillHub base, discovery::FindOptions find)
    : base_(std::move(base)), find_(std::move(find)) {
  // A server in the given base is dropped, since `start_in_till_hub` takes the running one from
  // the shell's record.
  base_.server.reset();
}

std::expected<bool, std::string> TillStoreHub::start_in_till_hub(till::Till& till, app::InTillHub& hub) {
  InTillHub state;
  state.advertised_address = hub.lan_host;
  state.port = hub.port;
  state.announce = hub.announce;
  state.bind_host = base_.bind_host;
  state.lan_ip = base_.lan_ip;
  state.mdns = base_.mdns;
  state.start_wait = base_.start_wait;
  // With no server in the record the cast gives null and the keeper starts from none.
  if (auto* held = dynamic_cast<HeldHub*>(hub.server.get())) state.server.emplace(std::move(held->thread));
  hub.server.reset();
  auto running = server::start_in_till_hub(state, till);
  // Put back before the error is looked at, so a server that is still held after a failure stays
  // with the record.
  if (state.server) hub.server = std::make_unique<HeldHub>(std::move(*state.server));
  if (!running) return std::unexpected(running.error().message());
  return *running;
}

std::expected<void, std::string> TillStoreHub::find_hub(till::Till& till) {
  auto found = discovery::find_hub(till, find_);
  if (!found) return std::unexpected(found.error().message());
  return {};
}

TillStoreHub loopback_store_hub() {
  InTillHub base;
  base.bind_host = kLoopback;
  base.lan_ip = [] { return std::optional<std::string>(kLoopback); };
  base.mdns.interface_address = kLoopback;
  base.mdns.host_addresses = std::vector<std::string>{kLoopback};
  discovery::FindOptions find;
  find.destination.interface_address = kLoopback;
  return TillStoreHub(std::move(base), std::move(find));
}

}  // namespace server
