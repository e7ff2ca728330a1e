// Cash moved into or out of the open shift's drawer without a sale.
#include <array>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/setting_readers.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/shifts.hpp"
#include "db/staff.hpp"
#include "printing/reports.hpp"
#include "records/bounded_json.hpp"
#include "records/ids.hpp"
#include "records/record_json.hpp"
#include "records/shift_documents.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/restaurant_pieces.hpp"
#include "selling/shift_ops.hpp"
#include "selling/trimmed_note.hpp"
#include "till/printing_ops.hpp"

// kind_text uses the enum's number as an index, so the order here must follow the enum. The texts
// also go into the stored row and the queued payload, where a changed word would no longer match
// earlier events.
template <>
struct json::EnumTexts<shift_ops::CashEventKind> {
  static constexpr std::string_view name = "CashEventKind";
  static constexpr std::array<std::string_view, 4> texts{"drop", "pay_in", "pay_out", "no_sale"};
};

// Indexed by purpose_text in the same way, so the order must follow PayOutPurpose.
template <>
struct json::EnumTexts<shift_ops::PayOutPurpose> {
  static constexpr std::string_view name = "PayOutPurpose";
  static constexpr std::array<std::string_view, 4> texts{"expense", "owner", "bank", "staff_advance"};
};

// kind and amount_cents have no default, unlike the four fields after them. Which of those a given
// kind needs is decided later, in check_event.
template <>
struct json::Table<shift_ops::CashEventInput> {
  using I = shift_ops::CashEventInput;
  static constexpr std::string_view name = "struct CashEventInput";
  static constexpr auto fields = std::tuple{
      json::field("kind", &I::kind),
      json::field_as<json::Cents>("amount_cents", &I::amount_cents),
      // The optional fields may also be left off the end of the array form.
      json::field("reason", &I::reason, json::defaulted),
      json::field("pay_out_purpose", &I::pay_out_purpose, json::defaulted),
      json::field("expense_category_id", &I::expense_category_id, json::defaulted),
      json::field("service_staff_uuid", &I::service_staff_uuid, json::defaulted),
  };
};

namespace shift_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// The heading for the printed slip only; stored and sent events use kind_text.
std::string_view slip_title(CashEventKind kind) {
  switch (kind) {
    case CashEventKind::Drop: return "Cash drop";
    case CashEventKind::PayIn: return "Cash in";
    case CashEventKind::PayOut: return "Cash out";
    case CashEventKind::NoSale: return "Drawer opened";
  }
  return "";
}

// Keeps the key in the JSON with a null value when there is no text, so the payload has the same
// keys for each event.
nlohmann::json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The reason trimmed and the amount as stored, once the event is known to be well formed.
struct CheckedEvent {
  std::optional<std::string> reason;
  std::int64_t amount_cents = 0;
};

// With a reason, each kind but NoSale needs an amount above 0, and a pay out also needs a purpose,
// whose absence is reported as ReasonRequired too. Without a reason only a drop is accepted. So a
// drop of 2000 with no reason passes, while a pay in of 0 with no reason fails for the reason and
// not for the amount.
std::expected<CheckedEvent, PosError> check_event(const CashEventInput& input) {
  CheckedEvent checked;
  checked.reason = selling::trimmed_note(input.reason);
  if (checked.reason) {
    if (input.kind != CashEventKind::NoSale && input.amount_cents <= 0)
      return std::unexpected(PosError(kinds::AmountInvalid{}));
    if (input.kind == CashEventKind::PayOut && !input.pay_out_purpose)
      return std::unexpected(PosError(kinds::ReasonRequired{}));
  } else {
    if (input.kind != CashEventKind::Drop) return std::unexpected(PosError(kinds::ReasonRequired{}));
    if (input.amount_cents <= 0) return std::unexpected(PosError(kinds::AmountInvalid{}));
  }
  // Opening the drawer moves no money, so an amount sent with it is stored as 0: NoSale with 500
  // becomes 0.
  checked.amount_cents = input.kind == CashEventKind::NoSale ? 0 : input.amount_cents;
  return checked;
}

