/*
 * Ends the till's open exchange, either by selling the new goods with the credit as the first
 * tender and storing the return beside them, or by applying the kept request as a return. Both
 * ways pass the same checks first, then do their work in one database write that begins by loading
 * the draft and removes its setting once the records are made. The approvals are used up and the
 * print worker is woken after that write has succeeded, so a failed one reaches neither step.
 */
#include "selling/exchange_finish.hpp"

#include <span>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "db/audit.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/shifts.hpp"
#include "pricing/local_time.hpp"
#include "records/ids.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/complete_sale.hpp"
#include "selling/return_rules.hpp"
#include "selling/sale_pricing.hpp"
#include "till/printing_ops.hpp"

namespace exchange_ops {

namespace {

// Gate, device, readiness, session and disk: what both ends of an exchange check before writing.
struct ExchangeGround {
  guarded::PoisonSharedMutex::SharedGuard gate;
  std::shared_ptr<till::OpenTill> device;
  auth::Session session;
};

// The shared hold on the sale lock is taken first and moved into the result, so it lasts as long
// as the caller keeps the ground, which is past the end of its write.
std::expected<ExchangeGround, errors::PosError> exchange_ground(till::Till& till, const auth::Session& presented,
                                                                const std::vector<auth::Approval>& approvals) {
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(auto session, auth_ops::require_session(till, device->db, presented));
  // An approval is tested against the permission it names itself, so passing shows that it holds,
  // not that it is enough for this cart. What it allows is settled when the cart is priced.
  for (const auto& approval : approvals) VORLEK_TRY_VOID(auth_ops::check_approval(till, approval, approval.permission));
  VORLEK_TRY_VOID(device->db.check_disk_space());
  return ExchangeGround{std::move(*gate), std::move(device), std::move(session)};
}

std::expected<CompletedExchange, errors::PosError> complete_exchange_tx(db::Connection& tx,
                                                                        const auth::Session& session,
                                                                        const Cart& cart,
                                                                        const std::vector<pricing::Tender>& tenders,
                                                                        const std::vector<auth::Approval>& approvals,
                                                                        std::int64_t now) {
  VORLEK_TRY(const auto draft, load_draft(tx));
  if (!draft) return std::unexpected(errors::PosError{errors::kinds::NoOpenExchange{}});
  VORLEK_TRY_AS(const auto shift, repo::shifts::current(tx), errors::from_db);
  if (!shift) return std::unexpected(errors::PosError{errors::kinds::NoOpenShift{}});
  VORLEK_TRY(const SaleRecord sale, returns_ops::check_return(tx, draft->input));
  // The return is checked and computed again because the draft may have been started some time
  // ago. These rows go to store_return, while the credit used below stays the draft's
  // credit_cents, fixed at the start.
  VORLEK_TRY(const auto computed, returns_ops::compute_return(tx, sale, draft->input.lines, draft->exchange_uuid));

  VORLEK_TRY(const auto context, selling::pricing_context(tx, cart));
  const auto permissions = selling::granted_permissions(session, approvals);
  // Priced here just for the total, which the credit tender needs before the sale can be recorded.
  // price_and_record gets the same cart, approvals and now.
  VORLEK_TRY(const auto quote, selling::price(context, cart, permissions, pricing::instant_from_ms(now)));
  const std::int64_t total = quote.priced.total_cents;

  VORLEK_TRY_AS(const auto device_state, repo::device_state::require(tx), errors::from_db);
  // The return number comes before the sale, since both the credit tender and the sale's receipt
  // number are built from it.
  VORLEK_TRY(const auto numbered, returns_ops::next_return_number(tx, device_state.receipt_prefix, now));
  const auto& [return_counter, return_number] = numbered;

  const auto credit = exchange_credit_tender(draft->credit_cents, draft->refund_method, return_number, total);
  // With a credit of 2000 and a credit tender of 1500, 1500 is used and 500 is paid back below.
  // Without a credit tender nothing is used and the whole credit is paid back.
  const std::int64_t credit_used = credit ? credit->amount_cents : 0;
  const auto sale_tenders = chain_tenders(credit, tenders);

  const std::string sale_uuid = ids::new_uuid();
  // The credit tender is known by its place, first: the sale's checks leave it out of the accepted methods
  // and the credit sums, since it moves no new money.
  const selling::receipt_numbers::Given receipt{
      .receipt_number = return_number + "-X",
      .credit_tender_index = credit ? std::optional<std::size_t>(0) : std::nullopt,
  };
  VORLEK_TRY(auto completed,
             selling::price_and_record(tx, session, cart, sale_tenders, approvals, now, sale_uuid, receipt));

  // Filled after the sale is recorded, because the return half carries the new sale's uuid and
  // payload, or an empty object when there is no payload. The restock flag follows the first line
  // of the request and is true when the request lists no lines.
  returns_ops::ReturnHeader header{
      .return_uuid = draft->exchange_uuid,
      .approved_by = draft->approved_by_staff_uuid,
      .refund_reference = std::nullopt,
      .return_number = return_number,
      .return_counter = return_counter,
      .reason = draft->input.reason,
      .now_ms = now,
      .refund_method = draft->refund_method,
      .restock = draft->input.lines.empty() || draft->input.lines.front().restock,
      .exchange = returns_ops::ReturnExchange{completed.sale_uuid, completed.payload.value_or(nlohmann::json::object())},
  };
  VORLEK_TRY_VOID(returns_ops::store_return(tx, session.staff_uuid, sale, computed, shift->uuid, header));

  const std::int64_t paid_back = draft->credit_cents - credit_used;
  // The kick is queued for cash that leaves the drawer, unless the sale has already opened it.
  if (draft->refund_method == pricing::PaymentMethod::Cash && paid_back > 0 && !completed.drawer_opened)
    VORLEK_TRY_VOID(printing_ops::queue_drawer_kick(tx, draft->exchange_uuid));

  // Removed in the transaction that stores the sale and the return, so the exchange cannot be
  // closed without them or completed a second time.
  VORLEK_TRY_VOID_AS(repo::local_settings::remove(tx, kOpenExchangeKey), errors::from_db);
  const auto entry = db::AuditEntry::make("exchange_completed", session.staff_uuid, draft->approved_by_staff_uuid,
                                          draft->exchange_uuid,
                                          nlohmann::json{{"credit_cents", draft->credit_cents},
                                                         {"paid_back_cents", paid_back},
                                                         {"sale_uuid", completed.sale_uuid}});
  VORLEK_TRY_VOID_AS(repo::audit::record(tx, entry), errors::from_db);

  // The sale is moved out here, so the drawer check and the audit entry have to read it earlier.
  return CompletedExchange{
      .return_number = return_number,
      .credit_cents = draft->credit_cents,
      .credit_used_cents = credit_used,
      .paid_back_cents = paid_back,
      .paid_back_method = draft->refund_method,
      .sale = std::move(completed),
  };
}

}  // namespace

std::string CompletedExchange::to_json() const {
  std::string out = "{\"return_number\":";
  json::write_string(out, return_number);
  out += ",\"credit_cents\":" + std::to_string(credit_cents);
  out += ",\"credit_used_cents\":" + std::to_string(credit_used_cents);
  out += ",\"paid_back_cents\":" + std::to_string(paid_back_cents);
  out += ",\"paid_back_method\":";
  json::write_string(out, paid_back_method.text());
  // The sale's own JSON text is put in unquoted, as a nested object.
  out += ",\"sale\":" + sale.to_json() + "}";
  return out;
}

std::vector<pricing::Tender> chain_tenders(const std::optional<pricing::Tender>& credit,
                                           const std::vector<pricing::Tender>& tenders) {
  std::vector<pricing::Tender> chained;
  chained.reserve(tenders.size() + 1);
  // The credit has to stand at index 0, the place complete_exchange_tx gives as
  // credit_tender_index.
  if (credit) chained.push_back(*credit);
  chained.insert(chained.end(), tenders.begin(), tenders.end());
  return chained;
}

std::expected<CompletedExchange, errors::PosError> complete_exchange(till::Till& till, const auth::Session& session,
                                                                     const Cart& cart,
                                                                     const std::vector<pricing::Tender>& tenders,
                                                                     const std::vector<auth::Approval>& approvals) {
  VORLEK_TRY(auto ground, exchange_ground(till, session, approvals));
  // One instant serves the pricing, the return number and both records, so they cannot fall on
  // different sides of a price or day change.
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY(auto completed, ground.device->db.write([&](db::Connection& tx) {
    return complete_exchange_tx(tx, ground.session, cart, tenders, approvals, now);
  }));
  auth_ops::consume_approval(till, approvals);
  till.print_wake.notify();
  SPDLOG_INFO("exchange completed");
  return completed;
}

std::expected<returns_ops::ReturnResult, errors::PosError> refund_open_exchange(
    till::Till& till, const auth::Session& session, const std::optional<std::string>& refund_reference) {
  VORLEK_TRY(auto ground, exchange_ground(till, session, {}));
  VORLEK_TRY(auto result,
             ground.device->db.write([&](db::Connection& tx) -> std::expected<returns_ops::ReturnResult, errors::PosError> {
               VORLEK_TRY(const auto draft, load_draft(tx));
               if (!draft) return std::unexpected(errors::PosError{errors::kinds::NoOpenExchange{}});
               ReturnInput input = draft->input;
               // The draft is kept without a reference, so the one given at refund time is filled
               // in on a copy. The rest of the request, its method included, stays as started.
               input.refund_reference = refund_reference;
               const std::int64_t now = time_util::now_ms();
               VORLEK_TRY(auto refunded, returns_ops::apply_return(tx, ground.session.staff_uuid, input,
                                                                   draft->exchange_uuid, draft->approved_by_staff_uuid,
                                                                   now));
               VORLEK_TRY_VOID_AS(repo::local_settings::remove(tx, kOpenExchangeKey), errors::from_db);
               return refunded;
             }));
  till.print_wake.notify();
  return result;
}

}  // namespace exchange_ops
