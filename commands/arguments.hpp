#pragma once
// Readers of the records and enum texts that command arguments carry. Each takes the argument's parsed
// value (or a field inside it) and gives the record or the reader's message, which the command's
// argument error passes on after its prefix. They have no other effect.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/order_type.hpp"
#include "records/permission.hpp"
#include "records/printer_transport.hpp"
#include "records/return_input.hpp"
#include "records/staff_session.hpp"

namespace commands {

template <class T>
using Read = std::expected<T, std::string>;

// "tenders": an array of tenders, each an object or an array of its eight values; the order is kept,
// since later steps name a tender by its place.
Read<std::vector<pricing::Tender>> read_tenders(const nlohmann::json& value);

// "cart" of the sale commands: its lines, redemptions, age check and birthday treat by their readers.
Read<Cart> read_cart(const nlohmann::json& value);
// "input" of the return commands: the sale, its return lines and the refund method.
Read<ReturnInput> read_return_input(const nlohmann::json& value);

// An amount of money: an i64 within money::kMostCents either way of zero.
Read<std::int64_t> read_cents(const nlohmann::json& value);

Read<auth::Session> read_session(const nlohmann::json& value);
Read<auth::Approval> read_approval(const nlohmann::json& value);
Read<std::vector<auth::Approval>> read_approvals(const nlohmann::json& value);

// Enum texts: exactly one of the texts, or an object whose only key is one with null as its value.
Read<pricing::PaymentMethod> read_payment_method(const nlohmann::json& value);
Read<pricing::TenderStatus> read_tender_status(const nlohmann::json& value);
Read<TransportKind> read_transport_kind(const nlohmann::json& value);
Read<OrderType> read_order_type(const nlohmann::json& value);
Read<Permission> read_permission(const nlohmann::json& value);
// A custom item's tax band, "A" to "E".
Read<pricing::tax::TaxType> read_tax_code(const nlohmann::json& value);

}  // namespace commands
