/*
 * Checks signing in by PIN alone, where the PIN has to identify the member as well as prove them.
 * The till looks for one matching member through the keyed lookup value, and attempts are counted
 * under the till's own key, since a wrong PIN names nobody. Each counted attempt leaves an attempt
 * row, an audit entry and an outbox entry. The tests pass the time in, so windows and lock ends
 * can be checked to the millisecond; those that need a manager's approval use the real clock.
 */
#include "auth/quick_sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "auth/manager_approval.hpp"
#include "records/time_util.hpp"
#include "tests/auth/pin_check_till.hpp"

namespace quick_sign_in_test {
namespace {

using pin_check_till::Member;

constexpr std::string_view kTillKey = "quick-pin:till";
constexpr std::int64_t kT0 = 1'800'000'000'000;

// Reduces an answer to one comparable word: "ok" or the error's code.
template <class T>
std::string code_of(const std::expected<T, errors::PosError>& result) {
  return result ? "ok" : result.error().code();
}

// For any answer other than a wrong PIN this reports a failure and returns 0, so the calling test
// continues without reading a missing value.
std::uint64_t attempts_left(const std::expected<auth::Session, errors::PosError>& result) {
  const auto* wrong = result ? nullptr : result.error().get<errors::kinds::WrongPin>();
  EXPECT_NE(wrong, nullptr) << code_of(result);
  return wrong ? wrong->attempts_left : 0;
}

std::int64_t locked_until(const std::expected<auth::Session, errors::PosError>& result) {
  const auto* locked = result ? nullptr : result.error().get<errors::kinds::PinLocked>();
  EXPECT_NE(locked, nullptr) << code_of(result);
  return locked ? locked->until_ms : 0;
}

// Starts with the branch switch on, a usable lookup key and one findable member, Wanjiku, whose
// PIN is 482913.
class QuickSignIn : public pin_check_till::PinCheckTill {
 protected:
  void SetUp() override {
    PinCheckTill::SetUp();
    quick_sign_in(true);
    add({.uuid = "s-wanjiku", .name = "Wanjiku", .pin = "482913", .permissions = {"tenant.points.void"}});
  }

  std::size_t live_sessions() {
    auto guard = till->sessions.mutex.lock();
    return guard ? till->sessions.value.size() : 0;
  }
};

TEST_F(QuickSignIn, PinOtherThanSixAsciiDigitsIsRefusedAndNotCounted) {
  // The full-width and Arabic-Indic entries spell 482913 as well, so accepting any Unicode digit
  // would let them through the form check.
  for (const char* pin : {"48291", "4829130", "482 13", "\uFF14\uFF18\uFF12\uFF19\uFF11\uFF13",
                          "\u0664\u0668\u0662\u0669\u0661\u0663", "48291a", ""}) {
    EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, pin, kT0)), "pin_format") << pin;
  }
  EXPECT_EQ(attempts_under(kTillKey), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(QuickSignIn, RightPinOpensAnOfflineSessionAndMarksTheLastSignIn) {
  const auto session = auth_ops::sign_in_with_pin_at(*till, "482913", kT0);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->staff_uuid, "s-wanjiku");
  EXPECT_EQ(session->staff_name, "Wanjiku");
  EXPECT_EQ(session->role, "cashier");
  EXPECT_EQ(session->permissions, std::set<std::string>{"tenant.points.void"});
  EXPECT_EQ(session->started_at, kT0);
  EXPECT_TRUE(session->signed_in_offline);
  ASSERT_EQ(session->session_uuid.size(), 36u);
  // In a UUID's text form, index 14 holds the version digit, here 4 for a random one.
  EXPECT_EQ(session->session_uuid[14], '4');
  {
    auto guard = till->sessions.mutex.lock();
    ASSERT_TRUE(guard);
    const auto live = till->sessions.value.find(session->session_uuid);
    ASSERT_NE(live, till->sessions.value.end());
    EXPECT_EQ(live->second.last_activity, kT0);
  }
  EXPECT_EQ(row("SELECT value, updated_at FROM local_settings WHERE key = 'staff.last_sign_in.s-wanjiku'"),
            "1800000000000|1800000000000");
  // Even a success is filed under the till's key. The member's own attempts stay empty, as checked
  // at the end, so this path leaves their personal count alone.
  EXPECT_EQ(row("SELECT staff_uuid, attempted_at, succeeded FROM pin_attempts"), "quick-pin:till|1800000000000|1");
  EXPECT_EQ(row("SELECT action, staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log"),
            "quick_pin_succeeded|s-wanjiku|NULL|NULL|"
            R"({"key":"quick-pin:till","state":{"failures_left_before_lock":5,"state":"open"},"succeeded":true})");
  EXPECT_EQ(row("SELECT kind, actor_staff_uuid, json_extract(payload, '$.action') FROM outbox"),
            "device.audit|s-wanjiku|quick_pin_succeeded");
  EXPECT_EQ(attempts_under("s-wanjiku"), 0);
}

