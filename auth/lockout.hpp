#pragma once
// PIN attempts become a lock state: a burst of wrong PINs locks a key for a while, many wrong PINs (within a
// window, or since the last good PIN) lock it until a manager unlocks it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/sqlite.hpp"
#include "db/staff.hpp"
#include "records/status_records.hpp"

namespace auth {

// Attempt keys: sign-in by name keeps its attempts under the bare staff uuid.
inline constexpr std::string_view kQuickPinKey = "quick-pin:till";
std::string manager_approval_key(std::string_view staff_uuid);
// Local-settings key of a member's last good sign-in on this till (ms as decimal text).
std::string last_sign_in_key(std::string_view staff_uuid);

}  // namespace auth

namespace lockout {

// The fixed policy of PIN-only sign-in.
inline constexpr settings::LockoutPolicy kQuickPinPolicy{
    .short_limit = 5, .short_window_ms = 120000, .short_lock_ms = 60000, .long_limit = 20, .long_window_ms = 900000};

// Attempts oldest first.
LockoutState evaluate(const settings::LockoutPolicy& policy, std::span<const PinAttempt> attempts,
                      std::int64_t now_ms);

}  // namespace lockout

namespace auth_ops {

// The key's state under the till's policy, from its 200 newest attempts read through `conn`.
std::expected<LockoutState, errors::PosError> lockout_state(db::Connection& conn, std::string_view key,
                                                            std::int64_t now_ms);
// The same under a policy already read (for a list of keys read through one connection).
std::expected<LockoutState, errors::PosError> lockout_state(db::Connection& conn, std::string_view key,
                                                            const settings::LockoutPolicy& policy,
                                                            std::int64_t now_ms);
// The till-wide PIN-only key under the fixed policy.
std::expected<LockoutState, errors::PosError> quick_pin_lockout_state(db::Connection& conn, std::int64_t now_ms);

}  // namespace auth_ops
