#pragma once
// A manager's PIN typed at the till approves one protected action: the PIN is tried against the staff who
// hold the permission, under a lockout key per manager, and a single-use approval is issued. Lifting a
// staff member's PIN lock is one such action.
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/staff.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"

namespace auth_ops {

struct ManagerPinRequest {
  Permission permission{};
  std::int64_t now_ms = 0;
  std::string_view pin;  // as typed; never log it
};

// The PIN matched no open holder of the permission (or nobody holds it).
struct ApprovalRefusal {
  Permission permission{};
};

using ManagerPinOutcome = std::variant<StaffMember, ApprovalRefusal>;

// Finds the manager whose PIN this is among the active staff of the branch who hold the permission.
// With `record` (only on the writer inside a write transaction) every candidate's attempt is recorded
// under its manager-approval key. pin_locked / pin_locked_until_manager when every holder is locked.
std::expected<ManagerPinOutcome, errors::PosError> check_manager_pin(const ManagerPinRequest& request,
                                                                     db::Connection& conn, bool record);

// A new approval of `permission` by the manager whose PIN this is; approval_refused otherwise. On a
// damaged database nothing is written and failures are counted in memory instead.
std::expected<auth::Approval, errors::PosError> verify_manager(till::Till& till, std::string_view pin,
                                                               Permission permission);
std::expected<auth::Approval, errors::PosError> verify_manager_at(till::Till& till, std::string_view pin,
                                                                  Permission permission, std::int64_t now_ms);

// Lifts a staff member's PIN locks on a manager's approval of tenant.staff.pins.manage; the approval is
// used up.
std::expected<void, errors::PosError> unlock_staff(till::Till& till, std::string_view staff_uuid,
                                                   const auth::Approval& approval);

}  // namespace auth_ops
