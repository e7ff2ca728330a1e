#pragma once
// A recorded sale as a whole: header, lines, payments, redemptions and promotions (the sales,
// sale_lines, sale_payments, sale_redemptions and sale_promotions rows). Only ever read as JSON: the
// payload of a stored recent receipt, used when a sale to be returned is not in the sales tables.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/json_reader.hpp"
#include "records/pricing_values.hpp"
#include "records/redemptions.hpp"
#include "records/sale_line.hpp"

enum class SaleStatus { Completed, Voided };

enum class TenderStatus { Confirmed, Pending };

struct SaleHeader {
  std::string uuid;
  std::string receipt_number;
  std::int64_t receipt_counter = 0;
  std::int64_t device_seq = 0;
  std::string shift_uuid;
  std::string sold_by_staff_uuid;
  std::optional<std::string> customer_uuid;
  SaleStatus status = SaleStatus::Completed;
  // The method of the sale as a whole ("mixed" when several tenders paid it).
  std::optional<pricing::PaymentMethod> payment_method;
  std::int64_t subtotal_cents = 0;
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::int64_t staff_discount_cents = 0;
  std::int64_t sale_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::optional<std::string> sale_discount_reason;
  std::optional<std::int64_t> tax_cents;
  bool prices_include_tax = false;
  std::int64_t total_cents = 0;
  std::int64_t paid_cents = 0;
  std::int64_t change_cents = 0;
  std::optional<std::int64_t> points_estimate;
  std::int64_t points_spent = 0;
  std::optional<std::string> bonus_offer_uuid;
  std::int64_t catalogue_seq_used = 0;
  bool priced_offline = false;
  std::optional<std::string> approved_by_staff_uuid;
  // Times in milliseconds since 1970.
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::int64_t> voided_at;
  std::optional<std::string> void_reason;
  std::optional<std::string> voided_by_staff_uuid;
  // What the back office answered for the pushed sale.
  std::optional<std::string> server_receipt_code;
  std::optional<std::string> server_receipt_url;
  std::optional<std::int64_t> points_awarded;
  std::optional<std::int64_t> synced_at;

  static std::expected<SaleHeader, json::Error> from_json(const nlohmann::json& header);

  bool operator==(const SaleHeader&) const = default;
};

// One payment of a sale; the table's taken_by_staff_uuid is not carried.
struct SalePaymentRow {
  std::string uuid;
  std::string sale_uuid;
  std::int64_t position = 0;
  pricing::PaymentMethod method;
  std::int64_t amount_cents = 0;
  std::optional<std::int64_t> tendered_cents;
  std::int64_t change_cents = 0;
  std::optional<std::string> reference;
  std::optional<std::string> payer_name;
  std::optional<std::string> payer_phone;
  TenderStatus status = TenderStatus::Confirmed;
  // The customer's M-Pesa payment this one took up.
  std::optional<std::string> c2b_payment_uuid;
  std::int64_t created_at = 0;

  // A parsed array of payments; one bad row refuses the whole list.
  static std::expected<std::vector<SalePaymentRow>, json::Error> from_json(const nlohmann::json& payments);

  bool operator==(const SalePaymentRow&) const = default;
};

// One promotion applied to a sale.
struct SalePromotionRow {
  std::string sale_uuid;
  std::int64_t position = 0;
  std::string promotion_uuid;
  std::string name;
  std::int64_t applications = 0;
  std::int64_t discount_cents = 0;

  // A parsed array of promotions; one bad row refuses the whole list.
  static std::expected<std::vector<SalePromotionRow>, json::Error> from_json(const nlohmann::json& promotions);

  bool operator==(const SalePromotionRow&) const = default;
};

struct SaleRecord {
  SaleHeader header;
  std::vector<SaleLineRow> lines;
  std::vector<SalePaymentRow> payments;
  std::vector<SaleRedemptionRow> redemptions;
  std::vector<SalePromotionRow> promotions;

  // A whole stored receipt payload, parsed first; no part of a record with one bad member is returned.
  static std::expected<SaleRecord, json::Error> from_json(const nlohmann::json& sale);

  bool operator==(const SaleRecord&) const = default;
};
