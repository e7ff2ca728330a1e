/*
 * Maps two redemption record types to and from JSON through compile-time field tables, so the
 * functions below hold no parsing logic of their own. Each table specialization must stay above
 * the functions that use its type, because C++ requires a specialization to be declared before
 * anything would instantiate it.
 */
#include "records/redemptions.hpp"

#include "records/record_json.hpp"

template <>
struct json::Table<CartRedemption> {
  static constexpr std::string_view name = "struct CartRedemption";
  // Each entry pairs a JSON key with a member pointer, so renaming a member leaves the key
  // unchanged, while editing the string changes the format. All four entries are marked defaulted,
  // unlike those of the sale row.
  static constexpr auto fields = std::tuple{
      json::field("reward_uuid", &CartRedemption::reward_uuid, json::defaulted),
      json::field("stamp_progress_uuid", &CartRedemption::stamp_progress_uuid, json::defaulted),
      json::field("line_index", &CartRedemption::line_index, json::defaulted),
      json::field("free_line_uuid", &CartRedemption::free_line_uuid, json::defaulted),
  };
};

// The optional keys are not defaulted: an array must carry all ten values.
template <>
struct json::Table<SaleRedemptionRow> {
  static constexpr std::string_view name = "struct SaleRedemptionRow";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &SaleRedemptionRow::uuid),
      json::field("sale_uuid", &SaleRedemptionRow::sale_uuid),
      json::field("reward_uuid", &SaleRedemptionRow::reward_uuid),
      json::field("stamp_progress_uuid", &SaleRedemptionRow::stamp_progress_uuid),
      json::field("title", &SaleRedemptionRow::title),
      json::field("kind", &SaleRedemptionRow::kind),
      json::field("line_position", &SaleRedemptionRow::line_position),
      json::field("discount_cents", &SaleRedemptionRow::discount_cents),
      json::field("points_spent", &SaleRedemptionRow::points_spent),
      json::field("redeemed_offline", &SaleRedemptionRow::redeemed_offline),
  };
};

// Failure comes back as the json::Error in the expected, so callers must check it before using the
// vector.
std::expected<std::vector<CartRedemption>, json::Error> CartRedemption::from_json(const nlohmann::json& redemptions) {
  return json::from_value<std::vector<CartRedemption>>(redemptions);
}

nlohmann::json CartRedemption::to_value(const std::vector<CartRedemption>& redemptions) {
  return json::to_value(redemptions);
}

// Takes the caller's string by reference and builds no nlohmann::json value here, unlike to_value.
void CartRedemption::write_text(std::string& out, const std::vector<CartRedemption>& redemptions) {
  json::write(out, redemptions);
}

std::expected<std::vector<SaleRedemptionRow>, json::Error> SaleRedemptionRow::from_json(
    const nlohmann::json& redemptions) {
  return json::from_value<std::vector<SaleRedemptionRow>>(redemptions);
}
