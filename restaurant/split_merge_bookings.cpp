/*
 * Carries a birthday treat, a deposit and a reservation between bills through their stored links.
 * A split moves at most the treat; a merge moves the treat first, then rewrites both links. Each
 * write goes through the connection passed in, so it stands or falls with the caller's
 * transaction.
 */
#include "restaurant/split_merge_bookings.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "db/tab_reservations.hpp"
#include "pricing/overflow.hpp"
#include "records/try.hpp"

namespace reservation_ops {

std::expected<void, errors::PosError> split_tab_reservation(db::Connection& transaction,
                                                            std::string_view source_sale_uuid,
                                                            const std::vector<SplitGroup>& groups) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(transaction, source_sale_uuid),
                errors::from_db);
  // Only the treat can move in a split, so a bill without a free line is left untouched.
  if (!link.birthday_free_line_uuid) return {};
  const std::string& free_line = *link.birthday_free_line_uuid;
  for (const SplitGroup& group : groups) {
    if (std::find(group.line_uuids.begin(), group.line_uuids.end(), free_line) == group.line_uuids.end()) continue;
    VORLEK_TRY_VOID_AS(repo::reservations::move_grant(transaction, source_sale_uuid, group.sale_uuid),
                       errors::from_db);
    // A line belongs to one group, so the search ends at the first match.
    return {};
  }
  return {};
}

std::expected<void, errors::PosError> merge_tab_reservations(db::Connection& transaction,
                                                             std::string_view kept_sale_uuid,
                                                             std::string_view merged_sale_uuid) {
  VORLEK_TRY_AS(const auto kept_before, repo::reservations::tab_reservation(transaction, kept_sale_uuid),
                errors::from_db);
  // The treat moves before both links are read for saving; links read earlier would write the old
  // state back over it.
  if (!kept_before.birthday_grant_uuid) {
    VORLEK_TRY_VOID_AS(repo::reservations::move_grant(transaction, merged_sale_uuid, kept_sale_uuid),
                       errors::from_db);
  }
  VORLEK_TRY_AS(const auto merged, repo::reservations::tab_reservation(transaction, merged_sale_uuid),
                errors::from_db);
  VORLEK_TRY_AS(auto kept, repo::reservations::tab_reservation(transaction, kept_sale_uuid), errors::from_db);
  // Deposits add up in cents, 2000 and 1500 giving 3500; a sum that overflows fails before either
  // link is saved.
  if (__builtin_add_overflow(kept.deposit_cents, merged.deposit_cents, &kept.deposit_cents)) {
    return std::unexpected(errors::PosError(errors::kinds::Pricing{pricing::engine::overflow()}));
  }
  // Reservation and header are taken together, so they still describe the same booking.
  if (!kept.reservation_uuid) {
    kept.reservation_uuid = merged.reservation_uuid;
    kept.header = merged.header;
  }
  VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(transaction, kept), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(
                         transaction, repo::reservations::TabReservation::empty_link(merged_sale_uuid)),
                     errors::from_db);
  return {};
}

}  // namespace reservation_ops
