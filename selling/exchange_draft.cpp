/*
 * Keeps an exchange in progress as JSON text in the local settings and works out how its credit is
 * paid. save_draft and load_draft share one settings key, so there is at most one draft to find.
 * OpenExchange is a shorter view copied from the draft. original_method reduces the sale's
 * payments to a single refund method, and exchange_credit_tender turns a credit and such a method
 * into a tender for the new sale.
 */
#include "selling/exchange_draft.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/local_settings.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace exchange_draft_json {

// The draft's "input", read and written by the return request's own table.
struct InputCodec {
  // The target is assigned only after a successful parse, so a bad input leaves it unchanged and
  // passes the error on.
  static json::Result read_text(json::Reader& reader, ReturnInput& out) {
    auto input = ReturnInput::from_json(reader);
    if (!input) return std::unexpected(std::move(input.error()));
    out = std::move(*input);
    return {};
  }
  static void write_text(std::string& out, const ReturnInput& input) { out += input.to_json(); }
};

}  // namespace exchange_draft_json

// Must stand before the first use of json::to_text or json::from_text on a draft, as a
// specialisation has to be declared before it is needed. The names are also the stored format: a
// renamed key no longer matches drafts saved earlier.
template <>
struct json::Table<exchange_ops::ExchangeDraft> {
  using D = exchange_ops::ExchangeDraft;
  static constexpr std::string_view name = "struct ExchangeDraft";
  static constexpr auto fields = std::tuple{
      json::field("exchange_uuid", &D::exchange_uuid),
      json::field("sale_uuid", &D::sale_uuid),
      json::field("sale_receipt_number", &D::sale_receipt_number),
      json::field_as<exchange_draft_json::InputCodec>("input", &D::input),
      json::field("credit_cents", &D::credit_cents),
      json::field("refund_method", &D::refund_method),
      json::field("approved_by_staff_uuid", &D::approved_by_staff_uuid),
      json::field("started_by_staff_uuid", &D::started_by_staff_uuid),
      json::field("started_at", &D::started_at),
  };
};

// Leaves out the draft's return input and both staff uuids.
template <>
struct json::Table<exchange_ops::OpenExchange> {
  using O = exchange_ops::OpenExchange;
  static constexpr std::string_view name = "struct OpenExchange";
  static constexpr auto fields = std::tuple{
      json::field("exchange_uuid", &O::exchange_uuid),
      json::field("sale_uuid", &O::sale_uuid),
      json::field("sale_receipt_number", &O::sale_receipt_number),
      json::field("credit_cents", &O::credit_cents),
      json::field("refund_method", &O::refund_method),
      json::field("started_at", &O::started_at),
  };
};

namespace exchange_ops {

std::string ExchangeDraft::to_json() const { return json::to_text(*this); }

std::expected<ExchangeDraft, json::Error> ExchangeDraft::from_json(std::string_view text) {
  return json::from_text<ExchangeDraft>(text);
}

OpenExchange OpenExchange::of(const ExchangeDraft& draft) {
  return OpenExchange{
      .exchange_uuid = draft.exchange_uuid,
      .sale_uuid = draft.sale_uuid,
      .sale_receipt_number = draft.sale_receipt_number,
      .credit_cents = draft.credit_cents,
      .refund_method = draft.refund_method,
      .started_at = draft.started_at,
  };
}

std::string OpenExchange::to_json() const { return json::to_text(*this); }

// A failed read is an error, but a missing setting and text that does not parse as a draft both
// give none, so a caller cannot tell those two apart.
std::expected<std::optional<ExchangeDraft>, errors::PosError> load_draft(db::Connection& connection) {
  VORLEK_TRY_AS(auto stored, repo::local_settings::get(connection, kOpenExchangeKey), errors::PosError::from_db_error);
  if (!stored) return std::nullopt;
  auto draft = ExchangeDraft::from_json(*stored);
  if (!draft) return std::nullopt;
  return std::move(*draft);
}

std::expected<void, errors::PosError> save_draft(db::Connection& connection, const ExchangeDraft& draft) {
  VORLEK_TRY_VOID_AS(repo::local_settings::set(connection, kOpenExchangeKey, draft.to_json(), time_util::now_ms()),
                     errors::PosError::from_db_error);
  return {};
}

// Chooses one method from several. Deposit never counts, cash wins wherever it stands, and
// otherwise the first remaining method decides. Deposit then MpesaStk gives Mpesa; Mpesa then Cash
// gives Cash.
pricing::PaymentMethod pick_refund_method(std::span<const pricing::PaymentMethod> methods) {
  using M = pricing::PaymentMethod;
  std::vector<M> left;
  std::ranges::copy_if(methods, std::back_inserter(left), [](M m) { return m != M::Deposit; });
  // No payments at all means Cash, while payments made up entirely of deposits mean Other.
  if (left.empty()) return methods.empty() ? M::Cash : M::Other;
  if (std::ranges::find(left, M{M::Cash}) != left.end()) return M::Cash;
  // Voucher and Mixed are not paid back as themselves but in cash, and an STK payment goes back as
  // plain M-Pesa.
  switch (left.front().value()) {
    case M::Voucher:
    case M::Mixed:
      return M::Cash;
    case M::MpesaStk:
      return M::Mpesa;
    default:
      return left.front();
  }
}

// Keeps the order of the payments, which matters when none is cash, because the first one left
// then decides.
pricing::PaymentMethod original_method(std::span<const SalePaymentRow> payments) {
  std::vector<pricing::PaymentMethod> methods;
  methods.reserve(payments.size());
  for (const auto& payment : payments) methods.push_back(payment.method);
  return pick_refund_method(methods);
}

std::optional<pricing::Tender> exchange_credit_tender(std::int64_t credit_cents, pricing::PaymentMethod refund_method,
                                                      std::string_view return_number, std::int64_t total_cents) {
  // The credit covers no more than the new sale costs: 5000 of credit against a total of 3200
  // gives a tender of 3200, and 2000 against 3200 leaves 1200 for other tenders.
  const std::int64_t amount = std::min(credit_cents, total_cents);
  // A zero or negative credit or total gives no tender at all, rather than one with an empty
  // amount.
  if (amount < 1) return std::nullopt;
  pricing::Tender tender;
  tender.method = refund_method;
  tender.amount_cents = amount;
  tender.reference = "Exchange " + std::string(return_number);
  return tender;
}

}  // namespace exchange_ops
