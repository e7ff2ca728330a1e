/*
 * Closes an open bill by recording it as a sale and noting the payment as a change to the bill.
 * pay_tab checks the till, the session, the approvals and the disk, runs pay_tab_in in one write
 * transaction and, once that succeeds, uses up the approvals and sends the notifications.
 * pay_tab_in prices the bill, works out what phone payments and a deposit cover, records the sale
 * and builds the "tab.paid" payload from what was recorded. Tender order links these steps: the
 * cashier's come first, the settled ones after them.
 */
#include "restaurant/pay_tab.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "core/shared_reads.hpp"
#include "db/catalogue_facts.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "restaurant/top_level_lines.hpp"
#include "selling/complete_sale.hpp"
#include "selling/sale_payload.hpp"

namespace restaurant_ops {

namespace pay_tab_parts {

// Lines without an item_uuid are passed over, and the first restricted item ends the search.
std::expected<bool, errors::PosError> has_age_restricted_item(db::Connection& conn, const std::vector<TabLine>& lines) {
  for (const TabLine& line : lines) {
    if (!line.item_uuid) continue;
    VORLEK_TRY_AS(const bool restricted, repo::catalogue::is_age_restricted(conn, *line.item_uuid), errors::from_db);
    if (restricted) return true;
  }
  return false;
}

}  // namespace pay_tab_parts

using namespace pay_tab_parts;

std::string_view deposit_extra_text(DepositExtra choice) { return choice == DepositExtra::Keep ? "keep" : "refund"; }

// A second call on the same tenders gives different uuids, so pay_tab_in uses this only when the
// recorded sale carries no tenders.
nlohmann::json tenders_as_payments(const std::vector<pricing::Tender>& tenders) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& tender : tenders) out.push_back(selling::payment_json(tender, ids::new_uuid()));
  return out;
}

// With own = 2 and four payments the last two go; with own = 0 the array ends up empty. Anything
// that is not an array, or is no longer than `own`, stays as it is.
void drop_settled_tenders(nlohmann::json& payments, std::size_t own) {
  if (payments.is_array() && payments.size() > own) payments.erase(payments.begin() + static_cast<std::ptrdiff_t>(own), payments.end());
}

