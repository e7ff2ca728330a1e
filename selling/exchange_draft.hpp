#pragma once
// The open exchange of a till: the return half checked and priced at start, kept as JSON text in the local
// setting "exchange.open" until the exchange is completed or refunded.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/tender_check.hpp"
#include "records/json_reader.hpp"
#include "records/pricing_values.hpp"
#include "records/return_input.hpp"
#include "records/sale_record.hpp"

namespace exchange_ops {

inline constexpr std::string_view kOpenExchangeKey = "exchange.open";

struct ExchangeDraft {
  std::string exchange_uuid;  // also the uuid of the return half
  std::string sale_uuid;
  std::string sale_receipt_number;
  // The request as started, its refund_method the draft's and its refund_reference none.
  ReturnInput input;
  std::int64_t credit_cents = 0;
  pricing::PaymentMethod refund_method;
  std::optional<std::string> approved_by_staff_uuid;  // none when the staff member held the permission
  std::string started_by_staff_uuid;
  std::int64_t started_at = 0;

  // Compact, keys in field order.
  std::string to_json() const;
  static std::expected<ExchangeDraft, json::Error> from_json(std::string_view text);

  bool operator==(const ExchangeDraft&) const = default;
};

// What the screen is shown of the open exchange.
struct OpenExchange {
  std::string exchange_uuid;
  std::string sale_uuid;
  std::string sale_receipt_number;
  std::int64_t credit_cents = 0;
  pricing::PaymentMethod refund_method;
  std::int64_t started_at = 0;

  static OpenExchange of(const ExchangeDraft& draft);
  std::string to_json() const;

  bool operator==(const OpenExchange&) const = default;
};

// None when no exchange is open or the stored text is not a draft.
std::expected<std::optional<ExchangeDraft>, errors::PosError> load_draft(db::Connection& connection);

// Writes "exchange.open" with updated_at now, inside the caller's write transaction.
std::expected<void, errors::PosError> save_draft(db::Connection& connection, const ExchangeDraft& draft);

// The method a refund goes back by, from a sale's payment methods in payment order.
pricing::PaymentMethod pick_refund_method(std::span<const pricing::PaymentMethod> methods);
pricing::PaymentMethod original_method(std::span<const SalePaymentRow> payments);

// The part of the new sale the exchange credit pays; none when that is nothing.
std::optional<pricing::Tender> exchange_credit_tender(std::int64_t credit_cents, pricing::PaymentMethod refund_method,
                                                      std::string_view return_number, std::int64_t total_cents);

}  // namespace exchange_ops