TEST_F(QuickSignIn, FiveWrongPinsWithinTwoMinutesLockTheTillForOneMinute) {
  // The answers count down 4, 3, 2, 1. The fifth failure, at 4000 ms, locks instead: 4000 + 60000
  // gives the lock end 64000.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(attempts_left(auth_ops::sign_in_with_pin_at(*till, "111111", kT0 + i * 1000)), 4u - i) << i;
  EXPECT_EQ(locked_until(auth_ops::sign_in_with_pin_at(*till, "111111", kT0 + 4000)), kT0 + 64000);
  EXPECT_EQ(row("SELECT detail FROM audit_log ORDER BY id DESC LIMIT 1"),
            R"({"key":"quick-pin:till","state":{"state":"locked_until","until_ms":1800000064000},"succeeded":false})");

  // A locked till records nothing, even for the right PIN.
  EXPECT_EQ(locked_until(auth_ops::sign_in_with_pin_at(*till, "482913", kT0 + 63999)), kT0 + 64000);
  EXPECT_EQ(attempts_under(kTillKey), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'quick_pin_failed' AND staff_uuid IS NULL"), 5);
  // The audit row leaves the member NULL after a wrong PIN, whereas the outbox entry names the
  // actor "unknown".
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE actor_staff_uuid = 'unknown'"), 5);

  EXPECT_TRUE(auth_ops::sign_in_with_pin_at(*till, "482913", kT0 + 64000).has_value());
  EXPECT_EQ(attempts_under("s-wanjiku"), 0);
}

TEST_F(QuickSignIn, WrongPinsSpreadOverMoreThanTwoMinutesDoNotLock) {
  for (int i = 0; i < 5; ++i) {
    // The first and fifth failures lie 4 × 31000 = 124000 ms apart, beyond the 120000 ms window,
    // so five never fall inside it together.
    const auto result = auth_ops::sign_in_with_pin_at(*till, "111111", kT0 + i * 31000);
    ASSERT_EQ(code_of(result), "wrong_pin") << i;
  }
  EXPECT_TRUE(auth_ops::sign_in_with_pin_at(*till, "482913", kT0 + 124001).has_value());
}

TEST_F(QuickSignIn, PinSharedByTwoStaffSignsInNobodyAndCountsAgainstTheTill) {
  // The same PIN under the same branch key gives the same lookup value, so two members match.
  // Neither is chosen, and the try counts as a wrong PIN.
  add({.uuid = "s-otieno", .name = "Otieno", .pin = "482913"});
  EXPECT_EQ(attempts_left(auth_ops::sign_in_with_pin_at(*till, "482913", kT0)), 4u);
  EXPECT_EQ(row("SELECT staff_uuid, succeeded FROM pin_attempts"), "quick-pin:till|0");
  EXPECT_EQ(row("SELECT action, staff_uuid FROM audit_log"), "quick_pin_failed|NULL");
  EXPECT_EQ(row("SELECT actor_staff_uuid FROM outbox"), "unknown");
  EXPECT_EQ(live_sessions(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_settings WHERE key LIKE 'staff.last_sign_in.%'"), 0);
}

TEST_F(QuickSignIn, OnlyActiveSixDigitMembersOfThisBranchWithAHashAreFound) {
  struct Case {
    Member member;
    std::string answer;
  };
  // A missing PIN length does not exclude a member, but a length other than 6 does. Being tied to
  // no branch or to this one passes, while being tied to another does not.
  const Case cases[] = {
      {{.uuid = "s-1", .name = "No length", .pin = "100001", .pin_length = std::nullopt}, "ok"},
      {{.uuid = "s-2", .name = "Four digits", .pin = "100002", .pin_length = 4}, "wrong_pin"},
      {{.uuid = "s-3", .name = "Other branch", .pin = "100003", .locked_branch = "branch-2"}, "wrong_pin"},
      {{.uuid = "s-4", .name = "This branch", .pin = "100004", .locked_branch = "branch-1"}, "ok"},
      {{.uuid = "s-5", .name = "Left", .pin = "100005", .active = false}, "wrong_pin"},
      {{.uuid = "s-6", .name = "No lookup value", .pin = "100006", .with_lookup = false}, "wrong_pin"},
  };
  std::int64_t at = kT0;
  for (const auto& c : cases) {
    add(c.member);
    EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, *c.member.pin, at)), c.answer) << c.member.name;
    // 200 seconds between cases keeps the wrong answers outside one another's two-minute window,
    // so the till does not lock along the way.
    at += 200000;
  }
  // A member whose hash is gone is not found by the lookup value left behind.
  add({.uuid = "s-7", .name = "No hash", .pin = "100007"});
  // The member was added with both hash and lookup value, and only the hash is taken away here.
  exec("UPDATE staff SET pin_hash = NULL WHERE uuid = 's-7'");
  EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, "100007", at)), "wrong_pin");
}

