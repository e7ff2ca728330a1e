#pragma once
// The read-only checks behind the setup wizard's system check and the settings' connection and store-hub
// panels, and the count of records not yet synced. None needs a staff session or writes to the store.
// The sync-problems list and its subject lookup are the till service's (till/sync_problems.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/status_views.hpp"
#include "till/sync_problems.hpp"

namespace screen_ops {

// The smallest free space the till is happy with: 1 GiB.
inline constexpr std::uint64_t kEnoughDiskBytes = 1'073'741'824;

// An address to probe, "host" or "host:port", and the port used when it names none.
struct ProbeTarget {
  std::string address;
  std::uint16_t default_port = 0;
};

// The internet targets: 1.1.1.1 on port 443, then 8.8.8.8 on port 53. VORLEK_INTERNET_PROBE and
// VORLEK_INTERNET_PROBE_FALLBACK ("host" or "host:port") stand in for them when set and not empty.
std::vector<ProbeTarget> internet_probe_targets();

// Where the connection checks knock. The internet targets are tried in order until one answers.
struct ProbeTargets {
  std::vector<ProbeTarget> internet = internet_probe_targets();
  std::uint16_t hub_default_port = 8443;
  std::chrono::milliseconds time_limit{3000};
};

// Works without an opened device. io when the data folder cannot be created.
std::expected<SystemCheck, errors::PosError> system_check(till::Till& till);

// False only when the free space is known and below kEnoughDiskBytes.
bool enough_disk(std::optional<std::uint64_t> free_bytes);

// Network failures never fail the check; only the device gate and the hub address read do.
std::expected<ConnectionCheck, errors::PosError> check_connection(till::Till& till, const ProbeTargets& targets = {});

std::expected<HubLinkStatus, errors::PosError> hub_status(till::Till& till, const ProbeTargets& targets = {});

// Outbox rows pending, sending or held, plus the deferred mutations.
std::expected<std::int64_t, errors::PosError> unsynced_record_count(till::Till& till);

// Whether a TCP connection to the first address the text resolves to opens within the time limit. A text
// with ":" is taken as host and port; otherwise the default port is used. Nothing is sent.
bool probe_tcp(std::string_view address, std::uint16_t default_port,
               std::chrono::milliseconds time_limit = std::chrono::milliseconds(3000));

}  // namespace screen_ops
