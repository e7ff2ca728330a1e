/*
 * Ties each argument type to the JSON reader that parses it and reduces a failure to its message
 * text. The session, approval and most enum readers go through read_by_table, while tenders,
 * carts, return input, tender status and cents use parsing functions of their own. No state is
 * shared between calls.
 */
#include "commands/arguments.hpp"

#include <utility>

#include "records/bounded_json.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/tax_type_json.hpp"

namespace commands {

namespace {

// Takes the result by value so that the record or the message can be moved out; whatever else the
// error holds is dropped.
template <class T>
Read<T> message_only(std::expected<T, json::Error> got) {
  if (!got) return std::unexpected(std::move(got.error().message));
  return std::move(*got);
}

// T appears only in the return type, so it cannot be deduced and each caller names it.
template <class T>
Read<T> read_by_table(const nlohmann::json& value) {
  return message_only(json::from_value<T>(value));
}

}  // namespace

Read<std::vector<pricing::Tender>> read_tenders(const nlohmann::json& value) {
  return message_only(pricing::Tender::list_from_json(value));
}

Read<Cart> read_cart(const nlohmann::json& value) { return message_only(Cart::from_json(value)); }

Read<ReturnInput> read_return_input(const nlohmann::json& value) {
  return message_only(ReturnInput::from_json(value));
}

Read<std::int64_t> read_cents(const nlohmann::json& value) {
  std::int64_t cents = 0;
  // The reader writes through its second argument and reports success separately. Returning early
  // keeps the initial 0 from passing as an amount when the value is refused.
  if (auto ok = json::Cents::read_value(value, cents); !ok) return std::unexpected(std::move(ok.error().message));
  return cents;
}

Read<auth::Session> read_session(const nlohmann::json& value) { return read_by_table<auth::Session>(value); }

Read<auth::Approval> read_approval(const nlohmann::json& value) { return read_by_table<auth::Approval>(value); }

Read<std::vector<auth::Approval>> read_approvals(const nlohmann::json& value) {
  return read_by_table<std::vector<auth::Approval>>(value);
}

Read<pricing::PaymentMethod> read_payment_method(const nlohmann::json& value) {
  return read_by_table<pricing::PaymentMethod>(value);
}

Read<pricing::TenderStatus> read_tender_status(const nlohmann::json& value) {
  return message_only(pricing::tender_status_from_json(value));
}

Read<TransportKind> read_transport_kind(const nlohmann::json& value) { return read_by_table<TransportKind>(value); }

Read<OrderType> read_order_type(const nlohmann::json& value) { return read_by_table<OrderType>(value); }

Read<Permission> read_permission(const nlohmann::json& value) { return read_by_table<Permission>(value); }

Read<pricing::tax::TaxType> read_tax_code(const nlohmann::json& value) {
  return read_by_table<pricing::tax::TaxType>(value);
}

}  // namespace commands
