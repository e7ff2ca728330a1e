/*
 * Checks the rule that turns a list of PIN attempts, a policy and a moment into a lockout state.
 * The first tests call `evaluate` on made-up attempts and pass the moment in, so the cases can sit
 * on exact boundaries without a clock. The later ones store settings and attempt rows in a till's
 * database and ask for the state of one key, which adds the parsing of settings and a cap on the
 * rows read.
 */
#include "auth/lockout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/auth/staff_fixture.hpp"

namespace lockout_test {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kT = 1'765'800'000'000;

// The number is how many more failures are allowed, not how many were made: four failures against
// a limit of five give `open(1)`.
LockoutState open(std::uint32_t left) { return {lockout::Open{left}}; }
LockoutState until(std::int64_t ms) { return {lockout::LockedUntil{ms}}; }
LockoutState manager() { return {lockout::LockedUntilManager{}}; }

// `count` failures starting at `from`, `step` apart.
std::vector<PinAttempt> failures(int count, std::int64_t from, std::int64_t step) {
  std::vector<PinAttempt> out;
  for (int i = 0; i < count; ++i) out.push_back({from + i * step, false});
  return out;
}

// `a` is taken by value, so appending leaves the caller's list alone and `five` can serve several
// cases.
std::vector<PinAttempt> join(std::vector<PinAttempt> a, const std::vector<PinAttempt>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Several limits apply together and the strictest answers. At 16 minutes the spread failures lie
// 16, 12, 8, 4 and 0 minutes back, so four are inside the 15 minute window and one is left; at 21
// minutes three are inside and two are left. Ten within 24 hours, or twenty since the last success
// however old, need a manager.
TEST(LockoutRule, DefaultPolicy) {
  const settings::LockoutPolicy policy;
  const auto four = failures(4, kT, 10'000);
  const auto five = failures(5, kT, 10'000);
  const std::int64_t fifth = kT + 40'000;
  const struct {
    const char* name;
    std::vector<PinAttempt> attempts;
    std::int64_t now;
    LockoutState expected;
  } cases[] = {
      {"no attempts", {}, kT, open(5)},
      {"four within a minute", four, kT + kMinute, open(1)},
      {"fifth within the window locks", five, fifth, until(fifth + 900'000)},
      {"one ms before the lock ends", five, fifth + 899'999, until(fifth + 900'000)},
      // The short window has passed by then, so only the long limit counts.
      {"open again at the lock's end", five, fifth + 900'000, open(5)},
      {"five spread over 16 minutes", failures(5, kT, 4 * kMinute), kT + 16 * kMinute, open(1)},
      {"five spread over 16 minutes, later", failures(5, kT, 4 * kMinute), kT + 16 * kMinute + 5 * kMinute, open(2)},
      {"ten within 24 hours, spread", failures(10, kT, 2 * 60 * kMinute), kT + 19 * 60 * kMinute, manager()},
      // The first of them is no longer strictly within the window.
      {"ten, the first 24 hours ago", failures(10, kT, 2 * 60 * kMinute), kT + 86'400'000, open(1)},
      {"twenty since the last success, old", failures(20, kT, 86'400'000), kT + 100 * 86'400'000LL, manager()},
      {"a success clears the lock", join(five, {{fifth + 1, true}}), fifth + 2, open(5)},
      {"a success clears a manager lock", join(failures(20, kT, 1000), {{kT + 30'000, true}}), kT + 31'000, open(5)},
      {"failures after a success count",
       join(join(failures(3, kT, 1000), {{kT + 5000, true}}), failures(2, kT + 6000, 1000)), kT + 10'000, open(3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lockout::evaluate(policy, c.attempts, c.now), c.expected) << c.name;
  }
}

TEST(LockoutRule, QuickPinPolicy) {
  const auto& policy = lockout::kQuickPinPolicy;
  const auto five = failures(5, kT, 20'000);
  const std::int64_t fifth = kT + 80'000;
  EXPECT_EQ(lockout::evaluate(policy, five, fifth), until(fifth + 60'000));
  // The lock lasts 60 seconds but the window 120, so when the lock ends the failures at 40, 60 and
  // 80 seconds still count and two of five are left.
  EXPECT_EQ(lockout::evaluate(policy, five, fifth + 60'000), open(2));
  EXPECT_EQ(lockout::evaluate(policy, failures(5, kT, 31'000), kT + 124'000), open(1));
  // Twenty within 15 minutes, or forty since the last success.
  EXPECT_EQ(lockout::evaluate(policy, failures(20, kT, 40'000), kT + 800'000), manager());
  // One millisecond past 15 minutes drops the first of the twenty, which leaves nineteen.
  EXPECT_EQ(lockout::evaluate(policy, failures(20, kT, 40'000), kT + 900'001), open(1));
  EXPECT_EQ(lockout::evaluate(policy, failures(40, kT, 3'600'000), kT + 200 * 3'600'000LL), manager());
}

TEST(LockoutRule, ExtremeSettingsDoNotOverflow) {
  settings::LockoutPolicy policy;
  policy.short_window_ms = INT64_MAX;
  policy.short_lock_ms = INT64_MAX;
  policy.long_window_ms = INT64_MIN;
  policy.long_limit = INT64_MAX;
  // The fifth failure's time plus the largest lock stops at INT64_MAX instead of wrapping round to
  // a moment in the past.
  EXPECT_EQ(lockout::evaluate(policy, failures(5, kT, 1), kT + 10), until(INT64_MAX));
  // `now` lies before every attempt here, and taking the window from it would underflow; the four
  // failures still count.
  EXPECT_EQ(lockout::evaluate(policy, failures(4, kT, 1), INT64_MIN), open(1));
}

TEST(AttemptKeys, Texts) {
  EXPECT_EQ(auth::manager_approval_key("s-1"), "manager-approval:s-1");
  EXPECT_EQ(auth::last_sign_in_key("s-1"), "staff.last_sign_in.s-1");
  EXPECT_EQ(auth::kQuickPinKey, "quick-pin:till");
}

// Limits below one act as one, so the first failure locks, and text that is no number falls back
// to the default of five. The row under another key must not count, or the unset case would give
// `open(3)`.
TEST(LockoutState, ReadsThePolicyFromTheTillsSettings) {
  const struct {
    const char* stored;  // "lockout.short_limit"; nullptr: not set
    LockoutState after_one_failure;
  } cases[] = {
      {nullptr, open(4)}, {"0", until(kT + 900'000)}, {"-3", until(kT + 900'000)}, {"2", open(1)}, {"two", open(4)},
  };
  for (const auto& c : cases) {
    testing_support::StaffTill t;
    if (c.stored) t.set_setting("lockout.short_limit", c.stored);
    t.add_attempt("s-1", kT, false);
    t.add_attempt("someone-else", kT, false);
    auto conn = t.connection();
    auto state = auth_ops::lockout_state(conn, "s-1", kT);
    ASSERT_TRUE(state.has_value()) << state.error().message();
    EXPECT_EQ(*state, c.after_one_failure) << (c.stored ? c.stored : "unset");
  }
}

TEST(LockoutState, QuickPinKeyIgnoresTheSettings) {
  testing_support::StaffTill t;
  // A limit of 1 would lock at this single failure; four left shows that the quick PIN's own limit
  // of five was used.
  t.set_setting("lockout.short_limit", "1");
  t.add_attempt(auth::kQuickPinKey, kT, false);
  auto conn = t.connection();
  auto state = auth_ops::quick_pin_lockout_state(conn, kT);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, open(4));
}

TEST(LockoutState, OnlyTheNewestTwoHundredRowsCount) {
  testing_support::StaffTill t;
  // 250 failures a day apart: with twice the long limit above 200, reading 200 rows can never reach it.
  t.set_setting("lockout.long_limit", "101");
  t.exec(
      "INSERT INTO pin_attempts (staff_uuid, attempted_at, succeeded) "
      "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 249) "
      "SELECT 's-1', " +
      std::to_string(kT) + " + n * 86400000, 0 FROM c");
  auto conn = t.connection();
  // Twice 101 is 202. The newest failure is three days old, outside both windows, so the count
  // since the last success decides: 200 rows leave two, while all 250 would need a manager.
  auto state = auth_ops::lockout_state(conn, "s-1", kT + 252 * 86'400'000LL);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, open(2));
}

}  // namespace
}  // namespace lockout_test
