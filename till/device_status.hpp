#pragma once
// The state report every start screen and status check asks for first: is a device open, is its database
// usable, how much waits to be sent, is a shift open, is the back office reachable, is this app allowed.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace till {

// The open device as the device record names it.
struct DeviceSummary {
  std::string device_uuid;
  std::string device_code;
  std::string device_name;
  std::string branch_uuid;
  std::string branch_code;
  std::optional<std::string> branch_name;  // none when the branch row is missing or unreadable
  std::string tenant_name;
  std::string role;  // "till", "hub" or "till_and_hub"
  std::string receipt_prefix;
  std::string api_base_url;

  bool operator==(const DeviceSummary&) const = default;
};

struct DeviceStatus {
  bool enrolled = false;
  std::string database = "not_open";  // "not_open", "healthy" or "damaged"
  bool migration_pending = false;
  std::optional<std::string> damaged_detail;
  std::optional<DeviceSummary> device;
  bool bootstrapped = false;
  bool revoked = false;
  bool wipe_requested = false;
  std::int64_t outbox_depth = 0;  // -1 on a damaged device whose outbox cannot be counted
  std::optional<std::string> open_shift_uuid;
  std::int64_t schema_version = 0;
  std::string app_version;
  std::optional<std::int64_t> last_successful_sync_at;
  std::optional<std::int64_t> clock_offset_ms;
  bool online = false;
  std::optional<std::int64_t> offline_since;
  std::optional<std::string> min_app_version;
  bool update_required = false;

  // Keys in the declared order, absent values as null.
  std::string to_json_text() const;

  bool operator==(const DeviceStatus&) const = default;
};

// Answers from the device open at this moment, also while a restore or wipe holds it; changes nothing.
// lock_poisoned; the failure of a device that could not be opened again (Till::keep_reopen_failure), as a
// start that failed so answers it; on a healthy device the read errors and a missing device record.
std::expected<DeviceStatus, errors::PosError> state(Till& till);

// Three numbers of a version text: trimmed, leading "v"s dropped, cut at ".", "-" and "+".
std::array<std::uint64_t, 3> parse_version(std::string_view text);

// True when the current version is older than the minimum.
bool compare_versions(std::string_view current, std::string_view minimum);

}  // namespace till
