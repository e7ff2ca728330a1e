#pragma once
// The branch's devices as the back office describes them (table branch_devices): which one runs the store
// hub, where, and with which certificate; and the store hub's list of the tills that called it
// (table hub_seen_devices).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

struct BranchDevice {
  std::string uuid;
  std::string name;
  std::string code;
  std::string kind;
  std::string branch_uuid;
  bool is_revoked = false;

  bool operator==(const BranchDevice&) const = default;
};

struct StoreHubDevice {
  std::string device_uuid;
  std::optional<std::string> hub_address;      // as stored, untrimmed
  std::optional<std::string> tls_fingerprint;  // 64 lower-case hexadecimal digits

  bool operator==(const StoreHubDevice&) const = default;
};

struct SeenDevice {
  std::string device_uuid;
  std::optional<std::string> name;  // none without a branch device of that uuid
  std::optional<std::string> code;
  std::optional<std::string> address;
  std::optional<std::string> app_version;
  std::int64_t first_seen_at = 0;  // ms since 1970
  std::int64_t last_seen_at = 0;

  bool operator==(const SeenDevice&) const = default;
};

namespace repo::branch_devices {

// Revoked devices are returned too.
std::expected<std::optional<BranchDevice>, db::DbError> get(db::Connection& conn, std::string_view uuid);

// The uuids of the branch's devices that are not revoked, whatever their kind.
std::expected<std::vector<std::string>, db::DbError> active_in_branch(db::Connection& conn,
                                                                      std::string_view branch_uuid);

// The newest non-revoked device whose record says it runs the store hub, else the newest of kind "hub".
std::expected<std::optional<StoreHubDevice>, db::DbError> find_store_hub(db::Connection& conn);

// Without a device: the store hub's fingerprint when there is a store hub; otherwise (or with a device)
// the first fingerprint found in the non-revoked records, newest first, limited to that device when given.
std::expected<std::optional<std::string>, db::DbError> hub_fingerprint(db::Connection& conn,
                                                                       const std::optional<std::string>& device_uuid);

// The first of "tls_fingerprint", "hub_tls_fingerprint", "certificate_fingerprint" that, trimmed, lowered
// and without ':', is 64 hexadecimal digits.
std::optional<std::string> payload_fingerprint(const nlohmann::json& payload);

// Records one call of a till; an absent address or app version keeps the stored one. Runs inside the
// caller's write transaction.
std::expected<void, db::DbError> note_seen(db::Connection& conn, std::string_view device_uuid,
                                           const std::optional<std::string>& address,
                                           const std::optional<std::string>& app_version, std::int64_t now);

// Tills seen at or after `since`, the most recently seen first.
std::expected<std::vector<SeenDevice>, db::DbError> list_seen(db::Connection& conn, std::int64_t since);

}  // namespace repo::branch_devices
