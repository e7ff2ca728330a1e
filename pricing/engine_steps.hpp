#pragma once
// The steps of pricing a cart, in the order price_cart runs them: the lines priced one by one, their
// discounts, then what belongs to the sale as a whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

}  // namespace pricing::engine
