#pragma once
// Loyalty rewards taken against a purchase: chosen for the cart being built, and as recorded with a
// completed sale.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/json_reader.hpp"

// A reward chosen for the cart; one element of the cart's "redemptions".
struct CartRedemption {
  std::optional<std::string> reward_uuid;
  std::optional<std::string> stamp_progress_uuid;
  // Position in the cart's lines of the line the reward applies to; not checked against the cart here.
  std::optional<std::uint64_t> line_index;
  // The cart line the reward added free of charge.
  std::optional<std::string> free_line_uuid;

  // The cart's parsed "redemptions" array; one bad element refuses the whole list.
  static std::expected<std::vector<CartRedemption>, json::Error> from_json(const nlohmann::json& redemptions);
  // The value of the cart's "redemptions" member: every key always present, keys in byte order.
  static nlohmann::json to_value(const std::vector<CartRedemption>& redemptions);
  // The same list as compact text, keys in field order.
  static void write_text(std::string& out, const std::vector<CartRedemption>& redemptions);

  bool operator==(const CartRedemption&) const = default;
};

// A redemption as recorded with a sale (one sale_redemptions row). Only ever read as JSON: from the
// stored receipt of a sale that is not in the sales tables.
struct SaleRedemptionRow {
  std::string uuid;
  std::string sale_uuid;
  std::optional<std::string> reward_uuid;
  std::optional<std::string> stamp_progress_uuid;
  std::string title;
  std::string kind;
  std::optional<std::int64_t> line_position;
  std::int64_t discount_cents = 0;
  std::int64_t points_spent = 0;
  bool redeemed_offline = false;

  // The sale record's parsed "redemptions" array; one bad row refuses the whole list.
  static std::expected<std::vector<SaleRedemptionRow>, json::Error> from_json(const nlohmann::json& redemptions);

  bool operator==(const SaleRedemptionRow&) const = default;
};
