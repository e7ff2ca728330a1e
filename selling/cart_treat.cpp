/*
 * Decides whether a priced cart may go on with its birthday treat, and stops at the first rule
 * that fails. check_cart_treat tests the permission, reads the grant through the caller's
 * transaction, has check_grant_usable compare it with the local date and the customer, and last
 * looks at what pricing made of the treat. It only reads: the grant is not marked as used here.
 */
#include "selling/cart_treat.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/db_errors.hpp"
#include "pricing/local_time.hpp"
#include "records/permission.hpp"
#include "records/pricing_error.hpp"
#include "records/try.hpp"

namespace reservation_ops {

namespace cart_treat_detail {

// The zero padding matters because the result is compared as text: 7 March 2025 gives
// "2025-03-07".
std::string date_text(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

errors::PosError not_usable(std::string reason) {
  return errors::PosError(errors::kinds::BirthdayTreatNotUsable{std::move(reason)});
}

}  // namespace cart_treat_detail

std::expected<void, errors::PosError> check_grant_usable(const repo::reservations::BirthdayGrant& grant,
                                                         std::string_view local_date,
                                                         const std::optional<std::string>& customer_uuid) {
  if (grant.used_on_sale_uuid) return std::unexpected(cart_treat_detail::not_usable("it was already used"));
  // Dates are "%Y-%m-%d", so text order is date order.
  if (local_date < grant.valid_from || local_date > grant.valid_to) {
    return std::unexpected(
        cart_treat_detail::not_usable("it can be used from " + grant.valid_from + " to " + grant.valid_to));
  }
  // A cart without a customer is refused in the same way as one with a different customer.
  if (!customer_uuid || *customer_uuid != grant.customer_uuid) {
    return std::unexpected(errors::PosError(errors::kinds::BirthdayTreatOtherCustomer{}));
  }
  return {};
}

std::expected<void, errors::PosError> check_cart_treat(db::Connection& transaction,
                                                       const pricing::PermissionSet& permissions,
                                                       const settings::Settings& settings, const Cart& cart,
                                                       const std::optional<pricing::BirthdayTreatResult>& treat,
                                                       std::int64_t now_ms) {
  // A cart without a treat passes before any permission or database check.
  if (!treat) return {};
  if (!permissions.holds(permission_text(Permission::PointsRedeemConfirm))) {
    return std::unexpected(errors::PosError(errors::kinds::PermissionRequired{Permission::PointsRedeemConfirm}));
  }
  VORLEK_TRY_AS(const std::optional<repo::reservations::BirthdayGrant> grant,
                repo::reservations::birthday_grant(transaction, treat->grant_uuid), errors::from_db);
  if (!grant) return std::unexpected(errors::PosError(errors::kinds::BirthdayTreatNotFound{}));

  // The day is taken in the business's time zone, so the grant changes over at local midnight and
  // not at midnight UTC.
  const std::string today =
      cart_treat_detail::date_text(settings.zone().local_date(pricing::instant_from_ms(now_ms)));
  VORLEK_TRY_VOID(check_grant_usable(*grant, today, cart.customer_uuid));

  if (treat->needs_line) {
    return std::unexpected(
        errors::PosError(errors::kinds::BirthdayTreatItemMissing{grant->reward_item_uuid.value_or("")}));
  }
  // A handed-over treat may take off 0 cents. The other kinds must lower the price, so a grant is
  // not spent for nothing.
  if (treat->redemption == pricing::RedemptionKind::HandedOver || treat->discount_cents > 0) return {};
  return std::unexpected(errors::PosError(
      errors::kinds::Pricing{pricing::PricingError{pricing::perr::BirthdayTreatNothingToTakeOff{}}}));
}

}  // namespace reservation_ops
