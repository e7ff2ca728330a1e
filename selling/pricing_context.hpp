#pragma once
// Everything pricing a cart needs from the local store, gathered in one pass over one connection.
#include <cstdint>
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/customers.hpp"
#include "db/sqlite.hpp"
#include "pricing/context.hpp"
#include "records/cart.hpp"
#include "records/status_records.hpp"

namespace selling {

// The engine's context plus what the selling side reads beside it. `engine.settings` is `settings.pricing()`.
struct PricingContext {
  pricing::PricingContext engine;
  settings::Settings settings;
  // The stored row with member_multiplier raised to the best active membership's points multiplier.
  std::optional<Customer> customer;
  std::int64_t catalogue_seq = 0;  // last_seq of the "changes" stream; 0 without a cursor
  std::optional<DeviceState> device;  // the device record read with the rest; kept so a sale reads it once
};

std::expected<PricingContext, errors::PosError> pricing_context(db::Connection& connection, const Cart& cart);

}  // namespace selling
