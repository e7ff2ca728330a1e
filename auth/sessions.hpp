#pragma once
// The checks every protected core operation runs first: the presented session is one this till core made
// and it is still live, and the staff member holds the permission or a manager approved it.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/staff.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"

namespace auth_ops {

// The till core's own copy of the presented session (only its uuid is read), with its last activity moved
// to now; session_expired for an unknown or idle one (the idle one ends with a "session_ended" event).
std::expected<auth::Session, errors::PosError> require_session(till::Till& till, database::Database& db,
                                                               const auth::Session& presented);
std::expected<auth::Session, errors::PosError> require_session_at(till::Till& till, database::Database& db,
                                                                  const auth::Session& presented,
                                                                  std::int64_t now_ms);
// As require_session_at, with the settings already loaded.
std::expected<auth::Session, errors::PosError> require_session_at(till::Till& till, const settings::Settings& settings,
                                                                  const auth::Session& presented,
                                                                  std::int64_t now_ms);

// As require_session, and the staff member is still on the till and active; staff_inactive otherwise (the
// session ends with a "session_ended" event).
std::expected<auth::Session, errors::PosError> require_active_staff(till::Till& till, database::Database& db,
                                                                    const auth::Session& presented);

// Empty when the permission set holds the permission (a presented approval is then ignored); a copy of the
// approval when it is valid for the permission; approval_invalid or permission_required otherwise.
std::expected<std::optional<auth::Approval>, errors::PosError> require_permission(
    till::Till& till, const std::set<std::string>& permissions, Permission permission,
    const std::optional<auth::Approval>& approval);

// A new random key for a session or an approval; the "secrets" error when the random source fails.
std::expected<std::string, errors::PosError> random_key();

// A new session of the staff member, kept in the till's session map with its last activity at now.
std::expected<auth::Session, errors::PosError> open_session(till::Till& till, const StaffMember& member,
                                                            std::int64_t now_ms);

}  // namespace auth_ops
