#pragma once
// A cashier's shift on this till: opening it with a float, cash moved in and out of the drawer without a
// sale, the X report, and the counted close with its Z report. The open shift is the newest shifts row
// whose closed_at is null.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/cash_count.hpp"
#include "records/json_reader.hpp"
#include "records/staff_session.hpp"
#include "selling/shift_reports.hpp"

namespace shift_ops {

// ---- Opening and reading ----

// float_source must be exactly "drawer", "safe" or "outside"; a float that differs from the business's
// expected float needs a note. Queues "shift.opened" and a drawer kick.
std::expected<shift_reports::ShiftSummary, errors::PosError> open_shift(till::Till& till,
                                                                        const auth::Session& session,
                                                                        std::int64_t opening_float_cents,
                                                                        const std::string& float_source,
                                                                        const std::optional<std::string>& float_note);

// None when no shift is open.
std::expected<std::optional<shift_reports::ShiftSummary>, errors::PosError> current_shift(till::Till& till);

// The count an unfinished close of the open shift kept; none when there is none or it no longer reads.
std::expected<std::optional<CashCount>, errors::PosError> saved_shift_count(till::Till& till);

// The local setting that keeps the first count of a close until the close succeeds.
std::string saved_count_key(std::string_view shift_uuid);

// ---- Cash events ----

enum class CashEventKind { Drop, PayIn, PayOut, NoSale };
enum class PayOutPurpose { Expense, Owner, Bank, StaffAdvance };

struct CashEventInput {
  CashEventKind kind = CashEventKind::Drop;
  std::int64_t amount_cents = 0;
  std::optional<std::string> reason;
  std::optional<PayOutPurpose> pay_out_purpose;
  std::optional<std::int64_t> expense_category_id;
  std::optional<std::string> service_staff_uuid;

  // The command's "input" object: keys in any order, the four optional ones may be absent or null.
  static std::expected<CashEventInput, json::Error> from_json(std::string_view text);

  bool operator==(const CashEventInput&) const = default;
};

// "drop", "pay_in", "pay_out", "no_sale"; "expense", "owner", "bank", "staff_advance".
std::string_view kind_text(CashEventKind kind);
std::string_view purpose_text(PayOutPurpose purpose);

// Checks what the event needs (the shift-owner rule and "tenant.pos.cash.pay_out" for a pay-out,
// "tenant.pos.shifts.manage" for no-sale and for drops and pay-ins above the business's limit), then
// applies it and consumes the approval it used.
std::expected<void, errors::PosError> record_cash_event(till::Till& till, const auth::Session& session,
                                                        const CashEventInput& input,
                                                        const std::optional<auth::Approval>& approval);

// Validates and writes one event of the open shift with its mutation, audit entry (no-sale) and slip with a
// drawer kick. The caller has checked the permission; approved_by is the approval that let it through.
std::expected<void, errors::PosError> apply_cash_event(till::Till& till, const auth::Session& session,
                                                       const CashEventInput& input,
                                                       const std::optional<auth::Approval>& approved_by);

// ---- Reports and the close ----

// The open shift's report, printed as "Shift summary"; changes nothing but the print queue.
std::expected<shift_reports::ShiftReport, errors::PosError> x_report(till::Till& till, const auth::Session& session);

// Closes the open shift with the count and answers its Z report. The first attempt keeps its count; when
// the count is off by more than the business allows and has no note, the attempt fails with
// count_needs_note and the next attempt closes with the kept count and its own note.
std::expected<shift_reports::ShiftReport, errors::PosError> close_shift(till::Till& till, const auth::Session& session,
                                                                        const CashCount& count);

}  // namespace shift_ops