// Queues the mutation, inserts the local row, notes the approval and queues the slip, all on the
// connection of one write call. Each step returns its error at once, so the caller's write sees
// the failure. The input must already have passed check_event, whose trimmed reason and final
// amount are used here instead of the raw ones.
std::expected<void, PosError> write_event(db::Connection& conn, const auth::Session& session,
                                          const CashEventInput& input, const CheckedEvent& checked,
                                          const std::optional<auth::Approval>& approved_by) {
  // Looked up inside the write, so the event is tied to the shift that is open at the moment of
  // writing.
  VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), from_db);
  if (!shift) return std::unexpected(PosError(kinds::NoOpenShift{}));
  // This one id links the mutation, the row, the approval use, the audit entry and the print job.
  // The single time below likewise keeps payload, row and slip in agreement.
  const std::string uuid = ids::new_uuid();
  const std::int64_t now = time_util::now_ms();
  const std::optional<std::string> approver =
      approved_by ? std::optional(approved_by->manager_staff_uuid) : std::nullopt;
  const std::optional<std::string> purpose =
      input.pay_out_purpose ? std::optional(std::string(purpose_text(*input.pay_out_purpose))) : std::nullopt;

  nlohmann::json payload{
      {"uuid", uuid},
      {"shift_uuid", shift->uuid},
      {"type", kind_text(input.kind)},
      {"amount_cents", checked.amount_cents},
      {"reason", or_null(checked.reason)},
      {"pay_out_purpose", or_null(purpose)},
      {"expense_category_id",
       input.expense_category_id ? nlohmann::json(*input.expense_category_id) : nlohmann::json(nullptr)},
      {"service_staff_uuid", or_null(input.service_staff_uuid)},
      {"approved_by_user_uuid", or_null(approver)},
      {"occurred_at", selling::rfc3339_from_ms(now)},
  };
  // Queued before the row is built, because the row records the sequence number that queueing
  // hands out.
  VORLEK_TRY(const auto queued, selling::queue_mutation(conn, "cash_event.recorded", uuid, shift->uuid,
                                                        session.staff_uuid, std::move(payload)));

  repo::shifts::CashEvent event;
  event.uuid = uuid;
  event.shift_uuid = shift->uuid;
  // Any other outcome carries no number, and device_seq then keeps its default.
  if (const auto* sent = std::get_if<repo::outbox::EnqueueOutcome::Queued>(&queued.value))
    event.device_seq = sent->device_seq;
  event.kind = std::string(kind_text(input.kind));
  event.amount_cents = checked.amount_cents;
  event.reason = checked.reason;
  event.pay_out_purpose = purpose;
  // The payload sends the category as a number, but the row holds text: 7 becomes "7".
  if (input.expense_category_id) event.expense_category_uuid = std::to_string(*input.expense_category_id);
  event.service_staff_uuid = input.service_staff_uuid;
  event.staff_uuid = session.staff_uuid;
  event.approved_by_staff_uuid = approver;
  event.created_at = now;
  VORLEK_TRY_VOID_AS(repo::shifts::insert_cash_event(conn, event), from_db);

  if (approved_by) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *approved_by, uuid));
  // Only an opening without a sale gets a "drawer_opened" audit entry here; the other kinds leave
  // the row and the mutation.
  if (input.kind == CashEventKind::NoSale) {
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("drawer_opened", session.staff_uuid, approver,
                                                                      uuid, {{"reason", or_null(checked.reason)}})),
                       from_db);
  }

  VORLEK_TRY(const settings::Settings business, settings::Settings::load(conn));
  CashEventDoc doc;
  doc.title = std::string(slip_title(input.kind));
  doc.business_name = business.name;
  doc.amount_cents = checked.amount_cents;
  doc.staff_name = session.staff_name;
  doc.occurred_at = now;
  doc.time_zone = business.time_zone;
  doc.reason = checked.reason;
  if (approver) {
    VORLEK_TRY_AS(const auto manager, repo::people::staff_by_uuid(conn, *approver), from_db);
    // An approver who is not found leaves the slip without a name but does not stop the event; a
    // failed lookup does.
    if (manager) doc.approved_by = manager->name;
  }
  VORLEK_TRY_VOID(printing_ops::queue_print(conn, "cash_event", uuid, reports::cash_event_blocks(doc), true));
  return {};
}

}  // namespace

