/*
 * Queues drawer pulses as print work and records who caused them; nothing here talks to a printer
 * directly. open_drawer checks the reason, session and permission, then takes one of two paths: a
 * cash event when a shift is open, or record_drawer_opened when none is. test_cash_drawer is
 * separate, takes no session and works only while no shift is open. Both entry points wake the
 * print worker after their write has succeeded, since the pulse has to be stored before the worker
 * can find it.
 */
#include "selling/drawer_ops.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/shifts.hpp"
#include "printing/escpos.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "selling/shift_ops.hpp"
#include "till/printing_ops.hpp"

namespace printing_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// The printer counts in 2 ms steps: anything shorter is one step.
std::uint32_t pulse_time(std::int64_t ms) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 2, 1'000'000)); }

}  // namespace

std::expected<void, PosError> test_cash_drawer(till::Till& till, const std::string& printer_id, std::uint8_t pin) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(device->database().write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // Checked inside the write transaction, so no shift can be opened between this check and the
    // queueing of the pulse.
    VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), from_db);
    if (shift) return std::unexpected(PosError(kinds::ShiftIsOpen{}));
    VORLEK_TRY_AS(const auto printer, repo::printers::by_id(conn, printer_id), from_db);
    if (!printer) return std::unexpected(PosError(kinds::PrinterNotFound{}));
    // drawer_kick takes the connector as 0 or 1, so pin 5 becomes 1 and anything else 0. A stored
    // time of 0 ms is raised to 2 ms, and the upper limit keeps the narrowing to 32 bits exact.
    const auto pulse =
        escpos::drawer_kick(pin == 5 ? 1 : 0, pulse_time(printer->drawer_on_ms), pulse_time(printer->drawer_off_ms));
    VORLEK_TRY_VOID_AS(repo::print_jobs::enqueue(conn, ids::new_uuid(), "drawer", std::nullopt, printer->id, pulse,
                                                 time_util::now_ms()),
                       from_db);
    const nlohmann::json detail = {{"pin", pin}, {"printer", printer->id}};
    // There is no session here, so the entry names neither staff nor approver.
    VORLEK_TRY_VOID_AS(
        repo::audit::record(conn, db::AuditEntry::make("drawer_tested", std::nullopt, std::nullopt, std::nullopt, detail)),
        from_db);
    return {};
  }));
  till.print_wake.notify();
  return {};
}

std::expected<void, PosError> record_drawer_opened(::database::Database& db, const auth::Session& session,
                                                   const std::string& reason,
                                                   const std::optional<auth::Approval>& used) {
  return db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // The opening has no uuid of its own, so the approval's use is recorded against the fixed text
    // "drawer_opened".
    if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *used, "drawer_opened"));
    VORLEK_TRY_VOID(queue_drawer_kick(conn, std::nullopt));
    const nlohmann::json detail = {{"reason", reason}, {"shift", nullptr}};
    const std::optional<std::string> approver = used ? std::optional(used->manager_staff_uuid) : std::nullopt;
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("drawer_opened", session.staff_uuid, approver,
                                                                        std::nullopt, detail)),
                       from_db);
    // Reuses the detail of the local entry, with its null shift, and its result decides the
    // outcome of the whole write.
    return selling::write_audit(conn, session.staff_uuid, "drawer_opened", std::nullopt, detail);
  });
}

std::expected<void, PosError> open_drawer(till::Till& till, const auth::Session& session, const std::string& reason,
                                          const std::optional<auth::Approval>& approval) {
  // Trimming comes first, so a reason of blanks alone is refused, and the trimmed text is what
  // gets recorded.
  const std::string trimmed(utf8::trim(reason));
  if (trimmed.empty()) return std::unexpected(PosError(kinds::ReasonRequired{}));
  VORLEK_TRY(const auto device, till.opened_ready());
  ::database::Database& db = device->database();
  // Permissions are taken from this session, not from the one passed in.
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, db, session));
  VORLEK_TRY(const std::optional<auth::Approval> used,
             auth_ops::require_permission(till, live.permissions, Permission::PosShiftsManage, approval));
  VORLEK_TRY(const bool shift_open, db.read([](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), from_db);
    return shift.has_value();
  }));
  if (shift_open) {
    shift_ops::CashEventInput no_sale;
    no_sale.kind = shift_ops::CashEventKind::NoSale;
    // No money moves when the drawer is opened without a sale, so the event carries a zero amount.
    no_sale.amount_cents = 0;
    no_sale.reason = trimmed;
    VORLEK_TRY_VOID(shift_ops::apply_cash_event(till, live, no_sale, used));
  } else {
    VORLEK_TRY_VOID(record_drawer_opened(db, live, trimmed, used));
  }
  // Reached only after either path has succeeded; a failed write returns earlier and leaves the
  // approval unconsumed.
  if (used) auth_ops::consume_approval(till, std::span<const auth::Approval>(&*used, 1));
  till.print_wake.notify();
  return {};
}

}  // namespace printing_ops
