/*
 * Sets up a pricing context for bill lines and decides who may move a shift's cash; the two
 * functions share no state.
 */
#include "selling/restaurant_pieces.hpp"

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/shifts.hpp"
#include "records/try.hpp"

namespace restaurant_ops {

void reset_pricing_context(pricing::PricingContext& context) {
  context.offers.clear();
  context.promotions.clear();
  context.rewards.clear();
  context.settings.features =
      context.settings.features.with(BusinessFeature::CustomItems).with(BusinessFeature::QuantityOnAnyItem);
  context.settings.bill_mode = true;
}

std::expected<void, errors::PosError> require_shift_owner_or_manager(db::Connection& conn,
                                                                     const auth::Session& session) {
  // Settings are read on each call, and without tables neither the session nor the shift is looked
  // at.
  VORLEK_TRY(const auto loaded, settings::Settings::load(conn));
  if (!loaded.features.contains(BusinessFeature::Tables)) return {};
  if (session.permissions.contains(std::string(permission_text(Permission::PosShiftsManage)))) return {};
  VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), errors::from_db);
  // The empty shift must be tested first, since reading staff_uuid from an absent one would be
  // undefined.
  if (!shift || shift->staff_uuid == session.staff_uuid) return {};
  return std::unexpected(errors::PosError(errors::kinds::ShiftOwnerOnly{}));
}

}  // namespace restaurant_ops
