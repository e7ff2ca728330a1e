/*
 * Moves membership uses and freezes from a back office change into column text and from there into
 * records. On the way in, from_change drops the elements it cannot use and to_json_text writes the
 * rest; on the way out, from_json_text is strict and returns an error instead. Freeze days stay
 * plain text on the first path and become dates on the second.
 */
#include "records/memberships.hpp"

#include "records/change_values.hpp"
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

// Has the same keys as the MembershipFreeze table, because what is written through this one is
// later read through that one.
template <>
struct json::Table<MembershipFreezeTexts> {
  static constexpr std::string_view name = "struct MembershipFreeze";
  static constexpr auto fields = std::tuple{
      json::field("starts_on", &MembershipFreezeTexts::starts_on),
      json::field("ends_on", &MembershipFreezeTexts::ends_on),
  };
};

std::vector<MembershipUse> MembershipUse::from_change(const nlohmann::json& recent_uses) {
  std::vector<MembershipUse> out;
  if (!recent_uses.is_array()) return out;
  for (const auto& element : recent_uses) {
    if (!element.is_object()) continue;
    const auto used_at = element.find("used_at");
    if (used_at == element.end()) continue;
    const auto ms = repo::changes::json_timestamp_ms(*used_at);
    if (!ms) continue;
    // The key changes here: the change says "catalogue_item_uuid", the column "item_uuid". A use
    // without an item is kept, with item_uuid empty.
    out.push_back({repo::changes::json_text(element, "catalogue_item_uuid"), *ms});
  }
  return out;
}

// Stored as JSON values, so the keys come out in byte order.
std::string MembershipUse::to_json_text(const std::vector<MembershipUse>& uses) {
  return json::to_text(json::to_value(uses));
}

// Checks only that both texts are there, so a freeze ending before it starts passes through
// unchanged.
std::vector<MembershipFreezeTexts> MembershipFreeze::from_change(const nlohmann::json& freezes) {
  std::vector<MembershipFreezeTexts> out;
  if (!freezes.is_array()) return out;
  for (const auto& element : freezes) {
    auto starts_on = repo::changes::json_text(element, "starts_on");
    auto ends_on = repo::changes::json_text(element, "ends_on");
    if (starts_on && ends_on) out.push_back({std::move(*starts_on), std::move(*ends_on)});
  }
  return out;
}

std::string MembershipFreeze::to_json_text(const std::vector<MembershipFreezeTexts>& freezes) {
  return json::to_text(json::to_value(freezes));
}
