/*
 * Turns a cart and its tenders into a stored sale, all on the connection it is handed. The cart is
 * priced first, then come the checks that can refuse it, then the receipt number and the sync
 * payload, and after that the sale rows with everything that hangs on them: payments, stock
 * deltas, weighings, approvals and the printed receipt. The kind of receipt number steers the
 * flow: one kind queues the payload here, the other two return it to the caller. An error at any
 * step returns at once and leaves earlier writes for the caller's rollback.
 */
#include "selling/record_sale.hpp"

#include <tuple>
#include <utility>

#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/birthday_grants.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "db/stock.hpp"
#include "pricing/local_time.hpp"
#include "printing/print_texts.hpp"
#include "records/business_features.hpp"
#include "records/decimal.hpp"
#include "records/money.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/try.hpp"
#include "selling/cart_treat.hpp"
#include "selling/sale_checks.hpp"
#include "selling/sale_payload.hpp"
#include "selling/sale_pricing.hpp"
#include "selling/sale_rows.hpp"
#include "selling/weighed_lines.hpp"
#include "sync/engine_state.hpp"
#include "till/receipt_printing.hpp"

// The list sits outside namespace selling because a specialisation must be declared in a namespace
// enclosing its template, and above to_json, which uses it. A field added to CompletedSale reaches
// the answer only once it is listed here too.
template <>
struct json::Table<selling::CompletedSale> {
  using S = selling::CompletedSale;
  static constexpr std::string_view name = "struct CompletedSale";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &S::sale_uuid),
      json::field("receipt_number", &S::receipt_number),
      json::field("total_cents", &S::total_cents),
      json::field("paid_cents", &S::paid_cents),
      json::field("change_cents", &S::change_cents),
      json::field("payment_method", &S::payment_method),
      json::field("points_estimate", &S::points_estimate),
      json::field("print_job_uuid", &S::print_job_uuid),
      json::field("drawer_opened", &S::drawer_opened),
      json::field("receipt_preview", &S::receipt_preview),
      json::field("sold_offline", &S::sold_offline),
      json::field("receipt_sms_to", &S::receipt_sms_to),
  };
};

