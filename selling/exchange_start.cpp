/*
 * Prices returns and opens exchanges. A preview and a look at the open exchange are plain reads,
 * while a start checks the session and permission, then in one write makes sure that no exchange
 * is open, checks and prices the return and saves the draft. That draft is the state shared with
 * the code that later completes or refunds the exchange. The approval is recorded inside the write
 * and used up after it.
 */
#include "selling/exchange_start.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "db/audit.hpp"
#include "db/device_state.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "records/ids.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/return_rules.hpp"

// These tables give the JSON keys and their members. They must stand before to_text is called
// below, because a template has to be specialized before its first use.
template <>
struct json::Table<exchange_ops::PreviewLine> {
  using L = exchange_ops::PreviewLine;
  static constexpr std::string_view name = "struct PreviewLine";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &L::line_uuid),
      json::field("quantity", &L::quantity),
      json::field("refund_cents", &L::refund_cents),
  };
};

template <>
struct json::Table<exchange_ops::ReturnPreview> {
  using P = exchange_ops::ReturnPreview;
  static constexpr std::string_view name = "struct ReturnPreview";
  static constexpr auto fields = std::tuple{
      json::field("refund_cents", &P::refund_cents),
      json::field("original_method", &P::original_method),
      json::field("lines", &P::lines),
  };
};

namespace exchange_ops {

std::string ReturnPreview::to_json() const { return json::to_text(*this); }

// Neither a session nor a ready till is asked for. The refund method in the input is ignored: the
// answer shows the one taken from the sale's payments, as start_exchange would.
std::expected<ReturnPreview, errors::PosError> preview_return(till::Till& till, const ReturnInput& input) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<ReturnPreview, errors::PosError> {
    VORLEK_TRY_AS(auto sale, repo::sales::load_sale(conn, input.sale_uuid), errors::from_db);
    if (!sale) return std::unexpected(errors::PosError{errors::kinds::SaleNotFound{}});
    // The text "preview" fills the place where start_exchange passes the uuid of the coming
    // return, as no return is made here.
    VORLEK_TRY(auto computed, returns_ops::compute_return(conn, *sale, input.lines, "preview"));
    ReturnPreview preview{
        .refund_cents = computed.refund_cents, .original_method = original_method(sale->payments), .lines = {}};
    preview.lines.reserve(computed.rows.size());
    for (const auto& row : computed.rows) preview.lines.push_back({row.original_line_uuid, row.quantity, row.refund_cents});
    return preview;
  });
}

std::expected<std::optional<OpenExchange>, errors::PosError> open_exchange(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::optional<OpenExchange>, errors::PosError> {
    VORLEK_TRY(auto draft, load_draft(conn));
    // Stored text that is not a draft also ends here, since load_draft answers none for it.
    if (!draft) return std::nullopt;
    return OpenExchange::of(*draft);
  });
}

std::expected<OpenExchange, errors::PosError> start_exchange(till::Till& till, const auth::Session& session,
                                                             const ReturnInput& input,
                                                             const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session own, auth_ops::require_session(till, device->db, session));
  // The result is empty when the staff member's own permissions are enough. It then leaves
  // approved_by empty and skips both approval steps below.
  VORLEK_TRY(const std::optional<auth::Approval> approved,
             auth_ops::require_permission(till, own.permissions, Permission::PointsVoid, approval));
  const std::optional<std::string> approved_by =
      approved ? std::optional(approved->manager_staff_uuid) : std::nullopt;

  VORLEK_TRY(const ExchangeDraft draft,
             device->db.write([&](db::Connection& tx) -> std::expected<ExchangeDraft, errors::PosError> {
               // Looked up in the transaction that saves the new draft, so two starts cannot both
               // find the till free and overwrite each other's credit.
               VORLEK_TRY(auto open, load_draft(tx));
               if (open) return std::unexpected(errors::PosError{errors::kinds::ExchangeAlreadyOpen{}});
               VORLEK_TRY_AS(auto shift, repo::shifts::current(tx), errors::from_db);
               if (!shift) return std::unexpected(errors::PosError{errors::kinds::NoOpenShift{}});
               VORLEK_TRY(const SaleRecord sale, returns_ops::check_return(tx, input));
               const pricing::PaymentMethod method = original_method(sale.payments);
               VORLEK_TRY_AS(const auto device_state, repo::device_state::require(tx), errors::from_db);
               // On a revoked device the exchange can start only if the credit would go back in
               // cash, so a sale with another original method is refused before anything is saved.
               if (device_state.revoked_at && method != pricing::PaymentMethod::Cash)
                 return std::unexpected(errors::PosError{errors::kinds::RevokedCashOnly{}});
               // Made before pricing because the same uuid goes to compute_return, the draft, the
               // approval use and the audit entry, and later becomes the uuid of the return.
               const std::string exchange_uuid = ids::new_uuid();
               VORLEK_TRY(const auto computed, returns_ops::compute_return(tx, sale, input.lines, exchange_uuid));

               ExchangeDraft made{
                   .exchange_uuid = exchange_uuid,
                   .sale_uuid = sale.header.uuid,
                   .sale_receipt_number = sale.header.receipt_number,
                   .input = input,
                   .credit_cents = computed.refund_cents,
                   .refund_method = method,
                   .approved_by_staff_uuid = approved_by,
                   .started_by_staff_uuid = own.staff_uuid,
                   .started_at = time_util::now_ms(),
               };
               // Whatever the screen sent, the credit goes back by the sale's own method.
               made.input.refund_method = method;
               // A reference belongs to the actual refund, so refund_open_exchange takes it as an
               // argument at the end.
               made.input.refund_reference.reset();
               VORLEK_TRY_VOID(save_draft(tx, made));

               if (approved) VORLEK_TRY_VOID(auth_ops::record_approval_use(tx, *approved, exchange_uuid));
               const auto entry = db::AuditEntry::make(
                   "exchange_started", own.staff_uuid, approved_by, exchange_uuid,
                   nlohmann::json{{"credit_cents", made.credit_cents}, {"sale_uuid", made.sale_uuid}});
               VORLEK_TRY_VOID_AS(repo::audit::record(tx, entry), errors::from_db);
               return made;
             }));

  // Reached only when the write succeeded, so after a refusal such as a missing shift the approval
  // has not been used up. The span covers the single value inside the optional.
  if (approved) auth_ops::consume_approval(till, std::span(&*approved, 1));
  return OpenExchange::of(draft);
}

}  // namespace exchange_ops
