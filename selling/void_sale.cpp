/*
 * Voids a sale in two stages: void_sale checks the till, the session, the permission and the
 * reason, then write_void_sale makes the database changes inside a single write. The sale's own
 * state is judged inside that write, next to the changes that depend on it. The print wake and the
 * consuming of the approval come last, so a void that fails reaches neither.
 */
#include "selling/void_sale.hpp"

#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "db/stock.hpp"
#include "records/ids.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "till/receipt_printing.hpp"

namespace selling {

std::expected<void, errors::PosError> void_sale(till::Till& till, const auth::Session& session,
                                                std::string_view sale_reference, std::string_view reason,
                                                const std::optional<auth::Approval>& approval) {
  // The guard lives to the end of the function, so the shared lock covers the checks, the write
  // and the consuming of the approval.
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  // From here on `live`, the session handed back by the check, supplies the permissions and the
  // staff identity, not the one passed in.
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, device->db, session));
  VORLEK_TRY(const std::optional<auth::Approval> used,
             auth_ops::require_permission(till, live.permissions, Permission::PointsVoid, approval));
  const std::string_view trimmed = utf8::trim(reason);
  if (trimmed.empty()) return std::unexpected(errors::PosError(errors::kinds::ReasonRequired{}));
  VORLEK_TRY_VOID(device->db.check_disk_space());

  VORLEK_TRY_VOID(database::write_void_sale(device->db, sale_reference, live, used, trimmed));

  till.print_wake.notify();
  if (used) auth_ops::consume_approval(till, std::span(&*used, 1));
  return {};
}

}  // namespace selling

namespace database {

std::expected<void, errors::PosError> write_void_sale(Database& db, std::string_view sale_reference,
                                                      const auth::Session& session,
                                                      const std::optional<auth::Approval>& approval,
                                                      std::string_view reason) {
  return db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // Loaded inside the write so that the checks and the changes see the same sale. The voided
    // check comes first: a sale already voided in an earlier shift is reported as already voided,
    // not as from a closed shift.
    VORLEK_TRY_AS(const std::optional<SaleRecord> found, repo::sales::load_sale(conn, sale_reference),
                  errors::from_db);
    if (!found) return std::unexpected(errors::PosError(errors::kinds::SaleNotFound{}));
    const SaleRecord& sale = *found;
    const std::string& sale_uuid = sale.header.uuid;
    if (sale.header.status == SaleStatus::Voided) {
      return std::unexpected(errors::PosError(errors::kinds::SaleAlreadyVoided{}));
    }
    VORLEK_TRY_AS(const std::optional<repo::shifts::Shift> shift, repo::shifts::current(conn), errors::from_db);
    // With no shift open at all, the void is refused the same way as for a sale of another shift.
    if (!shift || shift->uuid != sale.header.shift_uuid) {
      return std::unexpected(errors::PosError(errors::kinds::SaleFromClosedShift{}));
    }
    VORLEK_TRY_AS(const bool returned, repo::sales::has_returns(conn, sale_uuid), errors::from_db);
    if (returned) return std::unexpected(errors::PosError(errors::kinds::SaleHasReturns{}));

    const std::int64_t now = time_util::now_ms();
    // With an approval, the manager is stored as the one who voided the sale; the queued change
    // and the audit entry still name the signed-in staff member.
    const std::string& voided_by = approval ? approval->manager_staff_uuid : session.staff_uuid;
    VORLEK_TRY_VOID_AS(repo::sales::void_sale(conn, sale_uuid, now, reason, voided_by), errors::from_db);

    for (const SaleLineRow& line : sale.lines) {
      // Lines that track no stock or name no item have nothing to put back. For the others the
      // delta is positive and in thousandths: a stock quantity of 1.5 adds 1500.
      if (!line.tracks_stock || !line.item_uuid) continue;
      VORLEK_TRY_VOID_AS(
          repo::stock::add_local_delta(conn, *line.item_uuid, line.variant_uuid, line.stock_quantity.thousandths),
          errors::from_db);
    }

    // Queued in the same transaction as the void, so the back office is told exactly when the void
    // is committed.
    VORLEK_TRY_VOID(selling::queue_mutation(conn, "sale.voided", ids::new_uuid(), sale_uuid, session.staff_uuid,
                                            nlohmann::json{{"reason", reason}, {"sale_uuid", sale_uuid}}));
    // The use of the approval is recorded with the sale here; void_sale consumes the approval
    // itself after the write.
    if (approval) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *approval, sale_uuid));

    const std::optional<std::string> approved_by =
        approval ? std::optional(approval->manager_staff_uuid) : std::nullopt;
    const db::AuditEntry entry =
        db::AuditEntry::make("sale_voided", session.staff_uuid, approved_by, sale_uuid,
                             nlohmann::json{{"reason", reason}, {"total_cents", sale.header.total_cents}});
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);

    const std::optional<std::string> manager_name = approval ? std::optional(approval->manager_name) : std::nullopt;
    // `sale` was read before the void, so the status it carries is still the earlier one. `now` is
    // the same time that was stored on the void.
    VORLEK_TRY_VOID(
        printing_ops::queue_void_slip(conn, sale, std::string(reason), session.staff_name, manager_name, now));
    return {};
  });
}

}  // namespace database
