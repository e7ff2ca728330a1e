/*
 * Drives PIN sign-in at chosen times and reads the outcome from the answered session or error and
 * from what is left in the attempts, audit, staff and settings rows. When the till holds a PIN
 * hash it checks the PIN itself; refusals for staff state, branch, PIN format or a lock leave no
 * attempt behind. `BackOfficeSignInTest` covers staff without a hash, whose PIN goes to a fake
 * back office once the till is online. The closing tests cover the sign-in list, whose order comes
 * from stored sign-in times and names, and whose lock states come from the same attempts.
 */
#include "auth/sign_in.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/sessions.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/open_till.hpp"

namespace sign_in_test {
namespace {

using testing_support::FakeResponse;
using testing_support::staff_row;
using testing_support::StaffTill;

// Epoch milliseconds. Two expected JSON texts below spell out values based on it, `started_at` and
// the lock end 1765800900004 = kT + 4 + 900'000, so they must change together with it.
constexpr std::int64_t kT = 1'765'800'000'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr const char* kPinCheck = "/api/v1/pos/staff/pin-check";

// Folds success and failure into one string, so a table of cases can hold either as its expected
// value.
std::string code(const std::expected<auth::Session, errors::PosError>& r) { return r ? "signed in" : r.error().code(); }

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto wanjiru = staff_row("staff-1", "Wanjiru", "482913");
    // The session is expected to hold this list sorted, with the duplicate gone and the
    // unrecognised name kept.
    wanjiru.permissions = {"tenant.points.void", "made.up", "tenant.points.void"};
    t.add_staff(wanjiru);
  }

  std::expected<auth::Session, errors::PosError> sign_in(std::string_view uuid, std::string_view pin, std::int64_t at) {
    return auth_ops::sign_in_at(*t.till, uuid, pin, at);
  }
  // Counts successes as well as failures.
  std::string attempts(std::string_view key = "staff-1") {
    return t.row("SELECT count(*) FROM pin_attempts WHERE staff_uuid = '" + std::string(key) + "'");
  }
  // The subquery hands the rows over by id, so the joined text follows the order in which the
  // actions were written.
  std::string audit_actions() {
    return t.row("SELECT group_concat(action, ',') FROM (SELECT action FROM audit_log ORDER BY id)");
  }
  // 99 stands for a success or a different error. A real count here is at most 4, so a mix-up
  // fails the comparison; `locked_until` uses -1 in the same way.
  std::uint64_t attempts_left(const std::expected<auth::Session, errors::PosError>& r) {
    const auto* wrong = r ? nullptr : r.error().get<errors::kinds::WrongPin>();
    return wrong ? wrong->attempts_left : 99;
  }
  std::int64_t locked_until(const std::expected<auth::Session, errors::PosError>& r) {
    const auto* locked = r ? nullptr : r.error().get<errors::kinds::PinLocked>();
    return locked ? locked->until_ms : -1;
  }
  // Dereferences without a check, so a device must be installed. The fixture keeps the pointer
  // because the reference points into what it owns.
  database::Database& db() {
    device_ = *t.till->opened();
    return device_->db;
  }

  StaffTill t;
  std::shared_ptr<till::OpenTill> device_;
};

