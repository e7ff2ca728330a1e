#pragma once
// A customer membership's recent uses and freeze periods, as kept in customer_memberships.recent_uses
// and customer_memberships.freezes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"

struct MembershipUse {
  // The catalogue item the membership was used for.
  std::optional<std::string> item_uuid;
  // Milliseconds since 1970.
  std::int64_t used_at = 0;

  // A whole column text holding a JSON array of uses.
  static std::expected<std::vector<MembershipUse>, json::Error> from_json_text(std::string_view text);

  bool operator==(const MembershipUse&) const = default;
};

// Both days inclusive.
struct MembershipFreeze {
  std::chrono::year_month_day starts_on;
  std::chrono::year_month_day ends_on;

  // A whole column text holding a JSON array of freezes. The stored texts come unchecked from the back
  // office, so a day that is not a real "YYYY-MM-DD" date is refused here.
  static std::expected<std::vector<MembershipFreeze>, json::Error> from_json_text(std::string_view text);

  bool operator==(const MembershipFreeze&) const = default;
};
