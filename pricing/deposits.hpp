#pragma once
// Which returnable deposit (a bottle, a crate) a cart line carries, and how many.
#include <optional>
#include <string>

#include "pricing/context.hpp"
#include "records/cart.hpp"
#include "records/decimal.hpp"

namespace pricing::deposits {

struct DepositNeed {
  std::string item_uuid;  // the deposit item
  Quantity quantity;      // whole items

  bool operator==(const DepositNeed&) const = default;
};

// None for deposit lines, custom lines and lines whose item carries no deposit. Never fails.
std::optional<DepositNeed> deposit_line(const CartLine& line, const PricingCatalogue& catalogue);

}  // namespace pricing::deposits
