#pragma once
// A manager's approval is good for one protected operation: checked before the operation, recorded as used
// inside its write transaction, and dropped from the till's open approvals once that transaction commits.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/staff_session.hpp"

namespace auth_ops {

// How long an approval stays good after it was issued.
inline constexpr std::int64_t kApprovalValidMs = 300'000;

// Passes when the approval is one of the till's open approvals, unchanged, for `permission`, and issued at
// most five minutes ago; approval_invalid otherwise, lock_poisoned for a poisoned map. Changes nothing.
std::expected<void, errors::PosError> check_approval(till::Till& till, const auth::Approval& approval,
                                                     Permission permission);
// The same check at a given time (ms since 1970).
std::expected<void, errors::PosError> check_approval_at(till::Till& till, const auth::Approval& approval,
                                                        Permission permission, std::int64_t now_ms);
// The check of a restore of the latest backup: an approval of tenant.pos.devices.manage, also one good for a
// restore alone, which every other check refuses.
std::expected<void, errors::PosError> check_restore_approval(till::Till& till, const auth::Approval& approval);

// Inside the caller's write transaction: marks the approval used for `used_for` (approval_invalid when it was
// used before) and writes the "manager_override" audit entry.
std::expected<void, errors::PosError> record_approval_use(db::Connection& conn, const auth::Approval& approval,
                                                          std::string_view used_for);

// After the commit: forgets the approvals. A poisoned map is left as it is.
void consume_approval(till::Till& till, std::span<const auth::Approval> approvals);

}  // namespace auth_ops
