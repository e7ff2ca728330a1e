#pragma once
// A sale's payments, checked against its total before it is recorded.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/json_reader.hpp"
#include "records/pricing_error.hpp"
#include "records/pricing_values.hpp"

#include <nlohmann/json.hpp>

namespace pricing {

enum class TenderStatus { Confirmed, Pending };

// One payment of a sale as the frontend sends it.
struct Tender {
  PaymentMethod method;
  std::int64_t amount_cents = 0;
  std::optional<std::int64_t> tendered_cents;  // cash handed over; only cash gives change
  std::optional<std::string> reference;        // for M-Pesa the transaction code
  std::optional<std::string> payer_name;
  std::optional<std::string> payer_phone;
  std::optional<std::string> mpesa_c2b_payment_uuid;  // a received M-Pesa payment reserved for this sale
  TenderStatus status = TenderStatus::Confirmed;      // absent in JSON: confirmed

  // A confirmed tender with nothing handed over, for bill payments.
  static Tender make(PaymentMethod method, std::int64_t amount_cents, std::optional<std::string> reference);

  // A JSON array of tenders as a command carries it; one bad tender refuses the list.
  static std::expected<std::vector<Tender>, json::Error> list_from_json(const nlohmann::json& value);

  bool operator==(const Tender&) const = default;
};

// "confirmed" or "pending" exactly, or an object whose only key is one of them with null as value.
std::expected<TenderStatus, json::Error> tender_status_from_json(const nlohmann::json& value);

struct TenderCheck {
  std::int64_t total_cents = 0;
  std::int64_t change_cents = 0;
  std::int64_t cash_cents = 0;  // confirmed cash tenders' amounts
  std::optional<PaymentMethod> payment_method;  // none without tenders; Mixed for several
  bool has_cash = false;

  bool operator==(const TenderCheck&) const = default;
};

}  // namespace pricing

namespace pricing::engine {

// The first failing rule decides the error.
std::expected<TenderCheck, PricingError> check_tenders(std::int64_t total_cents, std::span<const Tender> tenders);

}  // namespace pricing::engine
