/*
 * Chains the three pricing steps, stopping at the first error and passing it on.
 */
#include "pricing/engine.hpp"

#include <utility>

#include "pricing/engine_steps.hpp"

namespace pricing::engine {

std::expected<PricedCart, PricingError> price_cart(const PricingContext& context, const PermissionSet& permissions,
                                                   Instant now, const Cart& cart) {
  auto lines = price_lines(context, permissions, cart);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // Works on the lines in place, so they can be moved into settle_sale only after this step.
  auto sums = discount_lines(context, now, cart, *lines);
  if (!sums) return std::unexpected(std::move(sums.error()));
  return settle_sale(context, permissions, cart, std::move(*lines), std::move(*sums));
}

}  // namespace pricing::engine
