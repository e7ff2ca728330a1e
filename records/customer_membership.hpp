#pragma once
// A customer's membership as pricing reads it: what it covers, its limits and the uses counted so far.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/memberships.hpp"

struct CustomerMembership {
  std::string uuid;
  std::optional<std::string> customer_uuid;
  bool vehicle_bound = false;
  bool renewable = false;
  std::optional<std::int64_t> usage_limit;  // uses per term; none: no term limit
  // Item uuid -> the item's own limit of uses per term (none: no item limit).
  std::map<std::string, std::optional<std::int64_t>> covered_items;
  std::vector<std::string> branch_uuids;
  std::int64_t term_uses = 0;
  std::map<std::string, std::int64_t> item_uses;
  std::optional<std::int64_t> daily_limit;
  std::optional<std::int64_t> min_minutes_between_uses;
  std::vector<MembershipUse> recent_uses;
  std::vector<MembershipFreeze> freezes;
  std::optional<std::int64_t> term_ends_at;   // milliseconds since 1970
  std::optional<std::int64_t> grace_ends_at;  // milliseconds since 1970

  bool operator==(const CustomerMembership&) const = default;
};
