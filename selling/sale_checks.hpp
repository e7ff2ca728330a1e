#pragma once
// The checks that may still refuse a priced, paid sale on this till: the buyer's age, which tenders are
// taken here and now, the customer's points and credit, and the stock on hand. Each reads, never writes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/priced_cart.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/status_records.hpp"
#include "selling/pricing_context.hpp"

namespace selling {

// age_check_needed without the cart's age check when a line is age-restricted; unknown_staff when the
// confirming staff member has no row.
std::expected<void, errors::PosError> check_age_confirmation(db::Connection& connection,
                                                             const std::vector<pricing::PricedLine>& lines,
                                                             const Cart& cart);

// The tender rules in tender order; deposit tenders are passed over. `credit_tender` is the position of an
// exchange's credit tender: the value of the goods brought back, not money taken, so the business's list of
// accepted methods does not apply to it; the customer and account rules still do.
std::expected<void, errors::PosError> check_tenders_allowed(const std::vector<pricing::Tender>& tenders,
                                                            const PricingContext& context, const Cart& cart,
                                                            bool online, bool revoked,
                                                            std::optional<std::size_t> credit_tender = std::nullopt);

// Points against the customer's balance net of unsynced use and the offline cap; credit and account
// amounts likewise. The exchange credit tender at `credit_tender` gives no new credit and is not counted.
std::expected<void, errors::PosError> check_points_and_credit(db::Connection& connection,
                                                              const PricingContext& context,
                                                              std::size_t redemption_count, std::int64_t points_spent,
                                                              const std::vector<pricing::Tender>& tenders,
                                                              const DeviceState& device, bool online,
                                                              std::optional<std::size_t> credit_tender = std::nullopt);

// Reads nothing when negative stock is allowed. Otherwise the stock quantities of the tracked product lines,
// summed per item and variant, against stock on hand; the first short key in byte order is reported.
std::expected<void, errors::PosError> check_stock(db::Connection& connection,
                                                  const std::vector<pricing::PricedLine>& lines,
                                                  bool allow_negative_stock);

}  // namespace selling
