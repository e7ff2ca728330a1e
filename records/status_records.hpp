#pragma once
// Small status records of the till that go out as JSON (outbox payloads, audit details, the diagnostics
// bundle, the device record): PIN lockouts, database health, printers, the device's enrolment record and
// the back office's record of a device. All are written as JSON values, so their keys come out in byte
// order; every key is always written, an absent value as null. None is read back here.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "records/printer_config.hpp"

namespace lockout {
struct Open {
  static constexpr std::string_view tag = "open";
  std::uint32_t failures_left_before_lock = 0;
  bool operator==(const Open&) const = default;
};
struct LockedUntil {
  static constexpr std::string_view tag = "locked_until";
  std::int64_t until_ms = 0;
  bool operator==(const LockedUntil&) const = default;
};
struct LockedUntilManager {
  static constexpr std::string_view tag = "locked_until_manager";
  bool operator==(const LockedUntilManager&) const = default;
};
}  // namespace lockout

// A staff member's or the till's PIN lockout.
struct LockoutState {
  std::variant<lockout::Open, lockout::LockedUntil, lockout::LockedUntilManager> state;

  // {"state": "open", "failures_left_before_lock": n}, {"state": "locked_until", "until_ms": t} or
  // {"state": "locked_until_manager"}.
  nlohmann::json to_value() const;

  bool operator==(const LockoutState&) const = default;
};

namespace health {
struct Healthy {
  static constexpr std::string_view tag = "healthy";
  bool operator==(const Healthy&) const = default;
};
struct Damaged {
  static constexpr std::string_view tag = "damaged";
  std::string detail;  // what the database check reported
  bool operator==(const Damaged&) const = default;
};
}  // namespace health

struct DatabaseHealth {
  std::variant<health::Healthy, health::Damaged> state;

  // {"state": "healthy"} or {"state": "damaged", "detail": text}.
  nlohmann::json to_value() const;

  bool operator==(const DatabaseHealth&) const = default;
};

// The device's enrolment record, the single row of device_state. Times are ms since 1970.
struct DeviceState {
  std::string device_uuid;
  std::string device_code;
  std::string device_name;
  std::string branch_uuid;
  std::string branch_code;
  std::string tenant_uuid;
  std::string tenant_name;
  std::string api_base_url;
  std::string role;  // "till", "hub" or "till_and_hub"
  std::string receipt_prefix;
  std::int64_t enrolled_at = 0;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::int64_t> last_successful_sync_at;
  std::optional<std::int64_t> last_push_at;
  std::optional<std::int64_t> last_pull_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> wipe_requested_at;
  bool wipe_discard_unsynced = false;
  std::optional<std::int64_t> bootstrap_completed_at;
  std::optional<std::int64_t> bootstrap_snapshot_seq;
  std::optional<std::int64_t> server_latest_seq;
  std::optional<std::int64_t> server_clock_offset_ms;
  std::optional<std::string> min_app_version;
  std::optional<std::string> hub_address;
  std::optional<std::string> hub_fingerprint;
  std::optional<std::string> diagnostics_flag;
  std::int64_t schema_version = 0;
  std::string app_version;

  // The 28-key object, or null when the device has no record.
  static nlohmann::json to_value(const std::optional<DeviceState>& state);

  bool operator==(const DeviceState&) const = default;
};

// The back office's record of a device, as its answers carry it.
struct DeviceEntity {
  std::string uuid;
  std::optional<std::int64_t> tenant_id;
  std::string name;
  std::string code;
  std::string kind;
  std::string branch_uuid;
  std::string receipt_prefix;
  nlohmann::json settings;  // as the back office keeps them; null when none
  bool wipe_requested = false;
  std::optional<std::int64_t> next_receipt_counter;
  std::optional<std::int64_t> last_device_seq;
  std::optional<std::string> branch_lan_secret;
  std::optional<std::string> tls_fingerprint;
  bool runs_store_hub = false;
  std::optional<std::string> hub_address;
  nlohmann::json offline;                 // the device's offline allowances as sent; null when none
  std::optional<std::string> updated_at;  // as the back office sends it

  // The 17-key object; `settings` and `offline` copied as they are.
  nlohmann::json to_value() const;

  bool operator==(const DeviceEntity&) const = default;
};

// (text, count) pairs as [[text, count], ...] in list order, e.g. outbox rows per status.
nlohmann::json pair_list_to_value(std::span<const std::pair<std::string, std::int64_t>> pairs);
