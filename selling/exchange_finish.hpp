#pragma once
// Ending the open exchange: the new goods sold against the credit with the return half recorded beside
// them, or the whole credit paid back as a plain return.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/pricing_values.hpp"
#include "records/staff_session.hpp"
#include "selling/exchange_draft.hpp"
#include "selling/record_return.hpp"
#include "selling/record_sale.hpp"

namespace exchange_ops {

struct CompletedExchange {
  std::string return_number;
  std::int64_t credit_cents = 0;
  std::int64_t credit_used_cents = 0;
  std::int64_t paid_back_cents = 0;  // credit_cents - credit_used_cents
  pricing::PaymentMethod paid_back_method;
  selling::CompletedSale sale;
};

// The credit tender first, then the cashier's tenders in the order given.
std::vector<pricing::Tender> chain_tenders(const std::optional<pricing::Tender>& credit,
                                           const std::vector<pricing::Tender>& tenders);

std::expected<CompletedExchange, errors::PosError> complete_exchange(till::Till& till, const auth::Session& session,
                                                                     const Cart& cart,
                                                                     const std::vector<pricing::Tender>& tenders,
                                                                     const std::vector<auth::Approval>& approvals);

// No permission is asked for: the draft carries the approval that let the exchange start.
std::expected<returns_ops::ReturnResult, errors::PosError> refund_open_exchange(
    till::Till& till, const auth::Session& session, const std::optional<std::string>& refund_reference);

}  // namespace exchange_ops
