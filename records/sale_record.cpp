/*
 * Builds a SaleRecord from the parsed JSON of a stored receipt. The record's table leads to the
 * header, payment and promotion tables defined here, while lines and redemptions are handed to the
 * from_json functions of their own types. A failure in any of these parts becomes the result of
 * the whole read. Amounts are taken as recorded, and no function here adds them up again.
 */
#include "records/sale_record.hpp"

#include <array>

#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"

// Nothing but position links a text to its enumerator: "completed" is entry 0 and
// SaleStatus::Completed is 0. Reordering either side alone would make voided sales read as
// completed ones.
template <>
struct json::EnumTexts<SaleStatus> {
  static constexpr std::string_view name = "SaleStatus";
  static constexpr std::array<std::string_view, 2> texts{"completed", "voided"};
};

template <>
struct json::EnumTexts<TenderStatus> {
  static constexpr std::string_view name = "TenderStatus";
  // Kept in the order of TenderStatus: Confirmed is 0, Pending is 1. A new enumerator needs its
  // text at the same position and a larger array size.
  static constexpr std::array<std::string_view, 2> texts{"confirmed", "pending"};
};

template <>
struct json::Table<SaleHeader> {
  using H = SaleHeader;
  static constexpr std::string_view name = "struct SaleHeader";
  // None of these entries is marked json::defaulted, unlike "promotions" in the record below. A
  // key added here without that mark would be demanded of receipts stored before it existed.
  // payment_method and status are read as enumerated values, so a text outside their known set is
  // an error and not kept as plain text.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &H::uuid),
      json::field("receipt_number", &H::receipt_number),
      json::field("receipt_counter", &H::receipt_counter),
      json::field("device_seq", &H::device_seq),
      json::field("shift_uuid", &H::shift_uuid),
      json::field("sold_by_staff_uuid", &H::sold_by_staff_uuid),
      json::field("customer_uuid", &H::customer_uuid),
      json::field("status", &H::status),
      json::field("payment_method", &H::payment_method),
      json::field("subtotal_cents", &H::subtotal_cents),
      json::field("offer_discount_cents", &H::offer_discount_cents),
      json::field("promotion_discount_cents", &H::promotion_discount_cents),
      json::field("staff_discount_cents", &H::staff_discount_cents),
      json::field("sale_discount_cents", &H::sale_discount_cents),
      json::field("reward_discount_cents", &H::reward_discount_cents),
      json::field("sale_discount_reason", &H::sale_discount_reason),
      json::field("tax_cents", &H::tax_cents),
      json::field("prices_include_tax", &H::prices_include_tax),
      json::field("total_cents", &H::total_cents),
      json::field("paid_cents", &H::paid_cents),
      json::field("change_cents", &H::change_cents),
      json::field("points_estimate", &H::points_estimate),
      json::field("points_spent", &H::points_spent),
      json::field("bonus_offer_uuid", &H::bonus_offer_uuid),
      json::field("catalogue_seq_used", &H::catalogue_seq_used),
      json::field("priced_offline", &H::priced_offline),
      json::field("approved_by_staff_uuid", &H::approved_by_staff_uuid),
      json::field("created_at", &H::created_at),
      json::field("completed_at", &H::completed_at),
      json::field("voided_at", &H::voided_at),
      json::field("void_reason", &H::void_reason),
      json::field("voided_by_staff_uuid", &H::voided_by_staff_uuid),
      json::field("server_receipt_code", &H::server_receipt_code),
      json::field("server_receipt_url", &H::server_receipt_url),
      json::field("points_awarded", &H::points_awarded),
      json::field("synced_at", &H::synced_at),
  };
};

template <>
struct json::Table<SalePaymentRow> {
  using P = SalePaymentRow;
  static constexpr std::string_view name = "struct SalePaymentRow";
  // tendered_cents is optional while change_cents is not, so a payment with no tendered amount
  // still carries its change, such as 0.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &P::uuid),
      json::field("sale_uuid", &P::sale_uuid),
      json::field("position", &P::position),
      json::field("method", &P::method),
      json::field("amount_cents", &P::amount_cents),
      json::field("tendered_cents", &P::tendered_cents),
      json::field("change_cents", &P::change_cents),
      json::field("reference", &P::reference),
      json::field("payer_name", &P::payer_name),
      json::field("payer_phone", &P::payer_phone),
      json::field("status", &P::status),
      json::field("c2b_payment_uuid", &P::c2b_payment_uuid),
      json::field("created_at", &P::created_at),
  };
};

template <>
struct json::Table<SalePromotionRow> {
  using P = SalePromotionRow;
  static constexpr std::string_view name = "struct SalePromotionRow";
  // The entries run in pairs across each row: sale_uuid, position, promotion_uuid, name,
  // applications, discount_cents.
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &P::sale_uuid),           json::field("position", &P::position),
      json::field("promotion_uuid", &P::promotion_uuid), json::field("name", &P::name),
      json::field("applications", &P::applications),     json::field("discount_cents", &P::discount_cents),
  };
};

template <>
struct json::Table<SaleRecord> {
  using S = SaleRecord;
  static constexpr std::string_view name = "struct SaleRecord";
  // Lines and redemptions go through json::ReadBy because their readers belong to their own types;
  // payments and promotions use the tables above. Only "promotions" may be missing, and a receipt
  // without it gets an empty list. A missing "payments" is not excused that way.
  static constexpr auto fields = std::tuple{
      json::field("header", &S::header),
      json::field_as<json::ReadBy<&SaleLineRow::from_json>>("lines", &S::lines),
      json::field("payments", &S::payments),
      json::field_as<json::ReadBy<&SaleRedemptionRow::from_json>>("redemptions", &S::redemptions),
      json::field("promotions", &S::promotions, json::defaulted),
  };
};

std::expected<SaleHeader, json::Error> SaleHeader::from_json(const nlohmann::json& header) {
  return json::from_value<SaleHeader>(header);
}

// Reads a payments array on its own, with the same row table that a whole record uses, so both
// accept the same rows.
std::expected<std::vector<SalePaymentRow>, json::Error> SalePaymentRow::from_json(const nlohmann::json& payments) {
  return json::from_value<std::vector<SalePaymentRow>>(payments);
}

std::expected<std::vector<SalePromotionRow>, json::Error> SalePromotionRow::from_json(
    const nlohmann::json& promotions) {
  return json::from_value<std::vector<SalePromotionRow>>(promotions);
}

// The caller parses the text first, so malformed JSON has to be handled before this call; the
// error returned here concerns the shape and values of the record.
std::expected<SaleRecord, json::Error> SaleRecord::from_json(const nlohmann::json& sale) {
  return json::from_value<SaleRecord>(sale);
}
