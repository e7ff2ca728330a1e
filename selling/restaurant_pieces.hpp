#pragma once
// The two rules of the restaurant side that selling uses too: pricing a cart that comes from an open bill,
// and who may move a shift's cash in a business with tables.
#include <expected>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/context.hpp"
#include "records/staff_session.hpp"

namespace restaurant_ops {

// A bill's lines are priced as they stand: no offers, promotions or rewards, custom lines and any quantity
// allowed, and items no longer sold still priced.
void reset_pricing_context(pricing::PricingContext& context);

// Passes unless the business has tables; then the session must hold "tenant.pos.shifts.manage" or be the
// cashier of the open shift (no open shift passes too); shift_owner_only otherwise.
std::expected<void, errors::PosError> require_shift_owner_or_manager(db::Connection& conn,
                                                                     const auth::Session& session);

}  // namespace restaurant_ops
