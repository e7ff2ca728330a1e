/*
 * Ties the members of promotions and offer rules to their JSON keys; the json codecs then read and
 * write them from these tables. The order of a table's fields is both the key order of written
 * text and the element order of the array form, so moving a field changes both. Change records use
 * other key names, so from_change looks those up by hand instead of going through a table.
 */
#include "records/promotions.hpp"

#include "records/bounded_json.hpp"
#include "records/change_values.hpp"
#include "records/record_json.hpp"

// A text's index is the enum value: "buy_get" reads as index 1, PromotionKind::BuyGet, and writing
// indexes the array by that value. Both lists must keep the same order and length.
template <>
struct json::EnumTexts<PromotionKind> {
  static constexpr std::string_view name = "PromotionKind";
  static constexpr std::array<std::string_view, 3> texts{"mix_and_match", "buy_get", "tiered"};
};

// An object may omit either key because both members are optional. The array form is stricter: one
// element fails with "invalid length 1, expected struct TimeWindow with 2 elements".
template <>
struct json::Table<TimeWindow> {
  static constexpr std::string_view name = "struct TimeWindow";
  static constexpr auto fields = std::tuple{
      json::field("from", &TimeWindow::from),
      json::field("to", &TimeWindow::to),
  };
};

// Defaulted covers an absent key, not a null one: {} gives rules without limits, but "item_uuids":
// null is refused because a list must be a sequence. The two dates do take null.
template <>
struct json::Table<OfferRules> {
  static constexpr std::string_view name = "struct OfferRules";
  static constexpr auto fields = std::tuple{
      json::field("days_of_week", &OfferRules::days_of_week, json::defaulted),
      json::field("time_windows", &OfferRules::time_windows, json::defaulted),
      json::field("starts_on", &OfferRules::starts_on, json::defaulted),
      json::field("ends_on", &OfferRules::ends_on, json::defaulted),
      json::field("item_uuids", &OfferRules::item_uuids, json::defaulted),
      json::field("branch_uuids", &OfferRules::branch_uuids, json::defaulted),
      json::field("vehicle_types", &OfferRules::vehicle_types, json::defaulted),
  };
};

template <>
struct json::Table<PromotionGroupItem> {
  static constexpr std::string_view name = "struct PromotionGroupItem";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &PromotionGroupItem::item_uuid),
      json::field("variant_uuid", &PromotionGroupItem::variant_uuid, json::defaulted),
  };
};

// Trailing zeros count as decimals here, so a min_quantity of "1.5000" is refused. Promotion's
// buy_quantity and get_quantity use the codec without this check.
template <>
struct json::Table<PromotionTier> {
  static constexpr std::string_view name = "struct PromotionTier";
  static constexpr auto fields = std::tuple{
      json::field_as<json::ThreeDecimalQuantity>("min_quantity", &PromotionTier::min_quantity),
      json::field_as<json::Cents>("unit_price_cents", &PromotionTier::unit_price_cents),
  };
};

// The first five keys are required, so the array form may hold five to fourteen elements; four
// fail with "invalid length 4, expected struct Promotion with 14 elements".
template <>
struct json::Table<Promotion> {
  static constexpr std::string_view name = "struct Promotion";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &Promotion::uuid),
      json::field("name", &Promotion::name),
      json::field("kind", &Promotion::kind),
      json::field("sort_order", &Promotion::sort_order),
      json::field("is_active", &Promotion::is_active),
      json::field("rules", &Promotion::rules, json::defaulted),
      json::field("group", &Promotion::group, json::defaulted),
      json::field("get_group", &Promotion::get_group, json::defaulted),
      json::field("buy_quantity", &Promotion::buy_quantity, json::defaulted),
      json::field("get_quantity", &Promotion::get_quantity, json::defaulted),
      json::field("counts_by_measure", &Promotion::counts_by_measure, json::defaulted),
      json::field_as<json::OrNull<std::int64_t, json::Cents>>("bundle_price_cents", &Promotion::bundle_price_cents,
                                                              json::defaulted),
      json::field("percent_off", &Promotion::percent_off, json::defaulted),
      json::field("tiers", &Promotion::tiers, json::defaulted),
  };
};

std::expected<OfferRules, json::Error> OfferRules::from_json_text(std::string_view text) {
  return json::from_text<OfferRules>(text);
}

std::expected<OfferRules, json::Error> OfferRules::from_json(const nlohmann::json& value) {
  return json::from_value<OfferRules>(value);
}

std::expected<std::vector<PromotionTier>, json::Error> PromotionTier::list_from_json(const nlohmann::json& value) {
  return json::from_value<std::vector<PromotionTier>>(value);
}

std::string OfferRules::to_json_text() const { return json::to_text(*this); }

std::expected<Promotion, json::Error> Promotion::from_json_text(std::string_view text) {
  return json::from_text<Promotion>(text);
}

std::string Promotion::to_json_text() const { return json::to_text(*this); }

std::optional<PromotionGroupItem> PromotionGroupItem::from_change(const nlohmann::json& element) {
  using repo::changes::json_text;
  auto item_uuid = json_text(element, "catalogue_item_uuid");
  if (!item_uuid) item_uuid = json_text(element, "item_uuid");
  if (!item_uuid) return std::nullopt;
  // Looked up apart from the item, so an item under "catalogue_item_uuid" can pair with a variant
  // under "variant_uuid". A missing variant is no error.
  auto variant_uuid = json_text(element, "catalogue_variant_uuid");
  if (!variant_uuid) variant_uuid = json_text(element, "variant_uuid");
  return PromotionGroupItem{std::move(*item_uuid), std::move(variant_uuid)};
}
