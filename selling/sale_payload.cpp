/*
 * Turns a priced, paid sale into one JSON object for the back office, without touching the
 * database. sale_payload walks the priced lines through payload_item and the tenders through
 * payment_json, then adds the sale's own totals, customer and shift. The lists are joined by
 * position: a line's index picks its weighing, a tender's place picks its payment uuid, so callers
 * must keep these lists in step. Top-level keys are written on each sale, as null when there is no
 * value, while an item leaves out the keys that do not apply to it.
 */
#include "selling/sale_payload.hpp"

#include <cstdlib>

#include "core/local_changes.hpp"
#include "records/business_features.hpp"
#include "records/decimal.hpp"

namespace selling {
namespace sale_payload_parts {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// The quantity's three-decimal text read as a double, so 2000 thousandths is 2.0 and 1500 is 1.5.
json quantity_number(pricing::Quantity quantity) {
  const std::string text = pricing::decimal::quantity_text(quantity);
  return json(std::strtod(text.c_str(), nullptr));
}

// Null means either an index past the end or a line that was not weighed. The pointer leads into
// `weighings`, so it holds only while that vector is left unchanged.
const scale_ops::LineWeight* weighing_at(const LineWeighings& weighings, std::size_t index) {
  if (index >= weighings.size() || !weighings[index]) return nullptr;
  return &*weighings[index];
}

// A customer the back office knows by uuid: any but a walk-in.
const Customer* payload_customer(const std::optional<Customer>& customer) {
  // Null covers both no customer and a walk-in; the sale then carries no customer uuid, phone or
  // name.
  if (!customer || customer->is_walk_in) return nullptr;
  return &*customer;
}

}  // namespace sale_payload_parts

// The sale's payment_method and each tender's method both go through here, so the two always use
// the same word for one method.
std::string payload_method_text(pricing::PaymentMethod method) {
  if (method == pricing::PaymentMethod::MpesaStk) return "mpesa";
  return std::string(method.text());
}

nlohmann::json payment_json(const pricing::Tender& tender, const std::string& payment_uuid) {
  using nlohmann::json;
  using namespace sale_payload_parts;
  json out = json::object();
  out["client_uuid"] = payment_uuid;
  out["method"] = payload_method_text(tender.method);
  out["amount_cents"] = tender.amount_cents;
  out["tendered_cents"] = tender.tendered_cents ? json(*tender.tendered_cents) : json(nullptr);
  out["reference"] = text_or_null(tender.reference);
  out["payer_name"] = text_or_null(tender.payer_name);
  out["payer_phone"] = text_or_null(tender.payer_phone);
  // Any status other than Pending is written as confirmed.
  out["status"] = tender.status == pricing::TenderStatus::Pending ? "pending" : "confirmed";
  out["mpesa_c2b_payment_uuid"] = text_or_null(tender.mpesa_c2b_payment_uuid);
  return out;
}

// The keys up to apply_membership are written for each item, null where empty; the later ones
// appear only when their condition holds, so a reader must treat a missing key as "does not
// apply".
nlohmann::json payload_item(const pricing::PricedLine& line, const Cart& cart, const LineWeighings& weighings) {
  using nlohmann::json;
  using namespace sale_payload_parts;
  json item = json::object();
  item["uuid"] = line.line_uuid;
  // A custom line gets a null service_uuid even if it carries an item uuid; its name and price
  // travel in custom_name and price_cents instead.
  item["service_uuid"] = line.is_custom ? json(nullptr) : text_or_null(line.item_uuid);
  item["variant_uuid"] = text_or_null(line.variant_uuid);
  item["quantity"] = quantity_number(line.quantity);
  item["unit_price_cents"] = line.unit_price_cents;
  item["discount_cents"] = line.staff_discount_cents;
  item["note"] = text_or_null(line.note);
  item["apply_membership"] = line.membership_covered;

  if (line.is_custom) {
    item["custom_name"] = line.name;
    item["price_cents"] = line.unit_price_cents;
  }
  if (line.item_unit_uuid) item["item_unit_uuid"] = *line.item_unit_uuid;
  if (line.embedded_price) item["line_price_cents"] = line.price_cents;
  if (line.amount_cents) item["amount_cents"] = *line.amount_cents;
  if (line.scanned_barcode) item["item_code"] = *line.scanned_barcode;
  if (line.deposit_for_line_uuid) item["deposit_for_line_uuid"] = *line.deposit_for_line_uuid;
  // The cart holds one age check for the whole sale, and it is copied to the restricted lines
  // only.
  if (line.age_restricted && cart.age_check) {
    item["age_confirmed_at"] = rfc3339_from_ms(cart.age_check->confirmed_at);
    item["age_confirmed_by_user_uuid"] = cart.age_check->confirmed_by_staff_uuid;
    item["age_confirmed_through"] = "self";
  }
  // Looked up by line.index, not by the place in the items array, because the two drift apart once
  // a reward line is passed over.
  if (const auto* weighing = weighing_at(weighings, line.index)) {
    item["weight_source"] = weighing->weight_source;
    if (weighing->scale_reading_uuid) item["scale_reading_uuid"] = *weighing->scale_reading_uuid;
    if (weighing->scale_serial_number) item["scale_serial_number"] = *weighing->scale_serial_number;
    if (weighing->approved_by_staff_uuid) {
      item["weight_approved_by_user_uuid"] = *weighing->approved_by_staff_uuid;
      item["weight_approved_through"] = text_or_null(weighing->approved_through);
    }
  }
  return item;
}

nlohmann::json sale_payload(const SalePayloadInput& in) {
  using nlohmann::json;
  using namespace sale_payload_parts;
  // Without this feature payment_method, payment_reference, payer_name and tenders all stay null,
  // whatever was tendered.
  const bool feature = in.has_payment_method_feature;
  const Customer* customer = payload_customer(in.customer);
  // A customer created on this till and not yet synced is sent with phone and name beside the
  // uuid; for any other customer both are null.
  const bool unknown_to_office = customer && customer->created_locally && !customer->synced_at;

  json items = json::array();
  for (const auto& line : in.priced.lines) {
    if (!line.added_by_reward) items.push_back(payload_item(line, in.cart, in.weighings));
  }

  json rewards = json::array();
  for (const auto& redemption : in.cart.redemptions) {
    json reward = json::object();
    reward["reward_uuid"] = text_or_null(redemption.reward_uuid);
    reward["stamp_progress_uuid"] = text_or_null(redemption.stamp_progress_uuid);
    reward["line_index"] = redemption.line_index ? json(*redemption.line_index) : json(nullptr);
    rewards.push_back(std::move(reward));
  }

  json payment_method = nullptr;
  if (feature) {
    // No tenders and a total of 0 counts as cash, and a single tender gives its own method. Two or
    // more tenders leave null here, and the tenders array tells them apart.
    if (in.tenders.empty() && in.priced.total_cents == 0) payment_method = "cash";
    else if (in.tenders.size() == 1) payment_method = payload_method_text(in.tenders.front().method);
  }

  json reference = nullptr;
  json payer_name = nullptr;
  if (feature) {
    // The first non-empty text in tender order wins, for each field on its own, so the reference
    // and the payer name may come from different tenders. References "", "A1", "B2" give "A1".
    for (const auto& tender : in.tenders) {
      if (reference.is_null() && has_text(tender.reference)) reference = *tender.reference;
      if (payer_name.is_null() && has_text(tender.payer_name)) payer_name = *tender.payer_name;
    }
  }

  json tenders = nullptr;
  // A sale paid by one voucher sends null tenders; payment_method alone says how it was paid.
  const bool voucher_alone = in.tenders.size() == 1 && in.tenders.front().method == pricing::PaymentMethod::Voucher;
  if (feature && !in.tenders.empty() && !voucher_alone) {
    tenders = json::array();
    for (std::size_t i = 0; i < in.tenders.size(); ++i) {
      // payment_rows pairs tenders and uuids by the same position, so giving both functions the
      // same list makes the payload and the stored rows agree.
      tenders.push_back(payment_json(in.tenders[i], i < in.payment_uuids.size() ? in.payment_uuids[i] : ""));
    }
  }

  json out = json::object();
  out["uuid"] = in.sale_uuid;
  out["receipt_number"] = in.receipt_number;
  out["sold_at"] = rfc3339_from_ms(in.now_ms);
  out["customer_uuid"] = customer ? json(customer->uuid) : json(nullptr);
  out["billing_account_uuid"] = text_or_null(in.cart.billing_account_uuid);
  out["customer_phone"] = unknown_to_office ? json(customer->phone) : json(nullptr);
  out["customer_name"] = unknown_to_office ? text_or_null(customer->name) : json(nullptr);
  out["items"] = std::move(items);
  out["discount_cents"] = in.priced.sale_discount_cents;
  out["payment_method"] = std::move(payment_method);
  out["payment_reference"] = std::move(reference);
  out["payer_name"] = std::move(payer_name);
  out["sold_by_user_uuid"] = in.seller_staff_uuid;
  out["note"] = nullptr;
  out["rewards"] = std::move(rewards);
  out["tenders"] = std::move(tenders);
  out["pos_shift_uuid"] = in.shift_uuid;
  out["total_cents"] = in.priced.total_cents;
  out["tax_cents"] = in.priced.tax_cents ? json(*in.priced.tax_cents) : json(nullptr);
  out["change_cents"] = in.check.change_cents;
  return out;
}

}  // namespace selling
