// The staff and quick-PIN unlocks, signing the till out and saving its local preferences, through the
// dispatch on an enrolled till; and sign-in by a PIN alone that finds its owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/pin.hpp"
#include "db/outbox.hpp"
#include "db/shifts.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/shift_rows.hpp"
#include "tests/support/test_mutation.hpp"

namespace till_admin_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;

// Sessions carry permissions as these strings, while approvals carry the Permission enum, so a
// test of the same right needs this constant for a session and Permission::PosDevicesManage for an
// approval.
constexpr const char* kDevicesManage = "tenant.pos.devices.manage";
// base64 of "branch-lookup-key"
constexpr const char* kLookupKey = "YnJhbmNoLWxvb2t1cC1rZXk=";

// Every preference at its default, with `changes` put over it.
Json preferences(const Json& changes = Json::object()) {
  Json p = {{"theme", "light"},         {"text_size", 100},          {"scanner_suffix", "enter"},
            {"scanner_max_gap_ms", 30}, {"scanner_min_length", 6},   {"inactivity_minutes", 10},
            {"full_screen", true},      {"update_channel", "stable"}, {"setup_completed", false}};
  // Members named in `changes` replace the default, and names not in the list are added, which one
  // test uses to send an unknown "colour". Values are not checked here, so wrong types and ranges
  // reach the command as given.
  p.update(changes);
  return p;
}

// An approval the till issued `age_ms` ago, in its argument form.
Json approval_of_age(till::Till& till, const std::string& uuid, Permission permission, std::int64_t age_ms) {
  // The approval is dated back from the current clock, so an age of 300'001 is one millisecond
  // past five minutes when built and can only grow older before the command runs.
  auth::Approval a{uuid, "manager-1", "Otieno", time_util::now_ms() - age_ms, permission};
  // The guard is held until the function returns, so the map below is written under its mutex. The
  // check is EXPECT rather than ASSERT because ASSERT returns without a value and cannot be used
  // in a function that returns Json.
  auto guard = till.approvals.mutex.lock();
  EXPECT_TRUE(guard.has_value());
  // The till must know the approval, with the same approved_at as the argument. Otherwise a
  // refusal could come from an unknown uuid instead of from its age.
  till.approvals.value[a.approval_uuid] = till::OpenApproval{a, a.approved_at};
  return json::to_value(a);
}

// The code of a refusal in the command error form, or the answer itself when it is none.
std::string code_of(const std::string& answer) {
  // An argument fault is an error holding a string, not an object, so it too comes back whole. "ok
  // null" is returned as it stands, which lets one table column hold either an answer or a code.
  if (!answer.starts_with("error {")) return answer;
  // Six characters, "error ", are cut off, which leaves the text starting at the brace. An object
  // without a code gives an empty string.
  return Json::parse(answer.substr(6)).value("code", "");
}

