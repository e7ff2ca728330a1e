#include "records/memberships.hpp"

#include "records/record_json.hpp"

template <>
struct json::Table<MembershipUse> {
  static constexpr std::string_view name = "struct MembershipUse";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &MembershipUse::item_uuid),
      json::field("used_at", &MembershipUse::used_at),
  };
};

template <>
struct json::Table<MembershipFreeze> {
  static constexpr std::string_view name = "struct MembershipFreeze";
  static constexpr auto fields = std::tuple{
      json::field("starts_on", &MembershipFreeze::starts_on),
      json::field("ends_on", &MembershipFreeze::ends_on),
  };
};

std::expected<std::vector<MembershipUse>, json::Error> MembershipUse::from_json_text(std::string_view text) {
  return json::from_text<std::vector<MembershipUse>>(text);
}

std::expected<std::vector<MembershipFreeze>, json::Error> MembershipFreeze::from_json_text(std::string_view text) {
  return json::from_text<std::vector<MembershipFreeze>>(text);
}