namespace selling {

std::string CompletedSale::to_json() const { return ::json::to_text(*this); }

namespace record_sale_parts {

namespace kinds = errors::kinds;
using errors::PosError;

constexpr std::string_view kOpenSaleKey = "sale.open";
// Names the action in both audit writes of record_typed_weight.
constexpr std::string_view kTypedWeightAction = "scale.typed_weight_allowed";

// The receipt number and counter a sale is stored under.
struct ReceiptTaken {
  std::string number;
  // Stays 0 when the number was given rather than drawn from a counter.
  std::int64_t counter = 0;
};

// Only a Next receipt advances the device's counter. The other two kinds bring their number along,
// so recording them uses up none of the till's own numbers.
std::expected<ReceiptTaken, PosError> take_receipt(db::Connection& conn, const SaleReceiptNumber& receipt,
                                                   const DeviceState& device) {
  if (const auto* given = std::get_if<receipt_numbers::Given>(&receipt)) return ReceiptTaken{given->receipt_number, 0};
  if (const auto* bill = std::get_if<receipt_numbers::Bill>(&receipt))
    return ReceiptTaken{bill->receipt_number, bill->receipt_counter};
  VORLEK_TRY_AS(const std::int64_t counter,
                repo::device_state::take_next(conn, repo::device_state::Counter::ReceiptCounter), errors::from_db);
  return ReceiptTaken{repo::device_state::format_receipt_number(device.receipt_prefix, counter), counter};
}

// The position goes to both the tender check and the credit check. Next and Bill have no such
// tender and yield none.
std::optional<std::size_t> credit_tender_of(const SaleReceiptNumber& receipt) {
  if (const auto* given = std::get_if<receipt_numbers::Given>(&receipt)) return given->credit_tender_index;
  return std::nullopt;
}

// Stamps one staff member on all payments of the sale. It has to run after insert_sale: before
// that the UPDATE would match no rows and still succeed.
std::expected<void, PosError> set_payments_taken_by(db::Connection& conn, const std::string& sale_uuid,
                                                    const std::string& staff_uuid) {
  VORLEK_TRY_VOID_AS(conn.execute("UPDATE sale_payments SET taken_by_staff_uuid = ?1 WHERE sale_uuid = ?2",
                                  staff_uuid, sale_uuid),
                     errors::from_db);
  return {};
}

// Writes the same detail twice, once as a local audit entry and once through write_audit.
// Precondition: approved_by_staff_uuid holds a value, as it is dereferenced here. The caller
// passes only weighings that typed_weight_approval returned.
std::expected<void, PosError> record_typed_weight(db::Connection& conn, const auth::Session& session,
                                                  const std::string& sale_uuid, const pricing::PricedLine& line,
                                                  const scale_ops::LineWeight& weighing) {
  nlohmann::json detail = nlohmann::json::object();
  detail["sale_uuid"] = sale_uuid;
  detail["line_uuid"] = line.line_uuid;
  // A line without an item keeps the key with an explicit null, so the detail has the same shape
  // for all lines.
  detail["item_uuid"] = line.item_uuid ? nlohmann::json(*line.item_uuid) : nlohmann::json(nullptr);
  detail["quantity"] = pricing::decimal::quantity_text(line.quantity);
  detail["approved_by_staff_uuid"] = *weighing.approved_by_staff_uuid;
  detail["approved_through"] =
      weighing.approved_through ? nlohmann::json(*weighing.approved_through) : nlohmann::json(nullptr);
  const auto entry = db::AuditEntry::make(std::string(kTypedWeightAction), session.staff_uuid,
                                          weighing.approved_by_staff_uuid, line.line_uuid, detail);
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  // The move comes last because the audit entry above is still built from detail.
  return write_audit(conn, session.staff_uuid, kTypedWeightAction, line.line_uuid, std::move(detail));
}

// Works out the masked number to show for a texted receipt and sends nothing itself. The answer is
// none when the till is offline, the link setting is off, there is no customer or only a walk-in,
// the phone is a placeholder, or the sale was paid by credit or on account.
std::optional<std::string> sms_receipt_to(const PricingContext& context, bool online,
                                          const pricing::TenderCheck& check) {
  if (!online || !context.customer || !context.settings.receipt_sms_link) return std::nullopt;
  const Customer& customer = *context.customer;
  if (customer.is_walk_in || customer.is_placeholder_phone) return std::nullopt;
  if (check.payment_method == pricing::PaymentMethod::Credit || check.payment_method == pricing::PaymentMethod::Account)
    return std::nullopt;
  return printing::mask_phone_number(customer.phone);
}

}  // namespace record_sale_parts

using namespace record_sale_parts;

// Approvals are used three times: they widen the permissions for pricing, they back typed weights,
// and each is recorded against the sale near the end. now_ms serves pricing, payload and rows
// alike, so all of them carry the same moment.
std::expected<CompletedSale, PosError> record_sale(db::Connection& connection, const auth::Session& session,
                                                   const PricingContext& context, const Cart& cart,
                                                   const std::vector<pricing::Tender>& tenders,
                                                   const std::vector<auth::Approval>& approvals, std::int64_t now_ms,
                                                   const std::string& sale_uuid, const SaleReceiptNumber& receipt) {
  const bool is_next = std::holds_alternative<receipt_numbers::Next>(receipt);
  const bool is_bill = std::holds_alternative<receipt_numbers::Bill>(receipt);
  const auto credit_tender = credit_tender_of(receipt);
  const settings::Settings& settings = context.settings;

  const pricing::Instant at = pricing::instant_from_ms(now_ms);

  // The shift is needed early because the payload, the queued mutation and the sale header all
  // carry its uuid.
  VORLEK_TRY_AS(const auto shift, repo::shifts::current(connection), errors::from_db);
  if (!shift) return std::unexpected(PosError{kinds::NoOpenShift{}});

  const pricing::PermissionSet permissions = granted_permissions(session, approvals);
  VORLEK_TRY(const PriceQuote quote, price(context, cart, permissions, at));
  // A copy, because the quote is const and settle_line_uuids changes the lines. Later steps must
  // read priced, not quote.priced, to see the settled uuids.
  pricing::PricedCart priced = quote.priced;

  VORLEK_TRY_VOID(check_age_confirmation(connection, priced.lines, cart));
  // Must come before the payload and the rows are built, so that both name the same line uuids.
  VORLEK_TRY_VOID(settle_line_uuids(connection, priced));

  // The tenders are held against the priced total, so this cannot move above pricing. Its result
  // supplies the amount paid, the change and the payment method.
  auto checked = pricing::engine::check_tenders(priced.total_cents, tenders);
  if (!checked) return std::unexpected(PosError{kinds::Pricing{std::move(checked.error())}});
  const pricing::TenderCheck check = *checked;

  // The transaction writes no device record, so the one read with the context stands for the whole sale.
  DeviceState device;
  if (context.device) {
    device = *context.device;
  } else {
    VORLEK_TRY_AS(device, repo::device_state::require(connection), errors::from_db);
  }
  // This reading serves the tender and credit checks. The answer at the end uses a fresh one.
  VORLEK_TRY(const bool online, engine_state::is_online(connection));
  VORLEK_TRY_VOID(
      check_tenders_allowed(tenders, context, cart, online, device.revoked_at.has_value(), credit_tender));
  VORLEK_TRY_VOID(check_points_and_credit(connection, context, priced.redemptions.size(), priced.points_spent,
                                          tenders, device, online, credit_tender));
  if (!is_bill) VORLEK_TRY_VOID(check_stock(connection, priced.lines, settings.allow_negative_stock));

  // The result is used four times below: in the payload, the line rows, the typed-weight audit and
  // the claiming of scale readings.
  VORLEK_TRY(const LineWeighings weighings,
             scale_ops::check_weighed_lines(connection, context.engine.catalogue,
                                            settings.scale_reading_max_age_minutes, settings.forbid_typed_weights,
                                            cart.lines, session, approvals));

  // Taken after the checks above, though the treat check and later writes can still fail. The
  // caller's rollback then takes the counter step back as well.
  VORLEK_TRY(const ReceiptTaken taken, take_receipt(connection, receipt, device));
  // Made once and shared, so a payment has the same uuid in the payload and in its row.
  const std::vector<std::string> payment_uuids = new_payment_uuids(tenders);

  nlohmann::json payload = sale_payload(SalePayloadInput{
      .sale_uuid = sale_uuid,
      .receipt_number = taken.number,
      .priced = priced,
      .cart = cart,
      .tenders = tenders,
      .check = check,
      .seller_staff_uuid = session.staff_uuid,
      .shift_uuid = shift->uuid,
      .payment_uuids = payment_uuids,
      .weighings = weighings,
      .now_ms = now_ms,
      .customer = context.customer,
      .has_payment_method_feature = settings.features.contains(BusinessFeature::PaymentMethod),
  });

  // The grant's uuid must enter the payload before the payload is moved away below. The grant
  // itself is marked used only after the sale is inserted.
  std::optional<std::string> used_grant;
  if (!is_bill && priced.treat) {
    VORLEK_TRY_VOID(reservation_ops::check_cart_treat(connection, permissions, settings, cart, priced.treat, now_ms));
    used_grant = priced.treat->grant_uuid;
    payload["birthday_grant_uuid"] = *used_grant;
  }

  // Remains 0 for Given and Bill, and for a Next sale whose enqueue outcome is not Queued.
  std::int64_t device_seq = 0;
  std::optional<nlohmann::json> handed_back;
  // Queued before the sale row is written, because the header stores the sequence number the queue
  // assigns.
  if (is_next) {
    VORLEK_TRY(const auto queued, queue_mutation(connection, "sale.recorded", sale_uuid, shift->uuid,
                                                 session.staff_uuid, std::move(payload)));
    if (const auto* q = std::get_if<repo::outbox::EnqueueOutcome::Queued>(&queued.value)) device_seq = q->device_seq;
  } else {
    if (!is_bill) payload.erase("receipt_number");
    handed_back = std::move(payload);
  }

  SaleRecord sale;
  SaleHeader& header = sale.header;
  header.uuid = sale_uuid;
  header.receipt_number = taken.number;
  header.receipt_counter = taken.counter;
  header.device_seq = device_seq;
  header.shift_uuid = shift->uuid;
  header.sold_by_staff_uuid = session.staff_uuid;
  // A walk-in leaves customer_uuid empty, so the sale is stored as having no customer.
  if (context.customer && !context.customer->is_walk_in) header.customer_uuid = context.customer->uuid;
  header.status = SaleStatus::Completed;
  header.payment_method = check.payment_method;
  header.subtotal_cents = priced.subtotal_cents;
  header.offer_discount_cents = priced.offer_discount_cents;
  header.promotion_discount_cents = priced.promotion_discount_cents;
  header.staff_discount_cents = priced.staff_discount_cents;
  header.sale_discount_cents = priced.sale_discount_cents;
  header.reward_discount_cents = priced.reward_discount_cents;
  header.sale_discount_reason = cart.sale_discount_reason;
  header.tax_cents = priced.tax_cents;
  header.prices_include_tax = priced.prices_include_tax;
  header.total_cents = priced.total_cents;
  // The check's total is what was tendered. The sale's own total comes from priced.
  header.paid_cents = check.total_cents;
  header.change_cents = check.change_cents;
  header.points_estimate = quote.points_estimate;
  header.points_spent = priced.points_spent;
  header.bonus_offer_uuid = priced.bonus_offer_uuid;
  // The cart's own sequence wins over the quote's: a cart carrying 41 with a quote at 57 stores
  // 41.
  header.catalogue_seq_used = cart.catalogue_seq.value_or(quote.catalogue_seq);
  // Set whatever the connection state, as the prices come from the price call above.
  header.priced_offline = true;
  // The header has room for one approver, so only the first approval is named here. The loop
  // further down records each of them.
  if (!approvals.empty()) header.approved_by_staff_uuid = approvals.front().manager_staff_uuid;
  header.created_at = now_ms;
  header.completed_at = now_ms;
  sale.lines = line_rows(sale_uuid, priced, cart, weighings);
  sale.payments = payment_rows(sale_uuid, tenders, payment_uuids, now_ms);
  sale.promotions = promotion_rows(sale_uuid, priced);
  sale.redemptions = redemption_rows(sale_uuid, priced);
  VORLEK_TRY_VOID_AS(repo::sales::insert_sale(connection, sale), errors::from_db);

  if (used_grant)
    VORLEK_TRY_VOID_AS(repo::reservations::mark_grant_used(connection, *used_grant, sale_uuid, now_ms),
                       errors::from_db);
  VORLEK_TRY_VOID(set_payments_taken_by(connection, sale_uuid, session.staff_uuid));
  // Goes in the same transaction as the sale, so a rolled-back sale leaves the entry in place.
  VORLEK_TRY_VOID_AS(repo::local_settings::remove(connection, kOpenSaleKey), errors::from_db);

  for (const auto& line : priced.lines) {
    // The lookup takes the reward flag besides the index, so a line added by a reward is not
    // matched by index alone.
    const auto weighing = weighing_for_line(weighings, line.index, line.added_by_reward);
    // Stands before the skip below and is handed the optional itself, so it also runs for lines
    // without a weighing.
    if (const auto typed = typed_weight_approval(weighing))
      VORLEK_TRY_VOID(record_typed_weight(connection, session, sale_uuid, line, *typed));
    if (!weighing) continue;
    if (const auto reading = weighing_reading_uuid(*weighing))
      VORLEK_TRY_VOID(scale_ops::claim_scale_reading(connection, *reading, sale_uuid, line.line_uuid, line.index));
  }

  // Runs for bills too, although their stock check was skipped. Lines without stock tracking or
  // without an item change nothing.
  for (const auto& row : sale.lines) {
    if (!row.tracks_stock || !row.item_uuid) continue;
    // Selling 1.5 units holds 1500 thousandths and gives a delta of -1500. The sign is turned in
    // the wide type because the lowest 64-bit value has no positive counterpart.
    const std::int64_t taken_out = money::saturate(-money::Wide{row.stock_quantity.thousandths});
    VORLEK_TRY_VOID_AS(repo::stock::add_local_delta(connection, *row.item_uuid, row.variant_uuid, taken_out),
                       errors::from_db);
  }

  for (const auto& approval : approvals)
    VORLEK_TRY_VOID(auth_ops::record_approval_use(connection, approval, sale_uuid));

  // Printing reads the finished sale record, so header, lines and payments must all be filled by
  // now.
  VORLEK_TRY(const auto printed,
             printing_ops::print_sale_receipt(connection, sale, false, 0, check.has_cash, settings, device));
  VORLEK_TRY(const bool online_now, sync_online(connection));

  CompletedSale done;
  done.sale_uuid = sale_uuid;
  done.receipt_number = taken.number;
  done.total_cents = priced.total_cents;
  done.paid_cents = check.total_cents;
  done.change_cents = check.change_cents;
  done.payment_method = check.payment_method;
  done.points_estimate = quote.points_estimate;
  done.print_job_uuid = printed.job_uuid;
  done.drawer_opened = printed.drawer_opened;
  done.receipt_preview = printed.preview;
  done.sold_offline = !online_now;
  done.receipt_sms_to = sms_receipt_to(context, online_now, check);
  // Empty for a Next sale, whose payload went into the queue.
  done.payload = std::move(handed_back);
  return done;
}

}  // namespace selling
