#pragma once
// The "price_cart" and "complete_sale" operations, and the in-transaction part other sales share.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/staff_session.hpp"
#include "selling/record_sale.hpp"
#include "selling/sale_pricing.hpp"

namespace selling {

std::expected<PriceQuote, errors::PosError> price_cart(till::Till& till, const auth::Session& session,
                                                       const Cart& cart, const std::vector<auth::Approval>& approvals);

std::expected<CompletedSale, errors::PosError> complete_sale(till::Till& till, const auth::Session& session,
                                                             const Cart& cart,
                                                             const std::vector<pricing::Tender>& tenders,
                                                             const std::vector<auth::Approval>& approvals);

// Context, aligned deposit lines and record_sale, inside the caller's write transaction. `session` is the
// till's own copy (auth_ops::require_session): its permissions price the cart, not those a screen presents.
std::expected<CompletedSale, errors::PosError> price_and_record(db::Connection& connection,
                                                                const auth::Session& session, const Cart& cart,
                                                                const std::vector<pricing::Tender>& tenders,
                                                                const std::vector<auth::Approval>& approvals,
                                                                std::int64_t now_ms, const std::string& sale_uuid,
                                                                const SaleReceiptNumber& receipt);

}  // namespace selling
