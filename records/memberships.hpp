#pragma once
// A customer membership's recent uses and freeze periods, as kept in customer_memberships.recent_uses
// and customer_memberships.freezes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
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
  // The uses of a membership change's "recent_uses" value (anything but an array gives none); an element
  // without a readable "used_at" is dropped, and only "catalogue_item_uuid" names the item.
  static std::vector<MembershipUse> from_change(const nlohmann::json& recent_uses);
  // The column text: compact, each use's keys sorted by name.
  static std::string to_json_text(const std::vector<MembershipUse>& uses);

  bool operator==(const MembershipUse&) const = default;
};

// A freeze as the back office sent it: the day texts are kept unchecked until the column is read.
struct MembershipFreezeTexts {
  std::string starts_on;
  std::string ends_on;

  bool operator==(const MembershipFreezeTexts&) const = default;
};

// Both days inclusive.
struct MembershipFreeze {
  std::chrono::year_month_day starts_on;
  std::chrono::year_month_day ends_on;

  // A whole column text holding a JSON array of freezes. The stored texts come unchecked from the back
  // office, so a day that is not a real "YYYY-MM-DD" date is refused here.
  static std::expected<std::vector<MembershipFreeze>, json::Error> from_json_text(std::string_view text);
  // The freezes of a membership change's "freezes" value (anything but an array gives none); an element
  // without both "starts_on" and "ends_on" is dropped.
  static std::vector<MembershipFreezeTexts> from_change(const nlohmann::json& freezes);
  // The column text: compact, each freeze's keys sorted by name ("ends_on" first).
  static std::string to_json_text(const std::vector<MembershipFreezeTexts>& freezes);

  bool operator==(const MembershipFreeze&) const = default;
};
