#pragma once
// The facts about the store hub that a till keeps in its store: the identity a hub announces, the branch's
// device records its callers are checked against, the tills it has seen, and the two hub addresses (the
// in-till hub's own and the one found on the shop network). Whether this till runs the hub is
// hub_link::runs_store_hub (core/hub_link.hpp); the branch LAN secret is hub_link::lan_secret.
// Each operation takes the opened device first; its refusals come back unchanged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/branch_devices.hpp"

namespace hub_link {

struct HubIdentity {
  std::optional<std::int64_t> last_successful_sync_at;  // ms since 1970
  // The "tenant_uuid" of the tenant settings when it is a text, else the device record's.
  std::string tenant_uuid;
  std::string branch_uuid;
  std::string device_uuid;
  std::string device_name;
  std::string app_version;  // the program's, from the core's start options

  bool operator==(const HubIdentity&) const = default;
};

// The not-found "device_state" error without a device record.
std::expected<HubIdentity, errors::PosError> tenant_identity(till::Till& till);
std::expected<HubIdentity, errors::PosError> tenant_identity(till::Till& till, till::OpenTill& device);

// The branch's record of a device, revoked or not; none when the branch does not know it.
std::expected<std::optional<BranchDevice>, errors::PosError> branch_device(till::Till& till, std::string_view uuid);
std::expected<std::optional<BranchDevice>, errors::PosError> branch_device(till::OpenTill& device,
                                                                           std::string_view uuid);

// Tills seen at or after `since` (ms since 1970), the most recently seen first.
std::expected<std::vector<SeenDevice>, errors::PosError> list_seen(till::Till& till, std::int64_t since);

// Records a call of a till at the current time; an absent address or app version keeps the stored one.
std::expected<void, errors::PosError> note_seen(till::Till& till, std::string_view device_uuid,
                                                const std::optional<std::string>& address,
                                                const std::optional<std::string>& app_version);
std::expected<void, errors::PosError> note_seen(till::Till& till, std::string_view device_uuid,
                                                const std::optional<std::string>& address,
                                                const std::optional<std::string>& app_version, std::int64_t now_ms);

// One till's call as the hub noted it.
struct SeenCall {
  std::string device_uuid;
  std::optional<std::string> address;
  std::optional<std::string> app_version;
  std::int64_t at_ms = 0;
};

// Records the calls in their order in one write transaction, each as note_seen would.
std::expected<void, errors::PosError> note_seen_all(till::Till& till, const std::vector<SeenCall>& calls);

// "hub.lan_address": the in-till hub's "<host>:<port>", or the empty text once it has stopped (the key stays).
std::expected<void, errors::PosError> save_lan_address(till::Till& till, const std::optional<std::string>& address);

// "hub.discovered_address": the hub found on the shop network; none removes the key.
std::expected<void, errors::PosError> save_discovered_address(till::Till& till,
                                                              const std::optional<std::string>& address);

}  // namespace hub_link
