#pragma once
// Paying bottle and crate deposits back over the counter, without a sale: one deposit_refunds row, its
// "deposit.refunded" mutation, an audit entry and the DEPOSIT REFUND slip, all in one write transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/blocks.hpp"
#include "records/decimal.hpp"
#include "records/payment_method_json.hpp"
#include "records/pricing_values.hpp"
#include "records/record_json.hpp"
#include "records/staff_session.hpp"

namespace deposit_ops {

struct DepositRefundInput {
  std::string item_uuid;  // the deposit item
  pricing::Quantity quantity;  // whole containers, 1 to 1000
  pricing::PaymentMethod refund_method;  // cash, mpesa or mpesa_stk
  std::optional<std::string> refund_reference;  // the M-Pesa code

  bool operator==(const DepositRefundInput&) const = default;
};

struct DepositRefund {
  std::string refund_uuid;
  std::int64_t amount_cents = 0;
  pricing::PaymentMethod refund_method;  // as the request sent it
  std::optional<std::string> print_job_uuid;  // none without a receipt printer

  // Compact, members in field order.
  std::string to_json() const;

  bool operator==(const DepositRefund&) const = default;
};

// A checked request, ready to record.
struct RefundRequest {
  pricing::PaymentMethod method;  // cash or mpesa, as stored
  DepositRefundInput input;
  std::int64_t units = 0;
  std::string refund_uuid;
  std::string staff_uuid;
  std::string staff_name;
  std::optional<std::string> reference;  // trimmed, at most 100 characters
  std::optional<std::string> approved_by_staff_uuid;
  std::optional<auth::Approval> approval;  // the approval used, recorded as used for the refund
};

// The DEPOSIT REFUND slip of the request.
std::vector<Block> refund_slip(const RefundRequest& request, std::string_view item_name, std::int64_t amount_cents);

// Needs "tenant.points.void", held by the session or granted by the approval. Holds the device gate shared
// throughout; wakes the print worker after the commit.
std::expected<DepositRefund, errors::PosError> refund_deposits(till::Till& till, const auth::Session& session,
                                                               const DepositRefundInput& input,
                                                               const std::optional<auth::Approval>& approval);

// The body of the write transaction; the caller commits.
std::expected<DepositRefund, errors::PosError> record_refund(db::Connection& transaction,
                                                             const RefundRequest& request);

}  // namespace deposit_ops

template <>
struct json::Table<deposit_ops::DepositRefundInput> {
  using I = deposit_ops::DepositRefundInput;
  static constexpr std::string_view name = "struct DepositRefundInput";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &I::item_uuid),
      json::field("quantity", &I::quantity),
      json::field("refund_method", &I::refund_method),
      json::field("refund_reference", &I::refund_reference),
  };
};

template <>
struct json::Table<deposit_ops::DepositRefund> {
  using R = deposit_ops::DepositRefund;
  static constexpr std::string_view name = "struct DepositRefund";
  static constexpr auto fields = std::tuple{
      json::field("refund_uuid", &R::refund_uuid),
      json::field("amount_cents", &R::amount_cents),
      json::field("refund_method", &R::refund_method),
      json::field("print_job_uuid", &R::print_job_uuid),
  };
};