// An enrolled till of branch "branch-1" behind the command plugin, with the records these commands weigh.
class AdminTill {
 public:
  // The branch row has to exist before quick_sign_in_member runs, because that helper only updates
  // the row and would otherwise change nothing.
  AdminTill() {
    rig.exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) "
             "VALUES ('branch-1', 'Westlands', 0, 1, 1)");
  }

  Json approval(const std::string& uuid, Permission permission) {
    return json::to_value(testing_support::open_approval(rig.till(), uuid, permission));
  }
  // Takes the argument form that approval() returned and looks up its uuid among the till's open
  // approvals, so a test can tell an approval that was merely checked from one that was used up.
  bool open(const Json& approval) {
    return testing_support::approval_is_open(rig.till(), approval["approval_uuid"].get<std::string>());
  }
  // A session of "staff-1" holding the permissions.
  Json session(std::set<std::string> permissions = {}) {
    // Each call starts another live session under a new uuid, always for staff-1. With the default
    // empty set the session holds no permission, so a command must be given an approval to get
    // past a permission check.
    return json::to_value(testing_support::live_session(rig.till(), ids::new_uuid(), "staff-1", "Amina", "cashier",
                                                        std::move(permissions)));
  }

  // Unsynced records: `ready` in the outbox and `deferred` waiting for what they depend on.
  void queue(int ready, int deferred = 0) {
    auto conn = rig.connection();
    for (int i = 0; i < ready + deferred; ++i) {
      const auto m = testing_support::test_mutation("device.audit", ids::new_uuid(), Json::object(), std::nullopt,
                                                    1'700'000'000'000);
      // The first `ready` records are enqueued as ready and the rest as deferred: queue(1, 1)
      // passes true for i = 0 and false for i = 1. A failed ASSERT leaves only this helper, not
      // the test that called it.
      ASSERT_TRUE(repo::outbox::enqueue(conn, m, i < ready).has_value());
    }
  }
  // Parked sales are counted apart from the outbox records, so a test can have something to lose
  // with an empty outbox. Numbering starts at parked-0 in each call.
  void park(int sales) {
    for (int i = 0; i < sales; ++i)
      rig.exec("INSERT INTO parked_sales (uuid, label, cart, staff_uuid, catalogue_seq, created_at) VALUES ('parked-" +
               std::to_string(i) + "', 'Table', '{}', 'staff-1', 0, 1)");
  }
  void open_shift() {
    auto conn = rig.connection();
    ASSERT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value());
  }

  // Sign-in by PIN alone on this branch, and a member whose PIN it finds.
  void quick_sign_in_member(const std::string& uuid, const std::string& name, const std::string& pin) {
    // The branch key and the digest stored below must come from the same kLookupKey. With
    // different keys the digest of a typed PIN would not match the member's row, and sign-in by
    // PIN alone would not find its owner.
    rig.exec(std::string("UPDATE branches SET pos_quick_sign_in = 1, pin_lookup_key = '") + kLookupKey + "'");
    auto row = testing_support::staff_row(uuid, name, pin);
    row.pin_lookup = auth::pin_lookup_digest(kLookupKey, pin);
    row.pin_length = static_cast<std::int64_t>(pin.size());
    auto conn = rig.connection();
    testing_support::store_staff(conn, row);
  }

  // `sql` is whatever follows FROM, so it may carry a WHERE clause. The count comes back as text,
  // which is why tests compare it with "1" and not 1.
  std::string count(const std::string& sql) { return rig.row("SELECT count(*) FROM " + sql); }

  // Public, because the tests call the commands through it directly. It is built before the
  // constructor body runs, so the branch can be inserted there.
  CommandRig rig;
};

// Gives a test one till for its whole length. The table tests that sign the till out use plain
// TEST and build an AdminTill per case instead, since a signed-out till cannot serve the next
// case.
class TillAdmin : public ::testing::Test, public AdminTill {};

TEST_F(TillAdmin, SignInWithPinFindsTheOwnerOfThePinAndKeepsTheSession) {
  quick_sign_in_member("staff-7", "Wanjiru", "482613");
  const Json session = rig.ok("sign_in_with_pin", {{"pin", "482613"}});
  EXPECT_EQ(session["staff_uuid"], "staff-7");
  EXPECT_EQ(session["staff_name"], "Wanjiru");
  {
    // The inner block releases the sessions lock before the next command runs, as a command that
    // needs the same mutex would otherwise meet it held by this test.
    auto guard = rig.till().sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(rig.till().sessions.value.contains(session["session_uuid"].get<std::string>()));
  }
  // Attempts by PIN alone are booked under the shared name quick-pin:till, not under the member
  // found, so the lock they lead to belongs to the till.
  EXPECT_EQ(count("pin_attempts WHERE staff_uuid = 'quick-pin:till' AND succeeded = 1"), "1");
  // This PIN has the right length and differs from the stored one only in its last digit, so the
  // refusal rests on the PIN itself.
  EXPECT_EQ(rig.error("sign_in_with_pin", {{"pin", "482614"}})["code"], "wrong_pin");
}

