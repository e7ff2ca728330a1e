/*
 * Turns a key's stored PIN attempts into an open, timed-lock or wait-for-manager state. The
 * operations at the end read the newest rows of a key, pick a policy (the till's settings, one
 * passed in, or the fixed one for PIN-only sign-in) and hand both to evaluate. That function
 * touches no database or clock: it judges only the failures after the newest success, so one
 * success row clears everything before it.
 */
#include "auth/lockout.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/db_errors.hpp"
#include "records/try.hpp"

namespace auth {

// The prefix keeps these attempts apart from those under the bare uuid, so wrong PINs typed for an
// approval do not count against the member's sign-in by name.
std::string manager_approval_key(std::string_view staff_uuid) { return "manager-approval:" + std::string(staff_uuid); }

std::string last_sign_in_key(std::string_view staff_uuid) { return "staff.last_sign_in." + std::string(staff_uuid); }

}  // namespace auth

namespace lockout {

namespace {

// Window and lock lengths come from settings and may be anything: saturate rather than overflow.
std::int64_t lockout_saturated_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // On overflow the sign of b tells which end was passed: the minimum minus 1 stays at the
  // minimum, while 0 minus the minimum gives the maximum.
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t lockout_saturated_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t lockout_failures_after(std::span<const PinAttempt> failures, std::int64_t since) {
  // The bound itself is outside the window: with now 1000000 and a window of 900000, a failure at
  // 100000 is not counted and one at 100001 is.
  return std::ranges::count_if(failures, [since](const PinAttempt& a) { return a.attempted_at > since; });
}

}  // namespace

LockoutState evaluate(const settings::LockoutPolicy& policy, std::span<const PinAttempt> attempts,
                      std::int64_t now_ms) {
  // The settings reader already keeps both limits at 1 or more; a policy made elsewhere gets the same.
  const std::int64_t short_limit = std::max<std::int64_t>(policy.short_limit, 1);
  const std::int64_t long_limit = std::max<std::int64_t>(policy.long_limit, 1);
  const std::int64_t double_long = long_limit > std::numeric_limits<std::int64_t>::max() / 2
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : 2 * long_limit;

  const auto newest_success =
      std::find_if(attempts.rbegin(), attempts.rend(), [](const PinAttempt& a) { return a.succeeded; });
  // The reverse distance to the newest success is the number of failures after it. With no success
  // it equals the whole size, so all attempts are kept. This relies on the attempts being oldest
  // first.
  const std::span<const PinAttempt> failures = attempts.subspan(attempts.size() - (newest_success - attempts.rbegin()));
  const auto n = static_cast<std::int64_t>(failures.size());
  const std::int64_t in_long_window =
      lockout_failures_after(failures, lockout_saturated_sub(now_ms, policy.long_window_ms));

  if (in_long_window >= long_limit) return {LockedUntilManager{}};
  // This limit ignores age, so slow guessing is caught too: with a long limit of 20, 40 failures
  // since the last success lock the key however far apart they are.
  if (n >= double_long) return {LockedUntilManager{}};
  if (n >= short_limit) {
    const auto newest = failures.last(static_cast<std::size_t>(short_limit));
    // Minimum and maximum go by time, not position, so the span is not negative even if the clock
    // was set back between attempts.
    const auto [first, last] = std::ranges::minmax(newest, {}, &PinAttempt::attempted_at);
    const std::int64_t until = lockout_saturated_add(last.attempted_at, policy.short_lock_ms);
    // With limit 5, window 120 s and lock 60 s, failures at 0, 10, 20, 30 and 40 s lock until 100
    // s; at exactly 100 s the lock is over.
    if (lockout_saturated_sub(last.attempted_at, first.attempted_at) <= policy.short_window_ms && now_ms < until)
      return {LockedUntil{until}};
  }
  const std::int64_t in_short_window =
      lockout_failures_after(failures, lockout_saturated_sub(now_ms, policy.short_window_ms));
  // The nearest of the three limits decides. The floor of 0 is needed because a timed lock can run
  // out while its failures still lie in the short window: six of them against a limit of 5 would
  // give -1.
  const std::int64_t left = std::max<std::int64_t>(
      0, std::min({double_long - n, long_limit - in_long_window, short_limit - in_short_window}));
  return {Open{static_cast<std::uint32_t>(std::min<std::int64_t>(left, std::numeric_limits<std::uint32_t>::max()))}};
}

}  // namespace lockout

namespace auth_ops {

namespace {

// The rule reads the newest rows of a key only.
constexpr std::uint32_t kRecentPinAttempts = 200;

}  // namespace

std::expected<LockoutState, errors::PosError> lockout_state(db::Connection& conn, std::string_view key,
                                                            const settings::LockoutPolicy& policy,
                                                            std::int64_t now_ms) {
  VORLEK_TRY_AS(const auto attempts, repo::people::recent_pin_attempts(conn, key, kRecentPinAttempts), errors::from_db);
  return lockout::evaluate(policy, attempts, now_ms);
}

std::expected<LockoutState, errors::PosError> lockout_state(db::Connection& conn, std::string_view key,
                                                            std::int64_t now_ms) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  return lockout_state(conn, key, settings.lockout, now_ms);
}

std::expected<LockoutState, errors::PosError> quick_pin_lockout_state(db::Connection& conn, std::int64_t now_ms) {
  return lockout_state(conn, auth::kQuickPinKey, lockout::kQuickPinPolicy, now_ms);
}

}  // namespace auth_ops
