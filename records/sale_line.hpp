#pragma once
// One line of a recorded sale (a sale_lines row). Only ever read as JSON: from the stored receipt of a
// sale that is not in the sales tables.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/decimal.hpp"
#include "records/json_reader.hpp"
#include "records/packages.hpp"

struct SaleLineRow {
  std::string uuid;
  std::string sale_uuid;
  std::int64_t position = 0;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;
  // Stock units in one sale unit, in thousandths.
  std::int64_t unit_factor_milli = 0;
  std::optional<std::string> unit_symbol;
  std::string name;
  std::optional<std::string> item_kind;
  pricing::Quantity quantity;
  std::optional<std::string> per_unit;
  std::int64_t unit_price_cents = 0;
  std::int64_t price_cents = 0;
  bool embedded_price = false;
  std::optional<std::string> offer_uuid;
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::int64_t staff_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::optional<std::string> discount_reason;
  std::int64_t charged_cents = 0;
  std::int64_t sale_discount_share_cents = 0;
  std::int64_t net_cents = 0;
  // Plain text here, not checked against the tax bands.
  std::optional<std::string> tax_code;
  std::optional<std::int64_t> tax_rate_basis_points;
  std::optional<std::int64_t> taxable_cents;
  std::optional<std::int64_t> tax_cents;
  bool tracks_stock = false;
  pricing::Quantity stock_quantity;
  std::optional<std::string> scanned_barcode;
  std::optional<std::string> note;
  bool membership_covered = false;
  std::optional<std::string> membership_uuid;
  bool added_by_reward = false;
  bool is_custom = false;
  std::optional<std::string> weight_source;
  std::optional<std::string> scale_reading_uuid;
  std::optional<std::string> weight_approved_by_staff_uuid;
  // The last four were added later; older payloads leave them off.
  std::optional<std::string> deposit_for_line_uuid;
  // Milliseconds since 1970.
  std::optional<std::int64_t> age_confirmed_at;
  std::optional<std::string> age_confirmed_by_staff_uuid;
  std::vector<PackageItem> package_items;

  // A sale record's parsed "lines" array, each element an object or an array of 39 to 43 values; one bad
  // line refuses the whole list.
  static std::expected<std::vector<SaleLineRow>, json::Error> from_json(const nlohmann::json& lines);

  bool operator==(const SaleLineRow&) const = default;
};
