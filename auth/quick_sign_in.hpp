#pragma once
// Sign-in by a six-digit PIN alone: the branch's keyed lookup digest finds the PIN's owner, the argon2id
// hash confirms it, and wrong PINs count against the whole till under one lockout key.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/secure.hpp"
#include "records/staff_session.hpp"

namespace auth_ops {

// The branch of this till with PIN-only sign-in on, and its PIN lookup key (base64; never log it).
struct QuickSignInSettings {
  std::string branch_uuid;
  secure::String pin_lookup_key;
};

// quick_sign_in_off when the branch's switch is off or it has no key; the store's not-found error for
// "device_state" on a till not yet enrolled.
std::expected<QuickSignInSettings, errors::PosError> quick_sign_in_settings(db::Connection& conn);

// Whether the sign-in screen offers PIN-only sign-in; fails only without an opened device or a reader.
std::expected<bool, errors::PosError> quick_sign_in_on(till::Till& till);

// A new session for the one active member of this branch whose six-digit PIN this is. A wrong, unknown or
// shared PIN, or one whose owner is locked in their own name, is a failed attempt of the till.
std::expected<auth::Session, errors::PosError> sign_in_with_pin(till::Till& till, std::string_view pin);
std::expected<auth::Session, errors::PosError> sign_in_with_pin_at(till::Till& till, std::string_view pin,
                                                                   std::int64_t now_ms);

// Lifts the till-wide PIN-only lock on a manager's approval of tenant.staff.pins.manage.
std::expected<void, errors::PosError> unlock_quick_sign_in(till::Till& till, const auth::Approval& approval);

}  // namespace auth_ops
