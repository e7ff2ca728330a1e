#pragma once
// Recording a priced sale inside the caller's write transaction.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/pricing_values.hpp"
#include "records/staff_session.hpp"
#include "selling/pricing_context.hpp"

namespace selling {

namespace receipt_numbers {
// The sale screen: the next receipt counter, "sale.recorded" queued here.
struct Next {};
// Completing an exchange: counter 0, the payload handed back without "receipt_number".
struct Given {
  std::string receipt_number;
  // The position of the exchange's credit tender among the tenders, when there is one: the business's
  // accepted methods and the credit sums pass it over (the customer and account rules do not).
  std::optional<std::size_t> credit_tender_index;
};
// Paying a bill: the bill's number and counter, no stock or birthday-treat checks, payload handed back whole.
struct Bill {
  std::string receipt_number;
  std::int64_t receipt_counter = 0;
};
}  // namespace receipt_numbers

using SaleReceiptNumber = std::variant<receipt_numbers::Next, receipt_numbers::Given, receipt_numbers::Bill>;

struct CompletedSale {
  std::string sale_uuid;
  std::string receipt_number;
  std::int64_t total_cents = 0;
  std::int64_t paid_cents = 0;
  std::int64_t change_cents = 0;
  std::optional<pricing::PaymentMethod> payment_method;
  std::optional<std::int64_t> points_estimate;
  std::optional<std::string> print_job_uuid;
  bool drawer_opened = false;
  std::string receipt_preview;
  bool sold_offline = false;
  std::optional<std::string> receipt_sms_to;
  std::optional<nlohmann::json> payload;  // Given and Bill only; never written out

  // The answer of "complete_sale": every field but the payload, in field order, none as null.
  std::string to_json() const;
};

// The caller owns the transaction: commit after a success, roll back after an error.
std::expected<CompletedSale, errors::PosError> record_sale(db::Connection& connection, const auth::Session& session,
                                                           const PricingContext& context, const Cart& cart,
                                                           const std::vector<pricing::Tender>& tenders,
                                                           const std::vector<auth::Approval>& approvals,
                                                           std::int64_t now_ms, const std::string& sale_uuid,
                                                           const SaleReceiptNumber& receipt);

}  // namespace selling
