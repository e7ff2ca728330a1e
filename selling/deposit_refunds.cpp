/*
 * Pays container deposits back in two stages. refund_deposits checks the request before any write,
 * while holding the shared gate: session, quantity, method, permission and disk space. It packs
 * the result into a RefundRequest with a fresh uuid. record_refund then runs inside the write
 * transaction and checks what depends on stored state: revocation, the open shift, the item and
 * its price. The mutation is queued before the row is inserted, because the row carries the
 * mutation's sequence number. The approval is consumed and the print worker woken only once the
 * write has succeeded.
 */
#include "selling/deposit_refunds.hpp"

#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/catalogue_items.hpp"
#include "db/deposit_refunds.hpp"
#include "db/device_state.hpp"
#include "db/shifts.hpp"
#include "printing/print_texts.hpp"
#include "records/blocks.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/text_cut.hpp"
#include "till/printing_ops.hpp"

namespace deposit_ops {

namespace {

using errors::PosError;
using pricing::PaymentMethod;

// Counted in whole containers, after the division by 1000, so the largest quantity accepted is
// 1,000,000 thousandths.
constexpr std::int64_t kDepositMostContainers = 1000;
constexpr std::size_t kReferenceCharacters = 100;

// Cash stays cash; both M-Pesa methods are paid back as M-Pesa.
std::optional<PaymentMethod> refund_method_paid(PaymentMethod method) {
  // Any other method gives none, which refund_deposits turns into DepositRefundMethodInvalid
  // before anything is written.
  switch (method.value()) {
    case PaymentMethod::Cash:
      return PaymentMethod::Cash;
    case PaymentMethod::Mpesa:
    case PaymentMethod::MpesaStk:
      return PaymentMethod::Mpesa;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string DepositRefund::to_json() const { return json::to_text(*this); }

// Builds the slip from its arguments alone, without reading the database. Two units of an item
// named "Crate" give the row "Crate x 2" with the whole amount beside it, not the unit price.
std::vector<Block> refund_slip(const RefundRequest& request, std::string_view item_name,
                                       std::int64_t amount_cents) {
  const std::string amount = printing::format_amount(amount_cents);
  // The "Cash" or "M-Pesa" choice needs no third case, because request.method has already been
  // through refund_method_paid.
  std::vector<Block> slip{
      Block{Block::Text{.content = "DEPOSIT REFUND",
                        .align = Align::Centre,
                        .bold = true,
                        .double_height = true,
                        .double_width = true}},
      returns_ops::amount_row("Paid by", request.staff_name),
      Block{Block::Divider{}},
      returns_ops::amount_row(std::string(item_name) + " x " + std::to_string(request.units), amount),
      returns_ops::refund_total_row(amount),
      paid_back_in_row(request.method == PaymentMethod::Cash ? "Cash" : "M-Pesa"),
  };
  if (request.reference) slip.push_back(returns_ops::amount_row("Reference", *request.reference));
  // The feed comes before the cut so that the last printed row is past the cutter.
  slip.push_back(Block{Block::Feed{.lines = 3}});
  slip.push_back(Block{Block::Cut{.partial = true}});
  return slip;
}

std::expected<DepositRefund, PosError> refund_deposits(till::Till& till, const auth::Session& session,
                                                       const DepositRefundInput& input,
                                                       const std::optional<auth::Approval>& approval) {
  // Held until the function returns, so it covers the checks, the write and the approval's
  // consumption.
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(auto device, till.opened_ready());
  // The row itself is not used here; the call is made for its failure, which ends the refund.
  VORLEK_TRY_VOID(selling::device_row(*device));
  // The permission check and the stored staff details use this session returned by
  // require_session, not the one the caller passed in.
  VORLEK_TRY(const auth::Session staff, auth_ops::require_session(till, device->db, session));

  const std::int64_t thousandths = input.quantity.thousandths;
  // Only whole containers pass: 2000 thousandths is 2 units, while 1500 leaves a remainder of 500
  // and is refused. Zero and negative quantities fail the lower bound, and 1,001,000 fails the
  // upper one.
  if (thousandths % 1000 != 0 || thousandths / 1000 < 1 || thousandths / 1000 > kDepositMostContainers)
    return std::unexpected(PosError(errors::kinds::DepositQuantityInvalid{}));
  const auto method = refund_method_paid(input.refund_method);
  if (!method) return std::unexpected(PosError(errors::kinds::DepositRefundMethodInvalid{}));
  // used_approval is empty when no approval was needed; the later steps that record and consume an
  // approval depend on that.
  VORLEK_TRY(auto used_approval, auth_ops::require_permission(till, staff.permissions, Permission::PointsVoid, approval));
  VORLEK_TRY_VOID(device->db.check_disk_space());

  // The refund uuid is made here, before the transaction, and then ties together the mutation, the
  // row, the audit entry, the approval's use and the print job.
  RefundRequest request{
      .method = *method,
      .input = input,
      .units = thousandths / 1000,
      .refund_uuid = ids::new_uuid(),
      .staff_uuid = staff.staff_uuid,
      .staff_name = staff.staff_name,
      .reference = selling::trimmed_text(input.refund_reference, kReferenceCharacters),
      .approved_by_staff_uuid = used_approval ? std::optional(used_approval->manager_staff_uuid) : std::nullopt,
      .approval = used_approval,
  };
  // An error from record_refund returns here, so the approval is not consumed and the print worker
  // is not woken for a refund that was not recorded.
  VORLEK_TRY(auto refund, device->db.write([&](db::Connection& conn) { return record_refund(conn, request); }));
  if (used_approval) auth_ops::consume_approval(till, std::span(&*used_approval, 1));
  till.print_wake.notify();
  return refund;
}

std::expected<DepositRefund, PosError> record_refund(db::Connection& transaction, const RefundRequest& request) {
  // One clock reading serves both the mutation's occurred_at and the row's created_at, so the two
  // agree.
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(transaction), errors::from_db);
  // A revoked device may still hand back cash from the drawer. The method is already mapped here,
  // so this refuses both M-Pesa choices.
  if (device.revoked_at && request.method != PaymentMethod::Cash)
    return std::unexpected(PosError(errors::kinds::RevokedCashOnly{}));
  // The refund belongs to the shift open at the time of the write; its uuid goes into the mutation
  // and the row.
  VORLEK_TRY_AS(const auto shift, repo::shifts::current(transaction), errors::from_db);
  if (!shift) return std::unexpected(PosError(errors::kinds::NoOpenShift{}));
  VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(transaction, request.input.item_uuid), errors::from_db);
  // An unknown item, one that is not a deposit and an inactive one all give the same error.
  if (!item || !item->is_deposit || !item->is_active)
    return std::unexpected(PosError(errors::kinds::NotADepositItem{}));
  // The price comes from the item as read in this transaction, never from the request: 24 units at
  // 2500 cents give 60000. A product too large for 64 bits is refused rather than wrapped.
  std::int64_t amount_cents = 0;
  if (__builtin_mul_overflow(request.units, item->price_cents, &amount_cents))
    return std::unexpected(PosError(errors::kinds::AmountInvalid{}));

  const std::string method_text(request.method.text());
  // A missing reference becomes an explicit JSON null, so the payload has the same keys either
  // way.
  const nlohmann::json reference =
      request.reference ? nlohmann::json(*request.reference) : nlohmann::json(nullptr);
  // Carries the quantity and the unit price but not the total, which goes into the row and the
  // audit detail.
  nlohmann::json payload{{"uuid", request.refund_uuid},
                         {"catalogue_item_uuid", item->uuid},
                         {"quantity", request.units},
                         {"unit_refund_cents", item->price_cents},
                         {"refund_method", method_text},
                         {"refund_reference", reference},
                         {"pos_shift_uuid", shift->uuid},
                         {"occurred_at", selling::rfc3339_from_ms(now)}};
  VORLEK_TRY(const auto queued, selling::queue_mutation(transaction, "deposit.refunded", request.refund_uuid,
                                                        shift->uuid, request.staff_uuid, std::move(payload)));
  // Stays 0 when the outcome is anything other than Queued, and the row is then stored with that
  // 0.
  std::int64_t device_seq = 0;
  if (const auto* sent = std::get_if<repo::outbox::EnqueueOutcome::Queued>(&queued.value))
    device_seq = sent->device_seq;

  VORLEK_TRY_VOID_AS(repo::deposits::insert_refund(transaction,
                                                   DepositRefundRow{.uuid = request.refund_uuid,
                                                                    .shift_uuid = shift->uuid,
                                                                    .item_uuid = item->uuid,
                                                                    .item_name = item->name,
                                                                    .quantity = request.units,
                                                                    .unit_refund_cents = item->price_cents,
                                                                    .amount_cents = amount_cents,
                                                                    .refund_method = request.method,
                                                                    .refund_reference = request.reference,
                                                                    .staff_uuid = request.staff_uuid,
                                                                    .approved_by_staff_uuid =
                                                                        request.approved_by_staff_uuid,
                                                                    .device_seq = device_seq,
                                                                    .created_at = now}),
                     errors::from_db);
  nlohmann::json detail{{"item_uuid", item->uuid},
                        {"quantity", request.units},
                        {"amount_cents", amount_cents},
                        {"refund_method", method_text}};
  VORLEK_TRY_VOID_AS(repo::audit::record(transaction,
                                         db::AuditEntry::make("deposit_refunded", request.staff_uuid,
                                                              request.approved_by_staff_uuid, request.refund_uuid,
                                                              std::move(detail))),
                     errors::from_db);
  // Written in the same transaction as the refund, so that an approval's use is not recorded
  // without the refund it allowed.
  if (request.approval)
    VORLEK_TRY_VOID(auth_ops::record_approval_use(transaction, *request.approval, request.refund_uuid));

  // The slip is given the same item name and amount as the row, so paper and record match.
  VORLEK_TRY(const auto printed,
             printing_ops::queue_print(transaction, "receipt", request.refund_uuid,
                                       refund_slip(request, item->name, amount_cents),
                                       request.method == PaymentMethod::Cash));
  // Returns the method the request asked for, not the one stored: an mpesa_stk request is recorded
  // as mpesa but answered as mpesa_stk.
  return DepositRefund{.refund_uuid = request.refund_uuid,
                       .amount_cents = amount_cents,
                       .refund_method = request.input.refund_method,
                       .print_job_uuid = printed.job_uuid};
}

}  // namespace deposit_ops
