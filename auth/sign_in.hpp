#pragma once
// Sign-in by name with a PIN, the list the sign-in screen shows, and sign-out.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/sign_in_records.hpp"
#include "records/staff_session.hpp"

namespace auth_ops {

// Active staff allowed at this till's branch with their lock state, most recently signed in on this till
// first, then by name without regard to case. Writes nothing.
std::expected<std::vector<auth::StaffForSignIn>, errors::PosError> staff_for_sign_in(till::Till& till);
std::expected<std::vector<auth::StaffForSignIn>, errors::PosError> staff_for_sign_in_at(till::Till& till,
                                                                                        std::int64_t now_ms);

// Checks the PIN under the member's lockout and opens a session. A member whose PIN hash has not reached
// the till yet is checked by the back office while the till is online.
std::expected<auth::Session, errors::PosError> sign_in(till::Till& till, std::string_view staff_uuid,
                                                       std::string_view pin);
std::expected<auth::Session, errors::PosError> sign_in_at(till::Till& till, std::string_view staff_uuid,
                                                          std::string_view pin, std::int64_t now_ms);

// Forgets the session; an unknown or ended one signs out too.
std::expected<void, errors::PosError> sign_out(till::Till& till, const auth::Session& session);

}  // namespace auth_ops