TEST_F(QuickSignIn, RightPinOfAMemberLockedInTheirOwnNameIsRefusedWithTheirLockAndNotCounted) {
  add({.uuid = "s-otieno", .name = "Otieno", .pin = "250731"});
  struct Case {
    const char* lock;
    int failures;  // under the member's own key, 100 ms apart from 10 s before the attempts
    std::string answer;
  };
  // Five failures in the member's own name give a timed lock, and ten give one that only a manager
  // can lift.
  const Case cases[] = {{"timed", 5, "pin_locked"}, {"until a manager", 10, "pin_locked_until_manager"}};
  std::int64_t at = kT0;
  for (const auto& c : cases) {
    // Adds only the missing failures: 5 in the first round, then 10 - 5 = 5 more, because the
    // first round's rows are kept.
    attempts("s-wanjiku", c.failures - static_cast<int>(attempts_under("s-wanjiku")), at - 10000, 100);
    // More tries than lock the till: none of them is a guess.
    for (int i = 0; i < 6; ++i) {
      const auto result = auth_ops::sign_in_with_pin_at(*till, "482913", at + i * 1000);
      EXPECT_EQ(code_of(result), c.answer) << c.lock << " try " << i;
      if (c.answer == "pin_locked") {
        // The fifth failure came 400 ms after the first, which was at - 10000; the personal lock
        // runs 900000 ms from that last failure.
        EXPECT_EQ(locked_until(result), at - 10000 + 400 + 900000) << c.lock;
      }
    }
    EXPECT_EQ(attempts_under(kTillKey), 0) << c.lock;
    EXPECT_EQ(attempts_under("s-wanjiku"), c.failures) << c.lock;
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0) << c.lock;
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0) << c.lock;
    // The till stays open for everyone else.
    EXPECT_TRUE(auth_ops::sign_in_with_pin_at(*till, "250731", at + 6000).has_value()) << c.lock;
    // The other member's sign-in above left its own rows. They are cleared so that the next round
    // can again expect zero; the failures under s-wanjiku must stay.
    exec("DELETE FROM pin_attempts WHERE staff_uuid = 'quick-pin:till'");
    exec("DELETE FROM audit_log");
    exec("DELETE FROM outbox");
    at += 200000;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_settings WHERE key = 'staff.last_sign_in.s-wanjiku'"), 0);
}

TEST_F(QuickSignIn, ManagerUnlockOpensALockedTillOnce) {
  // The manager's four-digit PIN cannot be used for quick sign-in, but it does serve for the
  // approval.
  add({.uuid = "s-achieng", .name = "Achieng", .pin = "9051", .permissions = {"tenant.staff.pins.manage"},
       .pin_length = 4});
  // The approval and unlock calls take no time argument, so the failures have to be placed
  // relative to the real clock.
  const std::int64_t now = time_util::now_ms();
  // Twenty failures under the till's key lock it until a manager steps in, although the last of
  // them is already about 58 seconds old.
  attempts(kTillKey, 20, now - 60000, 100);
  EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, "482913", now)), "pin_locked_until_manager");
  EXPECT_EQ(attempts_under(kTillKey), 20);

  const auto approval = auth_ops::verify_manager(*till, "9051", Permission::StaffPinsManage);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  // Counted after the approval, so that only entries added by the unlock itself would show.
  const auto audits_before = count("SELECT COUNT(*) FROM outbox");
  ASSERT_TRUE(auth_ops::unlock_quick_sign_in(*till, *approval).has_value());

  EXPECT_EQ(row("SELECT manager_staff_uuid, permission, used_for FROM used_approvals WHERE approval_uuid = ?1",
                approval->approval_uuid),
            "s-achieng|tenant.staff.pins.manage|quick-pin:till");
  EXPECT_EQ(row("SELECT staff_uuid, unlocked_by_staff_uuid FROM pin_unlocks"), "quick-pin:till|s-achieng");
  // The newest row under the till's key is a success, added by the unlock after the twenty
  // failures.
  EXPECT_EQ(row("SELECT succeeded FROM pin_attempts WHERE staff_uuid = 'quick-pin:till' ORDER BY rowid DESC"), "1");
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'quick_pin_unlocked'"),
            R"(NULL|s-achieng|NULL|{"key":"quick-pin:till"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), audits_before);

  EXPECT_TRUE(auth_ops::sign_in_with_pin_at(*till, "482913", time_util::now_ms()).has_value());
  // The approval was recorded as used by the first unlock, so presenting it again is refused.
  EXPECT_EQ(code_of(auth_ops::unlock_quick_sign_in(*till, *approval)), "approval_invalid");
}