// The number is used as an index without a range check, so the kind must be one of the four listed
// values.
std::string_view kind_text(CashEventKind kind) {
  return json::EnumTexts<CashEventKind>::texts[static_cast<std::size_t>(kind)];
}

std::string_view purpose_text(PayOutPurpose purpose) {
  return json::EnumTexts<PayOutPurpose>::texts[static_cast<std::size_t>(purpose)];
}

std::expected<CashEventInput, json::Error> CashEventInput::from_json(std::string_view text) {
  return json::from_text<CashEventInput>(text);
}

// Checks the till, the staff member and the permission, then leaves the validation and the write
// to apply_cash_event. Because of that order, someone without the permission gets the permission
// error even when the input is malformed too.
std::expected<void, PosError> record_cash_event(till::Till& till, const auth::Session& session,
                                                const CashEventInput& input,
                                                const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(auto device, till.opened());
  if (device->damage) return std::unexpected(PosError(kinds::DatabaseDamaged{}));
  if (device->migration_pending.load()) return std::unexpected(PosError(kinds::MigrationPending{}));
  // From here on the session returned by this check is used, not the one passed in, so permissions
  // and names come from it.
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_active_staff(till, device->db, session));

  // A pay out has to pass this check as well as the permission below; neither replaces the other.
  if (input.kind == CashEventKind::PayOut) {
    VORLEK_TRY_VOID(device->db.read([&](db::Connection& conn) -> std::expected<void, PosError> {
      return restaurant_ops::require_shift_owner_or_manager(conn, signed_in);
    }));
  }
  VORLEK_TRY(const std::optional<std::int64_t> threshold,
             device->db.read([](db::Connection& conn) -> std::expected<std::optional<std::int64_t>, PosError> {
               return settings::amount_setting(conn, {"pos.cash_event_approval_cents", "pos_cash_event_approval_cents"});
             }));
  // Without a setting no amount is above the threshold. With 10000, an amount of 10000 needs no
  // permission and 10001 does.
  const bool above_threshold = threshold && input.amount_cents > *threshold;

  std::optional<Permission> needed;
  // Drops and pay ins need a permission only above the threshold, while pay outs and drawer
  // openings need one at any amount.
  switch (input.kind) {
    case CashEventKind::Drop:
    case CashEventKind::PayIn:
      if (above_threshold) needed = Permission::PosShiftsManage;
      break;
    case CashEventKind::PayOut: needed = Permission::PosCashPayOut; break;
    case CashEventKind::NoSale: needed = Permission::PosShiftsManage; break;
  }

  std::optional<auth::Approval> used;
  if (needed) {
    auto allowed = auth_ops::require_permission(till, signed_in.permissions, *needed, approval);
    if (!allowed) {
      // Above the threshold the plain refusal is replaced by one that carries the limit, so the
      // caller can show it. Pay outs and other errors keep their own error.
      if (allowed.error().is<kinds::PermissionRequired>() && input.kind != CashEventKind::PayOut && above_threshold)
        return std::unexpected(PosError(kinds::CashEventNeedsApproval{*threshold}));
      return std::unexpected(std::move(allowed.error()));
    }
    used = std::move(*allowed);
  }

  VORLEK_TRY_VOID(apply_cash_event(till, signed_in, input, used));
  // Consumed only after the event has been written, so a failed write does not use up the
  // manager's approval.
  if (used) auth_ops::consume_approval(till, std::span(&*used, 1));
  return {};
}

// Makes no permission check of its own: callers must settle that first and pass the approval that
// was used, if there was one.
std::expected<void, PosError> apply_cash_event(till::Till& till, const auth::Session& session,
                                               const CashEventInput& input,
                                               const std::optional<auth::Approval>& approved_by) {
  // Malformed input is refused before the till is opened or the disk space checked.
  VORLEK_TRY(const CheckedEvent checked, check_event(input));
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY_VOID(device->db.check_disk_space());
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    return write_event(conn, session, input, checked, approved_by);
  }));
  // Comes after the write has returned without error, so the slip is already queued when printing
  // wakes.
  till.print_wake.notify();
  return {};
}

}  // namespace shift_ops
