#pragma once
// Opening the cash drawer without a sale, and trying a printer's drawer connector from the settings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"

namespace printing_ops {

// Queues a drawer pulse on the printer, on connector pin 5 when `pin` is 5 and pin 2 otherwise, and writes
// "drawer_tested". Refused with shift_is_open while a shift is open (the cash menu opens the drawer then),
// before the printer is looked up; printer_not_found.
std::expected<void, errors::PosError> test_cash_drawer(till::Till& till, const std::string& printer_id,
                                                       std::uint8_t pin);

// Needs a reason and "tenant.pos.shifts.manage" (or a manager's approval of it). With a shift open it is
// the shift's "no_sale" cash event; without one the drawer opening is recorded on its own. A used approval
// is forgotten once the write has succeeded.
std::expected<void, errors::PosError> open_drawer(till::Till& till, const auth::Session& session,
                                                  const std::string& reason,
                                                  const std::optional<auth::Approval>& approval);

// A drawer opening outside a shift, in one write transaction: the approval's use, a pulse on the receipt
// printer when it has a drawer (none is no error), the "drawer_opened" audit entry and its mutation.
std::expected<void, errors::PosError> record_drawer_opened(::database::Database& db, const auth::Session& session,
                                                           const std::string& reason,
                                                           const std::optional<auth::Approval>& used);

}  // namespace printing_ops