TEST_F(QuickSignIn, UnlockNeedsAnApprovalToManagePins) {
  add({.uuid = "s-achieng", .name = "Achieng", .pin = "9051", .permissions = {"tenant.points.void"},
       .pin_length = 4});
  const auto approval = auth_ops::verify_manager(*till, "9051", Permission::PointsVoid);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  // The approval is genuine but was given for another permission. The refusal records neither its
  // use nor an unlock.
  EXPECT_EQ(code_of(auth_ops::unlock_quick_sign_in(*till, *approval)), "approval_invalid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM used_approvals"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_unlocks"), 0);
}

TEST_F(QuickSignIn, OnWhileTheBranchSwitchIsOnWithAKey) {
  struct Case {
    bool on;
    std::optional<std::string> key;
    bool offered;
    std::string right_pin;  // what the right PIN answers
  };
  // Offering the screen depends on the switch and on a key being present, while signing in also
  // needs that key to yield a digest. The two answers therefore differ for an empty or malformed
  // key.
  const Case cases[] = {
      {true, std::string(pin_check_till::kLookupKey), true, "ok"},
      {false, std::string(pin_check_till::kLookupKey), false, "quick_sign_in_off"},
      {true, std::nullopt, false, "quick_sign_in_off"},
      // A key that is there but yields no digest still offers the screen.
      {true, "", true, "quick_sign_in_off"},
      {true, "not base64!", true, "quick_sign_in_off"},
  };
  std::int64_t at = kT0;
  for (const auto& c : cases) {
    quick_sign_in(c.on, c.key);
    const auto on = auth_ops::quick_sign_in_on(*till);
    ASSERT_TRUE(on.has_value()) << on.error().message();
    EXPECT_EQ(*on, c.offered) << c.key.value_or("no key");
    EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, "482913", at += 1000)), c.right_pin)
        << c.key.value_or("no key");
  }
  // An answer of "quick_sign_in_off" is not recorded as a failed attempt, so a misconfigured
  // branch does not lock its till.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts WHERE succeeded = 0"), 0);

  // Without the device record the question whether the screen is offered is answered with a plain
  // no, while a sign-in reports the error.
  exec("DELETE FROM device_state");
  EXPECT_EQ(auth_ops::quick_sign_in_on(*till), false);
  // The store's not-found error for the missing device record.
  EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, "482913", at)), "not_found");

  const auto no_device = testing_support::test_till(staff.dir.path() / "other");
  EXPECT_EQ(code_of(auth_ops::quick_sign_in_on(*no_device)), "not_enrolled");
}

TEST_F(QuickSignIn, DamagedStoreRefusesSignInAndUnlockPendingMigrationOnlyTheUnlock) {
  // Made by hand and never issued by the till. The unlock still answers with the store's state,
  // not with "approval_invalid", so that state is what decides here.
  const auth::Approval approval{.approval_uuid = "a-1", .manager_staff_uuid = "s-x", .manager_name = "X"};
  device->migration_pending = true;
  EXPECT_EQ(code_of(auth_ops::unlock_quick_sign_in(*till, approval)), "migration_pending");
  EXPECT_TRUE(auth_ops::sign_in_with_pin_at(*till, "482913", kT0).has_value());

  // Installs a new device object, so the pending flag set above goes away with the old one.
  reopen_damaged();
  EXPECT_EQ(code_of(auth_ops::sign_in_with_pin_at(*till, "482913", kT0 + 1)), "database_damaged");
  EXPECT_EQ(code_of(auth_ops::unlock_quick_sign_in(*till, approval)), "database_damaged");
  // Reading the switch still works on the damaged store; only the calls that write are refused.
  EXPECT_EQ(auth_ops::quick_sign_in_on(*till), true);
}

}  // namespace
}  // namespace quick_sign_in_test
