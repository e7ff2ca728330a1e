#pragma once
// The steps of pricing a cart, in the order price_cart runs them: the lines priced one by one, their
// discounts, then what belongs to the sale as a whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pricing/context.hpp"
#include "pricing/local_time.hpp"
#include "pricing/priced_cart.hpp"
#include "pricing/redemption_kind.hpp"
#include "records/cart.hpp"
#include "records/offers.hpp"
#include "records/pricing_error.hpp"

namespace pricing::engine {

struct ResolvedRedemption {
  const Reward* reward = nullptr;  // in the context's rewards
  std::size_t position = 0;        // in the cart's redemptions
  RedemptionKind kind = RedemptionKind::Discount;
  std::optional<std::size_t> line_index;  // the working line it takes off
};

// The working line list is the cart's own lines followed by the reward lines.
struct LinePricing {
  std::vector<PricedLine> lines;       // one per working line; prices and amounts set, discounts 0
  std::vector<CartLine> reward_lines;  // the working lines after the cart's own
  std::vector<ResolvedRedemption> redemptions;  // cart order
};

// The working cart line at a working index.
const CartLine& working_line(const Cart& cart, const LinePricing& pricing, std::size_t index);

// Guards, redemptions resolved (reward lines appended) and every line priced on its own.
std::expected<LinePricing, PricingError> price_lines(const PricingContext& context, const PermissionSet& permissions,
                                                     const Cart& cart);

// What the line discounts leave for the sale-wide steps.
struct DiscountSums {
  std::int64_t offers = 0;
  std::int64_t promotions = 0;
  std::int64_t staff = 0;
  // The staff discounts that count against the cashier's cap: those of lines without a bill discount.
  std::int64_t staff_capped = 0;
  std::int64_t charged = 0;
  std::int64_t charged_of_deposits = 0;
  std::optional<Offer> bonus_offer;
  std::vector<AppliedPromotion> applied_promotions;
};

// Memberships, offers, promotions and each line's staff discount; sets every line's charged amount.
std::expected<DiscountSums, PricingError> discount_lines(const PricingContext& context, Instant now, const Cart& cart,
                                                         LinePricing& pricing);

// Sale discount and cashier cap, redemptions, birthday treat, spreading, tax and totals.
std::expected<PricedCart, PricingError> settle_sale(const PricingContext& context, const PermissionSet& permissions,
                                                    const Cart& cart, LinePricing pricing, DiscountSums sums);

// A line's price R against the base price P: refused below zero, free within a range item's range
// (`range_top_cents` above P), else allowed only to whoever may change prices.
std::expected<void, PricingError> check_price_change(std::size_t line_index, std::int64_t base_cents,
                                                     std::int64_t price_cents,
                                                     std::optional<std::int64_t> range_top_cents,
                                                     const PermissionSet& permissions);

// The stock a line of quantity Q in a sale unit of factor F takes, in thousandths of the stock unit.
Quantity stock_quantity(const features::FeatureSet& features, catalogue::ItemKind kind, bool tracks_stock, Quantity q,
                        std::int64_t factor_milli, bool per_unit);

// A line started from its cart line: place, name, unit price, tax type and what it copies from the cart
// line, with the item's and sale unit's fields when `item` is given (none on a custom line). Price 0,
// no discount but the cashier's.
PricedLine new_priced_line(std::size_t index, const CartLine& line, std::string name, std::int64_t unit_price_cents,
                           tax::TaxType tax_code, const CatalogueItem* item, const ItemUnit* unit);

// The staff discounts of the sale (line discounts plus the sale discount) against the cashier's cap.
std::expected<void, PricingError> check_cashier_cap(const PricingSettings& settings, const PermissionSet& permissions,
                                                    std::int64_t staff_cents, std::int64_t sale_discount_cents,
                                                    std::int64_t discountable_cents);

// What a free-unit reward takes off a line: one unit, or the whole measure of a per-unit line.
std::int64_t free_unit_value(const PricedLine& line);

// Takes the cart's treat off the lines, at most `room_cents` in all; deposit lines take none of it.
std::expected<BirthdayTreatResult, PricingError> apply_birthday_treat(const CartBirthdayTreat& treat,
                                                                      std::span<const CartLine> cart_lines,
                                                                      std::span<PricedLine> lines,
                                                                      std::int64_t room_cents);

// Shares `amount_cents` over the lines by what each still charges (deposit lines take none) and sets
// every line's share and net.
void spread_sale_discount(std::span<PricedLine> lines, std::int64_t amount_cents);

}  // namespace pricing::engine
