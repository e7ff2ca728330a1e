#pragma once
// Pricing a cart for sale: the permission set, the aligned deposit lines, the quote and its errors.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/context.hpp"
#include "pricing/local_time.hpp"
#include "pricing/priced_cart.hpp"
#include "records/cart.hpp"
#include "records/staff_session.hpp"
#include "selling/pricing_context.hpp"

namespace selling {

struct PriceQuote {
  pricing::PricedCart priced;
  std::optional<std::int64_t> points_estimate;  // none without a customer or for a walk-in customer
  std::int64_t catalogue_seq = 0;
  std::int64_t priced_at = 0;       // ms since 1970
  std::optional<Cart> aligned_cart;  // none when aligning changed nothing

  // Keys in field order; the carts in their own JSON forms.
  std::string to_json_text() const;
};

// line_uuid -> unit price in cents
using LineUnitPrices = std::map<std::string, std::int64_t>;

pricing::PermissionSet granted_permissions(const auth::Session& session, const std::vector<auth::Approval>& approvals);

Cart add_deposit_lines(const PricingContext& context, const Cart& cart);

std::expected<PriceQuote, errors::PosError> price(const PricingContext& context, const Cart& cart,
                                                  const pricing::PermissionSet& permissions, pricing::Instant now);

// The error with its line index counted in the lines of `cart` instead of `aligned`.
errors::PosError remap_error_line(errors::PosError error, const Cart& cart, const Cart& aligned);

std::expected<LineUnitPrices, errors::PosError> line_unit_prices(db::Connection& connection, const Cart& cart);

}  // namespace selling
