#pragma once
// Promotions and offer rules as the catalogue keeps them: promotions.definition holds a whole Promotion,
// offers.rules one OfferRules. The pricing engine gives the fields their meaning.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/decimal.hpp"
#include "records/json_reader.hpp"

enum class PromotionKind { MixAndMatch, BuyGet, Tiered };

// A clock-time window; the pricing engine reads "HH:MM", the record holds any text.
struct TimeWindow {
  std::optional<std::string> from;
  std::optional<std::string> to;

  bool operator==(const TimeWindow&) const = default;
};

// When and where an offer or promotion applies; every empty list and absent date sets no limit.
struct OfferRules {
  // ISO weekdays, 1 = Monday to 7 = Sunday.
  std::vector<std::uint32_t> days_of_week;
  std::vector<TimeWindow> time_windows;
  // Both inclusive.
  std::optional<std::chrono::year_month_day> starts_on;
  std::optional<std::chrono::year_month_day> ends_on;
  std::vector<std::string> item_uuids;
  std::vector<std::string> branch_uuids;
  std::vector<std::string> vehicle_types;

  // A whole offers.rules text.
  static std::expected<OfferRules, json::Error> from_json_text(std::string_view text);
  // The same from a parsed value.
  static std::expected<OfferRules, json::Error> from_json(const nlohmann::json& value);
  // Compact, every key in declared order.
  std::string to_json_text() const;

  bool operator==(const OfferRules&) const = default;
};

struct PromotionGroupItem {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;

  // One element of a change record's group "items": the item from "catalogue_item_uuid", else "item_uuid",
  // the variant from "catalogue_variant_uuid", else "variant_uuid". None without an item.
  static std::optional<PromotionGroupItem> from_change(const nlohmann::json& element);

  bool operator==(const PromotionGroupItem&) const = default;
};

// One step of a tiered promotion.
struct PromotionTier {
  pricing::Quantity min_quantity;
  std::int64_t unit_price_cents = 0;

  // A parsed JSON array of tiers, whole or not at all.
  static std::expected<std::vector<PromotionTier>, json::Error> list_from_json(const nlohmann::json& value);

  bool operator==(const PromotionTier&) const = default;
};

struct Promotion {
  std::string uuid;
  std::string name;
  PromotionKind kind = PromotionKind::MixAndMatch;
  std::int64_t sort_order = 0;
  bool is_active = false;
  OfferRules rules;
  std::vector<PromotionGroupItem> group;
  // The get side of a buy_get promotion.
  std::optional<std::vector<PromotionGroupItem>> get_group;
  std::optional<pricing::Quantity> buy_quantity;
  std::optional<pricing::Quantity> get_quantity;
  bool counts_by_measure = false;
  std::optional<std::int64_t> bundle_price_cents;
  // Whole percent.
  std::optional<std::int64_t> percent_off;
  std::vector<PromotionTier> tiers;

  // A whole promotions.definition text.
  static std::expected<Promotion, json::Error> from_json_text(std::string_view text);
  // Compact, all fourteen keys in declared order.
  std::string to_json_text() const;

  bool operator==(const Promotion&) const = default;
};