TEST_F(TillAdmin, UnlockQuickSignInLiftsTheTillLockAndUsesTheApprovalUp) {
  quick_sign_in_member("staff-7", "Wanjiru", "482613");
  // Five wrong PINs are enough to lock. The next call sends the correct PIN and still gets
  // pin_locked, which shows that the lock is weighed before the PIN.
  for (int i = 0; i < 5; ++i) rig.error("sign_in_with_pin", {{"pin", "111111"}});
  const std::string locked = rig.error("sign_in_with_pin", {{"pin", "482613"}})["code"];
  EXPECT_EQ(locked, "pin_locked");

  // An approval for another permission is refused and stays open, so a mistaken choice does not
  // cost the manager's approval.
  const Json devices = approval("approval-devices", Permission::PosDevicesManage);
  EXPECT_EQ(rig.error("unlock_quick_sign_in", {{"approval", devices}})["code"], "approval_invalid");
  EXPECT_TRUE(open(devices));

  const Json pins = approval("approval-pins", Permission::StaffPinsManage);
  EXPECT_EQ(rig.call("unlock_quick_sign_in", {{"approval", pins}}), "ok null");
  EXPECT_FALSE(open(pins));
  EXPECT_EQ(rig.row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'approval-pins'"), "quick-pin:till");
  // The lock belongs to no single member, so the audit row has a null staff_uuid and names only
  // the approving manager. The rig joins the columns with a bar and writes a null as NULL.
  EXPECT_EQ(rig.row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log WHERE action = 'quick_pin_unlocked'"),
            "NULL|manager-1");
  // The right PIN works again at once, although the five failures were made only moments before.
  EXPECT_EQ(rig.ok("sign_in_with_pin", {{"pin", "482613"}})["staff_uuid"], "staff-7");

  // The approval was used up by the unlock above, so sending it a second time is refused.
  EXPECT_EQ(rig.error("unlock_quick_sign_in", {{"approval", pins}})["code"], "approval_invalid");
}

TEST_F(TillAdmin, UnlockStaffLiftsTheMembersLockOnAnApprovalOfThePinsPermissionOnce) {
  auto member = testing_support::staff_row("staff-2", "Baraka", "2468");
  {
    // The connection is closed at the end of this block, before the commands run.
    auto conn = rig.connection();
    testing_support::store_staff(conn, member);
  }
  const std::int64_t now = time_util::now_ms();
  // Ten failures are written straight to the table, one second apart and all in the past: from now
  // - 1000 for i = 0 to now - 10000 for i = 9. This is enough for the lock that only a manager can
  // lift.
  for (int i = 0; i < 10; ++i)
    rig.exec("INSERT INTO pin_attempts (staff_uuid, attempted_at, succeeded) VALUES ('staff-2', " +
             std::to_string(now - 1000 * (i + 1)) + ", 0)");
  // Reads the lock as the sign-in list shows it, so the test covers what a cashier would see and
  // not just the stored rows.
  auto locked_until_manager = [&] {
    const std::string answer = rig.call("staff_for_sign_in");
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    const Json list = Json::parse(answer.substr(3));
    for (const Json& staff : list)
      if (staff["staff_uuid"] == "staff-2") return staff["locked_until_manager"].get<bool>();
    // The recorded failure matters because the false that follows would otherwise satisfy the
    // final check that the lock is gone, even if the member had dropped out of the list.
    ADD_FAILURE() << "staff-2 not listed";
    return false;
  };
  ASSERT_TRUE(locked_until_manager());

  struct Case {
    const char* name;
    Json approval;
    const char* answer;  // "ok null", or the code
  };
  // One approval is shared by the last two cases. The third uses it up and the fourth sends it
  // again, so the order of the table must be kept.
  const Json pins = approval("approval-pins", Permission::StaffPinsManage);
  const std::vector<Case> cases = {
      {"for another permission", approval("approval-devices", Permission::PosDevicesManage), "approval_invalid"},
      {"older than five minutes", approval_of_age(rig.till(), "approval-old", Permission::StaffPinsManage, 300'001),
       "approval_invalid"},
      {"for the pins", pins, "ok null"},
      {"used before", pins, "approval_invalid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code_of(rig.call("unlock_staff", {{"staffUuid", "staff-2"}, {"approval", c.approval}})), c.answer)
        << c.name;
  EXPECT_FALSE(locked_until_manager());
  // Four calls leave one unlock row, so the refused ones wrote none.
  EXPECT_EQ(count("pin_unlocks WHERE staff_uuid = 'staff-2'"), "1");
  EXPECT_EQ(rig.row("SELECT used_for FROM used_approvals"), "staff-2");
  // Lifting the lock leaves the PIN unchanged: the member signs in with the same 2468 as before.
  EXPECT_EQ(rig.ok("sign_in", {{"staffUuid", "staff-2"}, {"pin", "2468"}})["staff_uuid"], "staff-2");
}

// Sign-out refusals: each leaves the device, its data and the approval as they were.
TEST(TillSignOutCommand, RefusesWhatWouldLoseDataUnconfirmedOrAnOpenShift) {
  // `ready`, `deferred` and `parked` set what would be lost, and a `typed` of nullopt leaves the
  // confirmation out of the call altogether.
  struct Case {
    const char* name;
    int ready, deferred, parked;
    bool shift_open;
    std::optional<std::string> typed;
    const char* code;
    Json detail;  // the fields besides "error" that the refusal carries
  };
  // The count in a refusal takes in ready and deferred records, so 1 and 1 give 2. The phrase is
  // case-sensitive and must name suspended sales when there are any. In the last case the phrase
  // is right for two records, so the open shift alone causes the refusal.
  const std::vector<Case> cases = {
      {"two records, nothing typed", 1, 1, 0, false, std::nullopt, "unsynced_records", {{"count", 2}, {"parked", 0}}},
      {"two records, lower case", 2, 0, 0, false, "delete 2 records", "confirmation_mismatch",
       {{"expected", "DELETE 2 RECORDS"}}},
      {"three records and a parked sale, records named alone", 3, 0, 1, false, "DELETE 3 RECORDS",
       "confirmation_mismatch", {{"expected", "DELETE 3 RECORDS AND 1 SUSPENDED SALE"}}},
      {"one parked sale, nothing typed", 0, 0, 1, false, std::nullopt, "unsynced_records",
       {{"count", 0}, {"parked", 1}}},
      {"an open shift", 2, 0, 0, true, "DELETE 2 RECORDS", "shift_is_open", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdminTill f;  // a fresh till per case
    f.queue(c.ready, c.deferred);
    f.park(c.parked);
    if (c.shift_open) f.open_shift();
    const Json devices = f.approval("approval-devices", Permission::PosDevicesManage);
    // The session holds no permission, so the approval is what carries the call past the
    // permission check to the refusal under test.
    Json args = {{"session", f.session()}, {"approval", devices}};
    if (c.typed) args["typedConfirmation"] = *c.typed;
    const Json refusal = f.rig.error("sign_out_of_till", args);
    EXPECT_EQ(refusal["code"], c.code);
    // The code is added as "error" and the whole object is compared, so an extra or missing field
    // fails. For the open shift the expected detail is just the error.
    Json detail = c.detail;
    detail["error"] = c.code;
    EXPECT_EQ(refusal["detail"], detail);
    EXPECT_TRUE(f.open(devices));
    EXPECT_EQ(f.rig.ok("state")["enrolled"], true);
    // No event may go out on a refusal, since the wipe event would tell the listener that the till
    // had been cleared.
    EXPECT_TRUE(f.rig.sent().empty());
  }
}

TEST(TillSignOutCommand, SignsOutWithTheTrimmedPhraseAndLeavesNoDevice) {
  // `lost` is the number the wipe event must report, and `session_holds_permission` chooses
  // whether the session or an approval gives the right to sign out.
  struct Case {
    const char* name;
    int ready, parked;
    bool session_holds_permission;
    Json typed;  // null: left out
    int lost;
  };
  // Only outbox records count as lost: three records and one parked sale give 3, although the
  // phrase must name the sale as well. With nothing to lose the typed text is not compared, so
  // "anything" passes.
  const std::vector<Case> cases = {
      {"two records, the phrase with blanks around it", 2, 0, false, " DELETE 2 RECORDS\n", 2},
      {"three records and a parked sale", 3, 1, false, "DELETE 3 RECORDS AND 1 SUSPENDED SALE", 3},
      {"nothing to lose, any text", 0, 0, true, "anything", 0},
      {"nothing to lose, nothing typed", 0, 0, true, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdminTill f;
    f.queue(c.ready);
    f.park(c.parked);
    // Either the session's own permission or an approval is enough, and each case supplies just
    // one of them. Both branches spell out the set type because a conditional expression cannot
    // take bare braces.
    Json args = {{"session", f.session(c.session_holds_permission ? std::set<std::string>{kDevicesManage}
                                                                   : std::set<std::string>{})}};
    if (!c.session_holds_permission) args["approval"] = f.approval("approval-devices", Permission::PosDevicesManage);
    if (!c.typed.is_null()) args["typedConfirmation"] = c.typed;
    EXPECT_EQ(f.rig.call("sign_out_of_till", args), "ok null");
    // Comparing the whole vector proves that exactly one event was sent. For two lost records its
    // text ends in "unsynced_entries_lost":2 and a closing brace.
    EXPECT_EQ(f.rig.sent(), std::vector<std::string>{R"(vorlek://till-event {"event":"wipe_completed",)"
                                                     R"("unsynced_entries_lost":)" +
                                                     std::to_string(c.lost) + "}"});
    // The state command still answers after the wipe, which is how a signed-out till is told from
    // a broken one.
    const Json state = f.rig.ok("state");
    EXPECT_EQ(state["enrolled"], false);
    EXPECT_EQ(state["database"], "not_open");
    EXPECT_FALSE(std::filesystem::exists(f.rig.device_dir));
  }
}

TEST_F(TillAdmin, SignOutChecksTheApprovalWithoutUsingItUp) {
  queue(2);
  const Json devices = approval("approval-devices", Permission::PosDevicesManage);
  const Json cashier = session();
  // With no approval at all the code is permission_required. An approval that does not fit, in the
  // next call, gives approval_invalid instead.
  EXPECT_EQ(rig.error("sign_out_of_till", {{"session", cashier}})["code"], "permission_required");
  EXPECT_EQ(rig.error("sign_out_of_till",
                      {{"session", cashier},
                       {"approval", approval("approval-pins", Permission::StaffPinsManage)},
                       {"typedConfirmation", "DELETE 2 RECORDS"}})["code"],
            "approval_invalid");
  // Both phrases are well formed, but this one names one record while two wait, so the number has
  // to match too.
  EXPECT_EQ(rig.error("sign_out_of_till",
                      {{"session", cashier}, {"approval", devices}, {"typedConfirmation", "DELETE 1 RECORD"}})["code"],
            "confirmation_mismatch");
  // The approval has now been through a mismatch and is still open, which lets the user correct
  // the phrase and sign out with the same approval below.
  EXPECT_TRUE(open(devices));
  EXPECT_EQ(rig.call("sign_out_of_till",
                     {{"session", cashier}, {"approval", devices}, {"typedConfirmation", "DELETE 2 RECORDS"}}),
            "ok null");
}

TEST_F(TillAdmin, PreferencesNeedNothingBeforeSetupAndTheRightAfterIt) {
  // setup_completed is sent as true on purpose, to show that a save cannot finish the setup; only
  // the complete_setup call further down does.
  const Json dark = preferences({{"theme", "dark"}, {"setup_completed", true}});
  // Before setup anyone may save; a completed setup sent along is not stored.
  EXPECT_EQ(rig.call("save_local_preferences", {{"preferences", dark}}),
            R"(ok {"theme":"dark","text_size":100,"scanner_suffix":"enter","scanner_max_gap_ms":30,)"
            R"("scanner_min_length":6,"inactivity_minutes":10,"full_screen":true,"update_channel":"stable",)"
            R"("setup_completed":false})");

  EXPECT_EQ(rig.ok("complete_setup")["setup_completed"], true);
  const auto stamp = rig.setting("setup.completed_at");
  ASSERT_TRUE(stamp.has_value());
  // A second completion must keep the first time, so the stamp is read before and compared after.
  rig.ok("complete_setup");
  EXPECT_EQ(rig.setting("setup.completed_at"), stamp);

  // Used by two cases in a row and checked again at the end: saving preferences weighs an approval
  // but does not use it up, unlike the unlocks.
  const Json current = approval("approval-devices", Permission::PosDevicesManage);
  struct Case {
    const char* name;
    Json args;
    const char* code;  // nullptr: saved
  };
  // Without any approval a missing right gives manager_required, while an approval that is too old
  // or for another permission gives approval_invalid. The last case changes only the channel, so
  // its text size goes back to 100: a save replaces the whole set.
  const std::vector<Case> cases = {
      {"nobody", {{"preferences", preferences({{"text_size", 125}})}}, "manager_required"},
      {"a session without the right", {{"preferences", preferences({{"text_size", 125}})}, {"session", session()}},
       "manager_required"},
      {"an approval older than five minutes",
       {{"preferences", preferences({{"text_size", 125}})},
        {"approval", approval_of_age(rig.till(), "approval-old", Permission::PosDevicesManage, 300'001)}},
       "approval_invalid"},
      {"an approval of another permission",
       {{"preferences", preferences({{"text_size", 125}})},
        {"approval", approval("approval-pins", Permission::StaffPinsManage)}},
       "approval_invalid"},
      {"a current approval", {{"preferences", preferences({{"text_size", 125}})}, {"approval", current}}, nullptr},
      {"the same approval again", {{"preferences", preferences({{"text_size", 150}})}, {"approval", current}}, nullptr},
      {"a session with the right",
       {{"preferences", preferences({{"update_channel", "pilot"}})}, {"session", session({kDevicesManage})}},
       nullptr},
  };
  for (const Case& c : cases) {
    const Json before = rig.ok("local_preferences");
    if (c.code) {
      EXPECT_EQ(rig.error("save_local_preferences", c.args)["code"], c.code) << c.name;
      EXPECT_EQ(rig.ok("local_preferences"), before) << c.name;
    } else {
      // The arguments carry setup_completed as false, yet the answer must say true, because the
      // flag follows the completed setup and not what is sent.
      Json expected = c.args["preferences"];
      expected["setup_completed"] = true;
      EXPECT_EQ(rig.ok("save_local_preferences", c.args), expected) << c.name;
    }
  }
  EXPECT_TRUE(open(current));
}

TEST_F(TillAdmin, PreferencesOutOfRangeAreRefusedNamingTheirSettingAndTheBoundsAreStored) {
  struct Case {
    Json changes;
    const char* key;  // nullptr: stored as given
  };
  // The values on either side of each limit are tried: a gap of 4 is refused and 5 stored, 200
  // stored and 201 refused. Lengths run from 3 to 64 and minutes from 1 to 240. Words are
  // case-sensitive. With two faults, theme and text size, the refusal names the theme.
  const std::vector<Case> cases = {
      {{{"theme", "Dark"}}, "display.theme"},
      {{{"theme", "Dark"}, {"text_size", 110}}, "display.theme"},
      {{{"text_size", 110}}, "display.text_size"},
      {{{"text_size", -1}}, "display.text_size"},
      {{{"scanner_suffix", "Enter"}}, "scanner.suffix"},
      {{{"scanner_max_gap_ms", 4}}, "scanner.max_gap_ms"},
      {{{"scanner_max_gap_ms", 201}}, "scanner.max_gap_ms"},
      {{{"scanner_min_length", 2}}, "scanner.min_length"},
      {{{"scanner_min_length", 65}}, "scanner.min_length"},
      {{{"inactivity_minutes", 0}}, "session.inactivity_minutes"},
      {{{"inactivity_minutes", 241}}, "session.inactivity_minutes"},
      {{{"update_channel", "beta"}}, "update.channel"},
      {{{"scanner_max_gap_ms", 5}, {"scanner_min_length", 3}, {"inactivity_minutes", 1}}, nullptr},
      {{{"scanner_max_gap_ms", 200}, {"scanner_min_length", 64}, {"inactivity_minutes", 240}}, nullptr},
      {{{"theme", "dark"}, {"text_size", 150}, {"scanner_suffix", "tab"}, {"full_screen", false}}, nullptr},
  };
  for (const Case& c : cases) {
    const Json given = preferences(c.changes);
    const Json before = rig.ok("local_preferences");
    if (c.key) {
      const Json refusal = rig.error("save_local_preferences", {{"preferences", given}});
      EXPECT_EQ(refusal["code"], "preference_invalid") << c.changes.dump();
      EXPECT_EQ(refusal["detail"], (Json{{"error", "preference_invalid"}, {"key", c.key}})) << c.changes.dump();
      // A refusal must leave the earlier settings whole, including the valid members that were
      // sent beside the faulty one.
      EXPECT_EQ(rig.ok("local_preferences"), before) << c.changes.dump();
    } else {
      EXPECT_EQ(rig.ok("save_local_preferences", {{"preferences", given}}), given) << c.changes.dump();
      EXPECT_EQ(rig.ok("local_preferences"), given) << c.changes.dump();
    }
  }
  // This reads what the last case stored, full_screen false, so a new case placed after it must
  // keep that value or this check fails.
  EXPECT_EQ(rig.setting("kiosk.full_screen"), "0");
}

TEST_F(TillAdmin, PreferencesOfTheWrongShapeAreArgumentFaults) {
  Json without_channel = preferences();
  without_channel.erase("update_channel");
  const std::string prefix = "invalid args `preferences` for command `save_local_preferences`: ";
  // The four shapes are a fraction where an integer belongs, a missing member, a string where a
  // boolean belongs, and a bare string in place of the object.
  for (const Json& given :
       {preferences({{"text_size", 100.5}}), without_channel, preferences({{"full_screen", "0"}}), Json("light")}) {
    const Json refusal = rig.error("save_local_preferences", {{"preferences", given}});
    // A fault in the arguments is a plain string, whereas a refused value such as a text size of
    // 110 is an object with a code. The ASSERT stops the test before get would throw on an object.
    ASSERT_TRUE(refusal.is_string()) << given.dump() << ": " << refusal.dump();
    EXPECT_TRUE(refusal.get<std::string>().starts_with(prefix)) << refusal.dump();
  }
  EXPECT_EQ(count("local_settings WHERE key = 'display.text_size'"), "0");

  // Members of other names are ignored, and the nine values may come as an array in member order.
  EXPECT_EQ(rig.ok("save_local_preferences", {{"preferences", preferences({{"colour", "blue"}})}}), preferences());
  // The values carry no names, so their order is the contract: it is the order in which
  // preferences() lists its members, with setup_completed last.
  const Json as_array = {"dark", 125, "tab", 40, 8, 15, false, "pilot", false};
  EXPECT_EQ(rig.ok("save_local_preferences", {{"preferences", as_array}}),
            preferences({{"theme", "dark"},
                         {"text_size", 125},
                         {"scanner_suffix", "tab"},
                         {"scanner_max_gap_ms", 40},
                         {"scanner_min_length", 8},
                         {"inactivity_minutes", 15},
                         {"full_screen", false},
                         {"update_channel", "pilot"}}));
}

TEST_F(TillAdmin, NeitherThePinNorTheSessionNorTheApprovalIsLogged) {
  quick_sign_in_member("staff-7", "Wanjiru", "735921");
  // Capture starts before the first sign-in, so it covers every command this test runs.
  testing_support::LogCapture log;
  const Json signed_in = rig.ok("sign_in_with_pin", {{"pin", "735921"}});
  // The random part makes each approval id unique, so finding it in the log can only mean that
  // this very value was written. A plain "approval-pins" could match ordinary text.
  const Json pins = approval("approval-pins-" + ids::new_uuid(), Permission::StaffPinsManage);
  const Json more_pins = approval("approval-pins-" + ids::new_uuid(), Permission::StaffPinsManage);
  const Json devices = approval("approval-devices-" + ids::new_uuid(), Permission::PosDevicesManage);
  const Json manager = session({kDevicesManage});
  rig.ok("unlock_staff", {{"staffUuid", "staff-7"}, {"approval", pins}});
  rig.ok("unlock_quick_sign_in", {{"approval", more_pins}});
  // Setup is not completed here, so neither the session nor the approval is needed to save. They
  // are sent so that this command too handles the values that must stay out of the log.
  rig.ok("save_local_preferences", {{"preferences", preferences()}, {"session", manager}, {"approval", devices}});
  // The audits of the unlocks wait in the outbox: the refusal names the phrase that signs out.
  const Json mismatch =
      rig.error("sign_out_of_till", {{"session", manager}, {"approval", devices}, {"typedConfirmation", "DELETE"}});
  // The phrase is taken from the refusal because its number depends on how many audit records the
  // steps above left behind.
  rig.ok("sign_out_of_till",
         {{"session", manager}, {"approval", devices}, {"typedConfirmation", mismatch["detail"]["expected"]}});
  const std::string text = log.text();
  // Proves that the capture works. With an empty log the searches below would all pass without
  // showing anything.
  EXPECT_NE(text.find("till signed out"), std::string::npos) << text;
  for (const Json& secret : {Json("735921"), signed_in["session_uuid"], manager["session_uuid"],
                             pins["approval_uuid"], more_pins["approval_uuid"], devices["approval_uuid"]})
    EXPECT_EQ(text.find(secret.get<std::string>()), std::string::npos) << secret << " in: " << text;
}

TEST(TillAdminCommandsOnAFailedStart, AnswerTheStartErrorButArgumentFaultsFirst) {
  CommandRig rig(CommandRigOptions{.failed_start = true});
  // Any command's start error would serve; this one is kept as the reference. It is an object,
  // which sets it apart from the argument faults, since those are strings.
  const Json start_error = rig.error("sync_now");
  ASSERT_TRUE(start_error.is_object());
  // No such session is live on this till. It only has to be readable, because the start error
  // answers before its content could matter.
  const Json session = {{"session_uuid", "s-1"}, {"staff_uuid", "st-1"}, {"staff_name", "Amina"},
                        {"role", "cashier"},     {"permissions", Json::array()},
                        {"started_at", 1},       {"signed_in_offline", true}};
  const Json approval = {{"approval_uuid", "a-1"}, {"manager_staff_uuid", "st-9"}, {"manager_name", "Otieno"},
                         {"permission", "tenant.staff.pins.manage"}, {"approved_at", 1}};
  // A single missing member makes the whole approval unreadable, and the fault then names the
  // argument "approval", not the member.
  Json without_permission = approval;
  without_permission.erase("permission");

  struct Case {
    const char* command;
    Json args;
    const char* faulty;  // nullptr: the arguments read, and the start error answers
  };
  // An approval of null is read as left out where it is optional, as in sign_out_of_till, but is a
  // fault in unlock_staff, which requires one. Optional arguments are still read when present, so
  // a malformed one is reported too.
  const std::vector<Case> cases = {
      {"unlock_staff", {{"staffUuid", "st-2"}, {"approval", approval}}, nullptr},
      {"unlock_staff", {{"approval", approval}}, "staffUuid"},
      {"unlock_staff", {{"staffUuid", 2}, {"approval", approval}}, "staffUuid"},
      {"unlock_staff", {{"staffUuid", "st-2"}, {"approval", without_permission}}, "approval"},
      {"unlock_staff", {{"staffUuid", "st-2"}, {"approval", nullptr}}, "approval"},
      {"unlock_quick_sign_in", {{"approval", approval}}, nullptr},
      {"unlock_quick_sign_in", Json::object(), "approval"},
      {"unlock_quick_sign_in", {{"approval", "a-1"}}, "approval"},
      {"sign_out_of_till", {{"session", session}}, nullptr},
      {"sign_out_of_till", {{"session", session}, {"approval", nullptr}, {"typedConfirmation", nullptr}}, nullptr},
      {"sign_out_of_till", {{"session", session}, {"approval", approval}, {"typedConfirmation", "DELETE"}}, nullptr},
      {"sign_out_of_till", {{"approval", approval}}, "session"},
      {"sign_out_of_till", {{"session", session}, {"approval", without_permission}}, "approval"},
      {"sign_out_of_till", {{"session", session}, {"typedConfirmation", 2}}, "typedConfirmation"},
      {"save_local_preferences", {{"preferences", preferences()}}, nullptr},
      {"save_local_preferences",
       {{"preferences", preferences()}, {"session", session}, {"approval", approval}}, nullptr},
      {"save_local_preferences", {{"session", session}}, "preferences"},
      {"save_local_preferences", {{"preferences", preferences({{"text_size", 100.5}})}}, "preferences"},
      {"save_local_preferences", {{"preferences", preferences()}, {"session", "s-1"}}, "session"},
      {"save_local_preferences", {{"preferences", preferences()}, {"approval", without_permission}}, "approval"},
  };
  for (const Case& c : cases) {
    const Json answer = rig.error(c.command, c.args);
    // A null `faulty` means that the arguments were readable, so the answer must equal the
    // reference error exactly.
    if (!c.faulty) {
      EXPECT_EQ(answer, start_error) << c.command << " " << c.args.dump();
      continue;
    }
    ASSERT_TRUE(answer.is_string()) << c.command << " " << c.args.dump() << ": " << answer.dump();
    const std::string prefix =
        std::string("invalid args `") + c.faulty + "` for command `" + c.command + "`: ";
    EXPECT_TRUE(answer.get<std::string>().starts_with(prefix)) << answer;
  }
  // The table checks only the start of each fault; here the full text for a missing key is pinned
  // once.
  EXPECT_EQ(rig.error("unlock_quick_sign_in", Json::object()),
            "invalid args `approval` for command `unlock_quick_sign_in`: command unlock_quick_sign_in missing required "
            "key approval");
}

}  // namespace

}  // namespace till_admin_commands_test
