/*
 * Describes the birthday grant of a bill for display, joining its refusal state and description
 * with the value computed by the bill pricing functions, so the view follows the same treat rules
 * as the price.
 */
#include "restaurant/bill_treat.hpp"

#include "core/db_errors.hpp"
#include "db/birthday_grants.hpp"
#include "db/tab_reservations.hpp"
#include "records/try.hpp"
#include "restaurant/bill_pricing.hpp"

namespace reservation_ops {

std::expected<std::optional<TabBirthdayTreat>, errors::PosError> tab_birthday_discount(
    db::Connection& conn, std::string_view sale_uuid, const std::vector<TabLine>& lines) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  if (!link.birthday_grant_uuid) return std::nullopt;
  VORLEK_TRY_AS(const bool refused, repo::reservations::grant_was_refused(conn, *link.birthday_grant_uuid),
                errors::from_db);
  VORLEK_TRY_AS(const auto grant, repo::reservations::birthday_grant(conn, *link.birthday_grant_uuid),
                errors::from_db);
  // For a refused or missing grant this gives no treat, and birthday_treat_value then returns 0,
  // so neither needs a case of its own here.
  VORLEK_TRY(const auto treat, restaurant_ops::birthday_treat_offer(conn, sale_uuid, lines));
  VORLEK_TRY(const auto candidates, restaurant_ops::treat_candidate_lines(conn, sale_uuid, lines));
  // The fallback description serves a link whose grant record is not found.
  return TabBirthdayTreat{.grant_uuid = *link.birthday_grant_uuid,
                          .description = grant ? grant->description : "Birthday treat",
                          .applied = !refused,
                          .refused = refused,
                          .discount_cents = restaurant_ops::birthday_treat_value(treat, candidates)};
}

}  // namespace reservation_ops