TEST_F(SignInTest, GoodPinOpensASessionAndAnswersItsExactJson) {
  testing_support::LogCapture log;
  auto session = sign_in("staff-1", "482913", kT);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const std::string& uuid = session->session_uuid;
  ASSERT_EQ(uuid.size(), 36u);
  // Position 14 opens the third group of a uuid and holds its version; 4 means a random one.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(json::to_text(*session), R"({"session_uuid":")" + uuid +
                                         R"(","staff_uuid":"staff-1","staff_name":"Wanjiru","role":"cashier",)"
                                         R"("permissions":["made.up","tenant.points.void"],"started_at":1765800000000,)"
                                         R"("signed_in_offline":true})");

  EXPECT_EQ(t.setting("staff.last_sign_in.staff-1"), std::to_string(kT));
  EXPECT_EQ(t.row("SELECT attempted_at, succeeded FROM pin_attempts"), std::to_string(kT) + "|1");
  EXPECT_EQ(audit_actions(), "pin_succeeded");
  EXPECT_TRUE(t.events().empty());
  EXPECT_NE(log.text().find("signed in"), std::string::npos);
  // The sign-in itself is logged, but the PIN must not appear anywhere in the log text.
  EXPECT_EQ(log.text().find("482913"), std::string::npos);

  // The session is live in the till from its start.
  EXPECT_TRUE(auth_ops::require_session_at(*t.till, db(), *session, kT + 600'000).has_value());
}

TEST_F(SignInTest, WrongPinsCountDownThenTheFifthLocksUntilItsTimePlusFifteenMinutes) {
  // This success is the first attempt row, so the totals below are 1 + 5 failures = 6, then 7
  // after the final sign-in.
  ASSERT_TRUE(sign_in("staff-1", "482913", kT).has_value());
  for (std::uint64_t i = 1; i <= 4; ++i) {
    auto wrong = sign_in("staff-1", "000000", kT + static_cast<std::int64_t>(i) * 1000);
    EXPECT_EQ(code(wrong), "wrong_pin");
    EXPECT_EQ(attempts_left(wrong), 5 - i);
  }
  // Clears the earlier entries, leaving just what the fifth failure writes: the failure and the
  // lock it causes.
  t.exec("DELETE FROM audit_log");
  const std::int64_t t5 = kT + 5000;
  auto fifth = sign_in("staff-1", "000000", t5);
  EXPECT_EQ(code(fifth), "pin_locked");
  EXPECT_EQ(locked_until(fifth), t5 + 900'000);
  EXPECT_EQ(audit_actions(), "pin_failed,pin_locked");

  // The right PIN during the lock is not checked and not counted.
  auto during = sign_in("staff-1", "482913", t5 + 899'999);
  EXPECT_EQ(code(during), "pin_locked");
  EXPECT_EQ(locked_until(during), t5 + 900'000);
  EXPECT_EQ(attempts(), "6");

  // The lock is over at its end time itself: one millisecond earlier was refused, this moment is
  // accepted.
  EXPECT_EQ(code(sign_in("staff-1", "482913", t5 + 900'000)), "signed in");
  EXPECT_EQ(attempts(), "7");
}

TEST_F(SignInTest, ManyFailuresLockUntilAManagerUnlocks) {
  // Nine failures two hours apart reach back 18 hours, so the one at `kT` is the tenth within 24
  // hours. Nineteen failures 48 hours apart never put ten into one day, so there it is the
  // twentieth failure since the last success that locks.
  const struct {
    const char* name;
    int earlier;       // failures already recorded
    std::int64_t gap;  // between them, going back from kT
  } cases[] = {
      {"ten within 24 hours", 9, 2 * kHour},
      {"twenty since the last success", 19, 48 * kHour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.exec("DELETE FROM pin_attempts");
    // The success has to be older than every failure, or it would cut the count short: the oldest
    // failure lies 19 * 48 = 912 hours back, and this lies 1000 back.
    t.add_attempt("staff-1", kT - 1000 * kHour, true);
    for (int i = c.earlier; i >= 1; --i) t.add_attempt("staff-1", kT - i * c.gap, false);
    auto last = sign_in("staff-1", "111111", kT);
    EXPECT_EQ(code(last), "pin_locked_until_manager");
    // The right PIN is not even checked.
    EXPECT_EQ(code(sign_in("staff-1", "482913", kT + 1000)), "pin_locked_until_manager");
    // The two extra rows are the old success and the failure at `kT`; the refused right PIN adds
    // none.
    EXPECT_EQ(attempts(), std::to_string(c.earlier + 2));
  }
}

TEST_F(SignInTest, RefusalsBeforeThePinIsCheckedRecordNothing) {
  auto off = staff_row("staff-off", "Otieno", "482913");
  off.is_active = false;
  t.add_staff(off);
  auto elsewhere = staff_row("staff-far", "Akinyi", "482913");
  elsewhere.locked_branch_uuid = "branch-2";
  t.add_staff(elsewhere);
  // Tied to this till's own branch. The sign-in at the end shows that being tied to a branch is no
  // refusal in itself.
  auto here = staff_row("staff-here", "Kamau", "482913");
  here.locked_branch_uuid = StaffTill::kBranch;
  t.add_staff(here);
  t.add_staff(staff_row("staff-bad-hash", "Njeri", "482913"));
  // The text keeps the argon2id prefix, yet it is answered like a missing hash and not as a wrong
  // PIN, so it costs no attempt.
  t.exec("UPDATE staff SET pin_hash = '$argon2id$v=19$m=8,t=1,p=1$c2FsdA$AAAA' WHERE uuid = 'staff-bad-hash'");
  t.add_staff(staff_row("staff-argon2i", "Mutua"));
  {
    char encoded[128] = {};
    // A genuine hash of the right PIN, but of the argon2i variant, so the variant is what gets it
    // refused. 6 and 14 are the byte lengths of the PIN and the salt and must follow any change to
    // those texts.
    ASSERT_EQ(argon2i_hash_encoded(1, 8, 1, "482913", 6, "salt-for-tests", 14, 32, encoded, sizeof encoded), ARGON2_OK);
    t.exec("UPDATE staff SET pin_hash = '" + std::string(encoded) + "' WHERE uuid = 'staff-argon2i'");
  }

  // Each case but the format ones uses the right PIN, so the refusal comes from the staff row. For
  // staff-1, three digits, thirteen digits and a letter fail on format without using up an
  // attempt.
  const struct {
    const char* uuid;
    const char* pin;
    const char* expected;
  } cases[] = {
      {"nobody", "482913", "unknown_staff"},
      {"staff-off", "482913", "staff_inactive"},
      {"staff-far", "482913", "staff_not_at_this_branch"},
      {"staff-1", "482", "pin_format"},
      {"staff-1", "4829134829134", "pin_format"},
      {"staff-1", "48a913", "pin_format"},
      {"staff-bad-hash", "482913", "pin_not_set"},
      {"staff-argon2i", "482913", "pin_not_set"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(sign_in(c.uuid, c.pin, kT)), c.expected) << c.uuid << " " << c.pin;
  }
  EXPECT_EQ(t.row("SELECT count(*) FROM pin_attempts"), "0");
  EXPECT_EQ(t.row("SELECT count(*) FROM audit_log"), "0");
  EXPECT_EQ(t.setting("staff.last_sign_in.staff-1"), std::nullopt);
  EXPECT_EQ(code(sign_in("staff-here", "482913", kT)), "signed in");
}

TEST_F(SignInTest, APoisonedSessionMapAfterAGoodPinKeepsTheRecordedSuccess) {
  try {
    auto guard = t.till->sessions.mutex.lock();
    throw 1;
  } catch (int) {
  }
  // The attempt and the sign-in time are stored before the session map is needed, so the caller
  // gets an error although the right PIN is on record.
  EXPECT_EQ(code(sign_in("staff-1", "482913", kT)), "lock_poisoned");
  EXPECT_EQ(t.row("SELECT succeeded FROM pin_attempts"), "1");
  EXPECT_EQ(t.setting("staff.last_sign_in.staff-1"), std::to_string(kT));
}

TEST_F(SignInTest, DamagedDatabaseRefusesSignIn) {
  (*t.till->opened())->damage = "page 7 is broken";
  // The stored data is untouched here; the damage text set on the opened till is enough to refuse
  // before an attempt is written.
  EXPECT_EQ(code(sign_in("staff-1", "482913", kT)), "database_damaged");
  EXPECT_EQ(attempts(), "0");
}

TEST_F(SignInTest, SigningOutTwiceSucceedsBothTimes) {
  auto session = sign_in("staff-1", "482913", kT);
  ASSERT_TRUE(session.has_value());
  EXPECT_TRUE(auth_ops::sign_out(*t.till, *session).has_value());
  // The session is already gone from the map, and that counts as success. Neither call emits an
  // event, unlike an ending through idleness.
  EXPECT_TRUE(auth_ops::sign_out(*t.till, *session).has_value());
  auto after = auth_ops::require_session_at(*t.till, db(), *session, kT + 1);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().code(), "session_expired");
  EXPECT_TRUE(t.events().empty());
}

TEST_F(SignInTest, AfterARestartNoSessionIsKnownAndNoEventIsEmitted) {
  // Uses the current time because `require_session` below takes none; the expiry must come from
  // the session being unknown, not from idleness.
  auto session = sign_in("staff-1", "482913", time_util::now_ms());
  ASSERT_TRUE(session.has_value());

  // Declared before the till, so the folder is removed only after the till is destroyed.
  testing_support::TempDir other;
  auto restarted = testing_support::test_till(other.path());
  // The new till opens the same device folder, so it shares the stored data but starts with an
  // empty session map.
  ASSERT_TRUE(restarted->install_device(testing_support::open_test_device(t.device_dir)).has_value());
  int emitted = 0;
  restarted->events.subscribe([&](events::TillEvent) { ++emitted; });
  auto device = restarted->opened();
  ASSERT_TRUE(device.has_value());
  auto checked = auth_ops::require_session(*restarted, (*device)->db, *session);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "session_expired");
  EXPECT_EQ(emitted, 0);
}

// ---- Staff whose PIN hash has not reached the till: the back office checks the PIN ----

class BackOfficeSignInTest : public SignInTest {
 protected:
  // Baraka's row is made without a PIN and so has no hash, which is the condition for asking the
  // back office. The base set-up still provides staff-1.
  void SetUp() override {
    SignInTest::SetUp();
    t.add_staff(staff_row("staff-2", "Baraka"));
    t.office();
    t.set_online(true);
  }

  // The hash is made from the PIN passed in, so the record agrees with the PIN that the fake
  // office confirms.
  static std::string staff_record(std::string_view pin) {
    return nlohmann::json{{"uuid", "staff-2"},
                          {"name", "Baraka"},
                          {"role", "supervisor"},
                          {"permissions", {"tenant.pos.shifts.manage"}},
                          {"pin_hash", testing_support::cheap_pin_hash(pin)},
                          {"is_active", true}}
        .dump();
  }
  // A later answer replaces the earlier one for this path, which the loops over several replies
  // depend on.
  void answer(int status, std::string body) {
    t.office().on("POST", kPinCheck, FakeResponse::json(status, std::move(body)));
  }
  std::size_t calls() { return t.office().requests_to(kPinCheck).size(); }
};

TEST_F(BackOfficeSignInTest, AConfirmedPinStoresTheStaffRecordAndOpensTheSession) {
  answer(200, R"({"valid":true,"staff":)" + staff_record("271828") + "}");
  auto session = sign_in("staff-2", "271828", kT);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  // `staff_row` makes a cashier, so the role and permissions here can only have come from the
  // office's record.
  EXPECT_EQ(session->role, "supervisor");
  EXPECT_EQ(session->permissions, (std::set<std::string>{"tenant.pos.shifts.manage"}));
  // The hash was null before the call; finding one now shows that the reply was saved to the staff
  // row.
  EXPECT_EQ(t.row("SELECT pin_hash LIKE '$argon2id$%' FROM staff WHERE uuid = 'staff-2'"), "1");
  EXPECT_EQ(audit_actions(), "pin_succeeded");

  const auto requests = t.office().requests_to(kPinCheck);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"staff_uuid", "staff-2"}, {"pin", "271828"}}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(StaffTill::kToken));
}

TEST_F(BackOfficeSignInTest, AnswersThatConfirmNothingCountAsAWrongPin) {
  // The second body says the PIN is valid but brings no staff record, and that is treated like a
  // plain no.
  for (const char* body : {R"({"valid":false,"staff":null})", R"({"valid":true,"staff":null})"}) {
    SCOPED_TRACE(body);
    // Without clearing, the second reply would be the second failure and report 3 attempts left
    // instead of 4.
    t.exec("DELETE FROM pin_attempts; DELETE FROM audit_log;");
    answer(200, body);
    auto refused = sign_in("staff-2", "271828", kT);
    EXPECT_EQ(code(refused), "wrong_pin");
    EXPECT_EQ(attempts_left(refused), 4u);
    EXPECT_EQ(attempts("staff-2"), "1");
    EXPECT_EQ(audit_actions(), "pin_failed");
  }
}

TEST_F(BackOfficeSignInTest, NoCallWhenOfflineOrForAPinThatIsNoDigits) {
  // The office stands ready to confirm the PIN, so the refusals below, with no request made, show
  // that it was not asked.
  answer(200, R"({"valid":true,"staff":)" + staff_record("271828") + "}");
  t.set_online(false);
  EXPECT_EQ(code(sign_in("staff-2", "271828", kT)), "pin_not_set");
  t.set_online(true);
  // Without a stored hash a malformed PIN answers `pin_not_set`, whereas staff who have a hash get
  // `pin_format`.
  EXPECT_EQ(code(sign_in("staff-2", "27a828", kT)), "pin_not_set");
  EXPECT_EQ(code(sign_in("staff-2", "", kT)), "pin_not_set");
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(attempts("staff-2"), "0");
}

TEST_F(BackOfficeSignInTest, RefusedOrFailedCallsRecordNothing) {
  // Neither reply says that the PIN was wrong, so the failed call must not bring the member closer
  // to a lock.
  const struct {
    int status;
    const char* body;
    const char* expected;
  } cases[] = {
      {422, R"({"error":"validation_failed","message":"pin: too short"})", "pin_format"},
      {503, R"({"error":"unavailable"})", "server_error"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(code(sign_in("staff-2", "271828", kT)), c.expected) << c.status;
  }
  // Nothing listens there: the till counts as offline.
  t.exec("UPDATE device_state SET api_base_url = 'https://127.0.0.1:1/api/v1'");
  EXPECT_EQ(code(sign_in("staff-2", "271828", kT)), "offline");
  EXPECT_EQ(attempts("staff-2"), "0");
}

// A locked member's guesses never reach the back office, and a right guess by a member tied to another
// branch answers as a wrong one would not.
TEST_F(BackOfficeSignInTest, BranchAndLockTestsComeBeforeTheCall) {
  answer(200, R"({"valid":true,"staff":)" + staff_record("271828") + "}");
  // The failures lie at kT - 5000 to kT - 4996. The lock runs from the fifth, hence the 4 in the
  // expected end.
  for (int i = 0; i < 5; ++i) t.add_attempt("staff-2", kT - 5000 + i, false);
  auto locked = sign_in("staff-2", "271828", kT);
  EXPECT_EQ(code(locked), "pin_locked");
  EXPECT_EQ(locked_until(locked), kT - 5000 + 4 + 900'000);

  // Five more failures, 7 to 3 hours back, make ten within 24 hours. By kT + 900'000 the timed
  // lock has run out, at kT + 895'004, so the answer can only be the manager lock.
  for (int i = 0; i < 5; ++i) t.add_attempt("staff-2", kT - 7 * kHour + i * kHour, false);
  EXPECT_EQ(code(sign_in("staff-2", "271828", kT + 900'000)), "pin_locked_until_manager");

  // The attempts are cleared so that the branch is the one remaining reason to refuse.
  t.exec("DELETE FROM pin_attempts; UPDATE staff SET locked_branch_uuid = 'branch-2' WHERE uuid = 'staff-2'");
  EXPECT_EQ(code(sign_in("staff-2", "271828", kT)), "staff_not_at_this_branch");

  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(attempts("staff-2"), "0");
  // The hash is still null, so no record from the office was stored along the way.
  EXPECT_EQ(t.row("SELECT pin_hash IS NULL FROM staff WHERE uuid = 'staff-2'"), "1");
}

// ---- The sign-in list ----

TEST(StaffForSignIn, MostRecentFirstThenNamesWithoutRegardToCase) {
  StaffTill t;
  for (const auto& [uuid, name] : std::vector<std::pair<std::string, std::string>>{{"s-brian", "Brian"},
                                                                                   {"s-amina", "amina"},
                                                                                   {"s-anne", "Anne"},
                                                                                   {"s-ann", "Ann"},
                                                                                   {"s-zawadi", "Zawadi"},
                                                                                   {"s-chebet", "Chebet"},
                                                                                   {"s-garbled", "Garbled"}}) {
    t.add_staff(staff_row(uuid, name, "482913"));
  }
  // Inactive staff and staff tied to another branch are left out of the list altogether, not shown
  // as blocked.
  auto off = staff_row("s-off", "Off", "482913");
  off.is_active = false;
  t.add_staff(off);
  auto far = staff_row("s-far", "Far", "482913");
  far.locked_branch_uuid = "branch-2";
  t.add_staff(far);
  t.set_setting("staff.last_sign_in.s-chebet", std::to_string(kT - 60'000));
  t.set_setting("staff.last_sign_in.s-zawadi", std::to_string(kT - kHour));
  // A stored time that is not a whole number counts as none, so this row is sorted by name with
  // the rest.
  t.set_setting("staff.last_sign_in.s-garbled", "12x");

  auto listed = auth_ops::staff_for_sign_in_at(*t.till, kT);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& row : *listed) names.push_back(row.name);
  // Chebet signed in a minute ago and Zawadi an hour ago, so they lead. The others follow by name:
  // "amina" comes before "Ann" because case is ignored, and "Ann" before "Anne" as the shorter
  // prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"Chebet", "Zawadi", "amina", "Ann", "Anne", "Brian", "Garbled"}));
  EXPECT_EQ(t.row("SELECT count(*) FROM pin_attempts"), "0");
}

TEST(StaffForSignIn, RowsCarryThePinAndLockStates) {
  StaffTill t;
  t.add_staff(staff_row("s-timed", "Timed", "482913"));
  t.add_staff(staff_row("s-manager", "Manager", "482913"));
  t.add_staff(staff_row("s-new", "New"));
  for (int i = 0; i < 5; ++i) t.add_attempt("s-timed", kT + i, false);
  // At 100 hours apart no day holds ten of these, but with no success on record all twenty count,
  // which gives the manager lock and no end time.
  for (int i = 0; i < 20; ++i) t.add_attempt("s-manager", kT - 100 * kHour * (i + 1), false);
  // A negative time is still a number: it is shown as stored, and it places New after the rows
  // without a time, although by name it would stand before Timed.
  t.set_setting("staff.last_sign_in.s-new", "-5");

  auto during = auth_ops::staff_for_sign_in_at(*t.till, kT + 10);
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(json::to_text(*during),
            R"([{"staff_uuid":"s-manager","name":"Manager","role":"cashier","has_pin":true,"last_signed_in_at":null,)"
            R"("locked_until":null,"locked_until_manager":true},)"
            R"({"staff_uuid":"s-timed","name":"Timed","role":"cashier","has_pin":true,"last_signed_in_at":null,)"
            R"("locked_until":1765800900004,"locked_until_manager":false},)"
            R"({"staff_uuid":"s-new","name":"New","role":"cashier","has_pin":false,"last_signed_in_at":-5,)"
            R"("locked_until":null,"locked_until_manager":false}])");

  // The fifth failure was at kT + 4, so this is the exact end of the lock, and the list no longer
  // reports it.
  auto later = auth_ops::staff_for_sign_in_at(*t.till, kT + 4 + 900'000);
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->size(), 3u);
  EXPECT_EQ((*later)[1].staff_uuid, "s-timed");
  EXPECT_EQ((*later)[1].locked_until, std::nullopt);
}

}  // namespace
}  // namespace sign_in_test
