#pragma once
// Pricing a cart: pure computation on the cart, the context, the permissions and the instant handed
// in. The same inputs always give the same result.
#include <expected>

#include "pricing/context.hpp"
#include "pricing/local_time.hpp"
#include "pricing/priced_cart.hpp"
#include "records/cart.hpp"
#include "records/pricing_error.hpp"

namespace pricing::engine {

std::expected<PricedCart, PricingError> price_cart(const PricingContext& context, const PermissionSet& permissions,
                                                   Instant now, const Cart& cart);

}  // namespace pricing::engine
