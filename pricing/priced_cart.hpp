#pragma once
// A priced cart: every line with its amount, discounts, net and tax, the redemptions, the promotions
// applied, the birthday treat and the totals. Written as JSON for the frontend and the sale record;
// never read back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pricing/promotions.hpp"
#include "pricing/redemption_kind.hpp"
#include "records/catalogue_values.hpp"
#include "records/decimal.hpp"
#include "records/packages.hpp"
#include "records/pricing_values.hpp"

namespace pricing {

// The measure of a line priced by area, weight or piece count.
struct PerUnit {
  Quantity quantity;
  catalogue::PriceUnit unit;
  std::int64_t unit_price_cents = 0;

  bool operator==(const PerUnit&) const = default;
};

struct LineTax {
  tax::TaxType code;
  std::int64_t rate_basis_points = 0;
  std::int64_t taxable_cents = 0;
  std::int64_t tax_cents = 0;

  bool operator==(const LineTax&) const = default;
};

// Fields in JSON order.
struct PricedLine {
  std::size_t index = 0;
  std::string line_uuid;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;
  std::int64_t unit_factor_milli = 1000;
  std::optional<std::string> unit_symbol;
  std::string name;
  std::optional<catalogue::ItemKind> kind;  // none on custom lines
  bool is_custom = false;
  Quantity quantity;
  std::int64_t unit_price_cents = 0;
  std::int64_t price_cents = 0;
  std::optional<PerUnit> per_unit;
  bool embedded_price = false;
  std::optional<std::string> offer_uuid;
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::vector<std::string> promotion_uuids;
  std::int64_t staff_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::int64_t discount_cents = 0;
  std::int64_t charged_cents = 0;
  std::int64_t sale_discount_share_cents = 0;
  std::int64_t net_cents = 0;
  std::optional<LineTax> tax;
  tax::TaxType tax_code;
  bool tracks_stock = false;
  Quantity stock_quantity;
  bool membership_covered = false;
  std::optional<std::string> membership_uuid;
  bool added_by_reward = false;
  std::optional<std::string> scanned_barcode;
  std::optional<std::string> discount_reason;
  std::optional<std::string> note;  // at most 120 characters
  bool age_restricted = false;
  bool is_deposit = false;
  std::optional<std::string> deposit_for_line_uuid;
  std::vector<PackageItem> package_items;
  std::optional<std::int64_t> amount_cents;  // the amount the cashier sold by

  bool operator==(const PricedLine&) const = default;
};

struct PricedRedemption {
  std::size_t position = 0;
  std::string reward_uuid;
  std::optional<std::string> stamp_progress_uuid;
  std::string title;
  RedemptionKind kind = RedemptionKind::Discount;
  std::optional<std::size_t> line_index;
  std::int64_t discount_cents = 0;
  std::int64_t points_spent = 0;

  bool operator==(const PricedRedemption&) const = default;
};

struct TaxSummaryEntry {
  tax::TaxType code;
  std::string name;
  std::int64_t rate_basis_points = 0;
  std::int64_t taxable_cents = 0;
  std::int64_t tax_cents = 0;

  bool operator==(const TaxSummaryEntry&) const = default;
};

struct BirthdayTreatResult {
  std::string grant_uuid;
  std::string description;
  RedemptionKind redemption = RedemptionKind::Discount;
  std::optional<std::size_t> free_line_index;
  bool needs_line = false;
  std::int64_t discount_cents = 0;

  bool operator==(const BirthdayTreatResult&) const = default;
};

using promotions::AppliedPromotion;

struct PricedCart {
  std::vector<PricedLine> lines;
  std::vector<PricedRedemption> redemptions;
  std::int64_t subtotal_cents = 0;
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::vector<AppliedPromotion> promotions;
  std::int64_t line_discount_cents = 0;
  std::int64_t sale_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::int64_t staff_discount_cents = 0;
  std::int64_t discount_cents = 0;
  std::optional<std::int64_t> tax_cents;  // none without the tax feature
  std::vector<TaxSummaryEntry> tax_summary;
  bool prices_include_tax = true;
  std::int64_t total_cents = 0;
  std::optional<std::string> bonus_offer_uuid;
  std::optional<float> bonus_multiplier;
  std::int64_t points_spent = 0;
  std::int64_t treat_discount_cents = 0;
  std::optional<BirthdayTreatResult> treat;

  // Keys in declared order at every level; quantities as three-decimal texts, floats as their shortest text.
  std::string to_json_text() const;
  nlohmann::json to_value() const;

  bool operator==(const PricedCart&) const = default;
};

}  // namespace pricing