std::expected<selling::CompletedSale, errors::PosError> pay_tab_in(db::Connection& conn, const PayTabContext& context) {
  VORLEK_TRY(repo::restaurant::Tab tab, load_open_tab(conn, context.sale_uuid));
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  if (lines.empty()) return std::unexpected(errors::PosError(errors::kinds::NothingToSend{}));

  // A confirmation already on the bill is not asked for again. A new one is stamped on `tab`
  // before bill_cart runs, so the cart is built from the confirmed bill.
  if (!tab.age_confirmed_at) {
    VORLEK_TRY(const bool restricted, has_age_restricted_item(conn, lines));
    if (restricted) {
      if (!context.age_confirmed) return std::unexpected(errors::PosError(errors::kinds::AgeCheckNeeded{}));
      tab.age_confirmed_at = context.paid_at;
      tab.age_confirmed_by_staff_uuid = context.session.staff_uuid;
      VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
    }
  }

  // bill_cart needs this uuid before it is known whether a service charge applies; further down it
  // is stored on the bill only when the charge is at least one cent.
  const std::string service_line_uuid = ids::new_uuid();
  VORLEK_TRY(const BillCart bill, bill_cart(conn, tab, lines, service_line_uuid));
  VORLEK_TRY(const PricedBill priced, price_tab_lines(conn, context.session, tab, lines));

  VORLEK_TRY_AS(const auto shared, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, tab.sale_uuid), errors::from_db);
  // A total of 5000 with 1000 paid by phone leaves 4000 due; a deposit of 6000 then covers 4000
  // and leaves 2000 extra, which needs a choice of refund or keep. The floors at zero stop phone
  // payments above the total, or a negative deposit, from producing negative amounts.
  const std::int64_t due = std::max<std::int64_t>(priced.total_cents - shared.prompts_paid_cents, 0);
  const std::int64_t deposit = std::max<std::int64_t>(link.deposit_cents, 0);
  const std::int64_t deposit_applied = std::min(due, deposit);
  const std::int64_t deposit_extra = deposit - deposit_applied;
  if (deposit_extra >= 1 && !context.deposit_extra) {
    return std::unexpected(
        errors::PosError(errors::kinds::Pricing{pricing::PricingError(pricing::perr::DepositExtraNeeded{deposit_extra})}));
  }

  const bool charged = bill.service_charge_cents >= 1;
  const std::optional<std::string> service_line = charged ? std::optional(service_line_uuid) : std::nullopt;
  VORLEK_TRY_VOID_AS(repo::restaurant::set_service_charge_line(conn, tab.sale_uuid, service_line), errors::from_db);

  // Settled amounts must go after the cashier's tenders, because drop_settled_tenders later keeps
  // just the first context.tenders.size() entries.
  std::vector<pricing::Tender> tenders = context.tenders;
  if (shared.prompts_paid_cents > 0)
    tenders.push_back(pricing::Tender::make(pricing::PaymentMethod::Mpesa, shared.prompts_paid_cents,
                                            std::string(kPaidOnAPhone)));
  if (deposit_applied > 0)
    tenders.push_back(
        pricing::Tender::make(pricing::PaymentMethod::Deposit, deposit_applied, std::string(kReservationDeposit)));

  VORLEK_TRY(selling::CompletedSale done,
             selling::price_and_record(conn, pricing_session(context.session), bill.cart, tenders, context.approvals,
                                       context.paid_at, tab.sale_uuid,
                                       selling::receipt_numbers::Bill{tab.receipt_number, tab.receipt_counter}));
  // The sale was recorded with the session of whoever takes the payment; here it is credited to
  // the bill's waiter. The sales row has to exist for the update to match, so this follows the
  // recording.
  VORLEK_TRY_VOID_AS(conn.execute("UPDATE sales SET sold_by_staff_uuid = ?2 WHERE uuid = ?1", tab.sale_uuid,
                                  tab.waiter_staff_uuid),
                     errors::from_db);

  // Without a recorded payload the object is empty: the payments are then built from the cashier's
  // tenders and the shift is sent as null.
  const nlohmann::json recorded = done.payload.value_or(nlohmann::json::object());
  nlohmann::json payments;
  if (const auto found = recorded.find("tenders"); found != recorded.end() && found->is_array() && !found->empty()) {
    payments = *found;
    drop_settled_tenders(payments, context.tenders.size());
  } else {
    payments = tenders_as_payments(context.tenders);
  }
  for (auto& payment : payments) {
    if (payment.is_object()) payment["taken_by_user_uuid"] = context.session.staff_uuid;
  }

  nlohmann::json payload = nlohmann::json::object();
  payload["paid_at"] = selling::rfc3339_from_ms(context.paid_at);
  const auto shift = recorded.find("pos_shift_uuid");
  payload["pos_shift_uuid"] = shift != recorded.end() ? *shift : nlohmann::json(nullptr);
  payload["service_charge_cents"] = bill.service_charge_cents;
  payload["service_charge_line_uuid"] = service_line ? nlohmann::json(*service_line) : nlohmann::json(nullptr);
  payload["tenders"] = std::move(payments);
  // The dereference relies on the earlier return of DepositExtraNeeded when there is an excess but
  // no choice. A choice given without an excess is ignored.
  if (deposit_extra >= 1) payload["deposit_extra"] = std::string(deposit_extra_text(*context.deposit_extra));
  VORLEK_TRY(const bool shared_bills_on, shared_bills::shared_bills_enabled(conn));
  if (shared_bills_on) {
    VORLEK_TRY(payload["lines_priced"], shared_bills::hold_line_uuids(conn, tab.sale_uuid));
    if (tab.split_from_sale_uuid) payload["split_from_sale_uuid"] = *tab.split_from_sale_uuid;
  }

  // record_tab_change is handed the bill in its closed state, so status and closing time are set
  // first. The payment mark goes in the same transaction as the sale.
  tab.status = "paid";
  tab.closed_at = context.paid_at;
  VORLEK_TRY_VOID_AS(repo::restaurant::set_paying_since(conn, tab.sale_uuid, std::nullopt), errors::from_db);
  VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.paid", context.session.staff_uuid, std::move(payload)));
  return done;
}

std::expected<selling::CompletedSale, errors::PosError> pay_tab(till::Till& till, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                const std::vector<pricing::Tender>& tenders,
                                                                const std::vector<auth::Approval>& approvals,
                                                                bool age_confirmed,
                                                                std::optional<DepositExtra> deposit_extra) {
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(auth::Session live, require_restaurant(till, *device, session));
  VORLEK_TRY_VOID(database::refuse_kitchen_screen(device->db));
  // Each approval is checked only against the permission it names itself; the list also goes on to
  // price_and_record.
  for (const auto& approval : approvals) VORLEK_TRY_VOID(auth_ops::check_approval(till, approval, approval.permission));
  VORLEK_TRY_VOID(device->db.check_disk_space());

  const PayTabContext context{std::string(sale_uuid), age_confirmed, time_util::now_ms(), std::move(live),
                              deposit_extra, tenders, approvals};
  VORLEK_TRY(selling::CompletedSale done,
             device->db.write([&](db::Connection& conn) { return pay_tab_in(conn, context); }));
  // Reached only when the write succeeded, so a payment that fails earlier leaves its approvals
  // unconsumed here and sends no notifications.
  auth_ops::consume_approval(till, std::span<const auth::Approval>(approvals));
  till.print_wake.notify();
  announce_tabs_changed(till);
  return done;
}

}  // namespace restaurant_ops
