// The sign-in, manager-approval and sync commands through the dispatch, on an enrolled till.
#include <gtest/gtest.h>

#include <map>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/outbox.hpp"
#include "records/ids.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_mutation.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace sign_in_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;
using testing_support::FakeResponse;
using testing_support::keys_of;
using Keys = std::vector<std::string>;

// An answer that succeeded, parsed with its keys in the order written.
nlohmann::ordered_json in_order(const std::string& answer) {
  // The expectation notes a failure without ending the test, so the return checks the prefix again
  // and gives a null value instead of parsing text that is not JSON. "ok " is three characters,
  // and substr(3) is the JSON after it. ordered_json is needed here because plain nlohmann::json
  // sorts its keys and would hide a wrong order.
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  return answer.starts_with("ok ") ? nlohmann::ordered_json::parse(answer.substr(3)) : nlohmann::ordered_json();
}

// Compared as a whole vector, so a session field that moves fails the test just as a missing or
// extra one does.
const Keys kSessionKeys = {"session_uuid", "staff_uuid", "staff_name", "role",
                           "permissions",  "started_at", "signed_in_offline"};

// GoogleTest builds a new fixture object for each test, so sessions, attempts and staff do not
// carry over from one test to the next. SetUp stores a branch but no staff; a test that needs
// someone to sign in adds them first. Tests use rig.call where the exact text or key order counts,
// and rig.ok or rig.error where the parsed value is enough.
class SignInCommands : public ::testing::Test {
 protected:
  // Quick sign-in is not mentioned in this row, so the column keeps its default. The test that
  // expects quick_sign_in_off relies on that, and the quick sign-in switch test updates this row.
  void SetUp() override {
    rig.exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) "
             "VALUES ('branch-1', 'Westlands', 0, 1, 1)");
  }

  // A PIN of nullopt stores a member who has none. Permissions and role are set on the row before
  // store_staff writes it; changed afterwards, they would not reach the database.
  void add_staff(const std::string& uuid, const std::string& name, const std::optional<std::string>& pin,
                 const std::vector<std::string>& permissions = {}, const std::string& role = "cashier") {
    testing_support::StaffRow row = testing_support::staff_row(uuid, name, pin);
    row.permissions = permissions;
    row.role = role;
    auto conn = rig.connection();
    testing_support::store_staff(conn, row);
  }

  // The count comes back as text, so tests compare it with "3" and not 3. The table name is joined
  // into the SQL as it stands, and callers pass fixed names.
  std::string count(const std::string& table) { return rig.row("SELECT count(*) FROM " + table); }

  // Looks in the till's own session map instead of asking a command, so sign_in and sign_out are
  // checked by their effect and not by their answers. The guard is tested before the map is read
  // and held until the return; a lock that was not taken reads as not signed in.
  bool signed_in(const std::string& session_uuid) {
    auto guard = rig.till().sessions.mutex.lock();
    return guard && rig.till().sessions.value.contains(session_uuid);
  }

  CommandRig rig;
};

TEST_F(SignInCommands, SignInAnswersTheSessionInFieldOrderAndSignOutEndsIt) {
  add_staff("staff-1", "Amina", "1234", {"tenant.pos.shifts.manage", "tenant.points.void"});
  const auto session = in_order(rig.call("sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}}));
  EXPECT_EQ(keys_of(session), kSessionKeys);
  EXPECT_EQ(session["staff_name"], "Amina");
  // The permissions were stored with the shifts one first and come back with "tenant.points.void"
  // first, since "poi" sorts before "pos". The list's order therefore does not follow the stored
  // order.
  EXPECT_EQ(session["permissions"].dump(), R"(["tenant.points.void","tenant.pos.shifts.manage"])");
  EXPECT_EQ(session["signed_in_offline"], true);
  // Copied out so the same key can be looked up before and after the sign-out.
  const std::string uuid = session["session_uuid"];
  EXPECT_TRUE(signed_in(uuid));

  // sign_out takes the whole session object as sign_in gave it, not just its uuid.
  EXPECT_EQ(rig.call("sign_out", {{"session", session}}), "ok null");
  EXPECT_FALSE(signed_in(uuid));
  // Signing out again is no fault.
  EXPECT_EQ(rig.call("sign_out", {{"session", session}}), "ok null");
}

// Sessions are keyed by their own uuid and not by the staff member, so a second sign-in must
// neither replace the first nor return it.
TEST_F(SignInCommands, TwoSignInsOfOneMemberStayLiveSideBySide) {
  add_staff("staff-1", "Amina", "1234");
  const Json first = rig.ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}});
  const Json second = rig.ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}});
  EXPECT_NE(first["session_uuid"], second["session_uuid"]);
  EXPECT_TRUE(signed_in(first["session_uuid"]));
  EXPECT_TRUE(signed_in(second["session_uuid"]));
}

TEST_F(SignInCommands, WrongPinsCountDownTheAttemptsLeftInTheErrorForm) {
  add_staff("staff-1", "Amina", "1234");
  // The first wrong PIN leaves 4, so these figures imply a limit of five. Three passes stay short
  // of it, and each refusal is still wrong_pin.
  for (const int left : {4, 3, 2}) {
    const Json refused = rig.error("sign_in", {{"staffUuid", "staff-1"}, {"pin", "9999"}});
    EXPECT_EQ(refused["code"], "wrong_pin");
    // The detail is compared as text with its keys in alphabetical order, the way Json dumps them.
    // The first pass expects {"attempts_left":4,"error":"wrong_pin"}.
    EXPECT_EQ(refused["detail"].dump(), R"({"attempts_left":)" + std::to_string(left) + R"(,"error":"wrong_pin"})");
    // Only the type is checked, so the wording of the message can change without breaking this
    // test.
    EXPECT_TRUE(refused["message"].is_string());
  }
  // One row for each wrong PIN: the recorded rows and the countdown must agree.
  EXPECT_EQ(count("pin_attempts"), "3");
}

TEST_F(SignInCommands, RefusalsBeforeAnyAttemptRecordNothing) {
  add_staff("staff-1", "Amina", "1234");
  struct Case {
    const char* staff_uuid;
    const char* pin;
    const char* code;
  };
  // Each case has one thing wrong. The empty uuid and "staff-9" come with a well-formed PIN, so
  // the staff member is at fault; staff-1 exists, so there the PIN is. "12a4" has the length of a
  // good PIN and fails for its letter alone.
  for (const Case& c : {Case{"", "1234", "unknown_staff"}, Case{"staff-1", "", "pin_format"},
                        Case{"staff-1", "12a4", "pin_format"}, Case{"staff-9", "1234", "unknown_staff"}}) {
    EXPECT_EQ(rig.error("sign_in", {{"staffUuid", c.staff_uuid}, {"pin", c.pin}})["code"], c.code)
        << c.staff_uuid << " / " << c.pin;
  }
  // A refusal that recorded an attempt would use up a member's allowance without a PIN ever having
  // been compared.
  EXPECT_EQ(count("pin_attempts"), "0");
}

TEST_F(SignInCommands, ArgumentFaultsAreRefusedBeforeTheCore) {
  add_staff("staff-1", "Amina", "1234");
  add_staff("mgr-1", "Otieno", "4321", {"tenant.pos.shifts.manage"}, "manager");
  // A real session is needed, so that the copy sent to sign_out below differs from a valid one by
  // a single missing field.
  Json live = rig.ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}});
  Json without_flag = live;
  without_flag.erase("signed_in_offline");
  // Counted after the successful sign-in, so anything that sign-in recorded is already in the
  // baseline.
  const std::string attempts_before = count("pin_attempts");

  // The prefix form serves the two refusals whose text goes on past the part this test fixes, such
  // as the list of known permissions.
  struct Case {
    const char* command;
    Json args;
    std::string answer;  // the whole refusal, or its start when `prefix`
    bool prefix = false;
  };
  // The cases cover a missing key, a value of the wrong type, null, and a permission name that is
  // not known. The unknown permission comes with the manager's right PIN, so the name alone can be
  // what is refused.
  const std::vector<Case> cases = {
      {"sign_in", {{"pin", "1234"}},
       "invalid args `staffUuid` for command `sign_in`: command sign_in missing required key staffUuid"},
      {"sign_in", {{"staffUuid", "staff-1"}},
       "invalid args `pin` for command `sign_in`: command sign_in missing required key pin"},
      {"sign_in", {{"staffUuid", "staff-1"}, {"pin", 1234}},
       "invalid args `pin` for command `sign_in`: invalid type: integer `1234`, expected a string"},
      {"sign_in", {{"staffUuid", "staff-1"}, {"pin", nullptr}},
       "invalid args `pin` for command `sign_in`: invalid type: null, expected a string"},
      {"verify_manager", {{"pin", "4321"}, {"permission", "tenant.pos.shifts"}},
       "invalid args `permission` for command `verify_manager`: unknown variant `tenant.pos.shifts`, expected one of",
       true},
      {"verify_manager", {{"permission", "tenant.pos.shifts.manage"}},
       "invalid args `pin` for command `verify_manager`: command verify_manager missing required key pin"},
      {"sign_out", {{"session", without_flag}}, "invalid args `session` for command `sign_out`: ", true},
      {"sign_out", Json::object(),
       "invalid args `session` for command `sign_out`: command sign_out missing required key session"},
  };
  for (const Case& c : cases) {
    const Json refusal = rig.error(c.command, c.args);
    // An argument fault is answered as a plain string, while a refusal from the command itself is
    // an object with a code. The assertion must come before the conversion below, which throws
    // when the value is not a string.
    ASSERT_TRUE(refusal.is_string()) << c.command << " " << c.args.dump() << ": " << refusal.dump();
    const std::string text = refusal;
    if (c.prefix)
      EXPECT_TRUE(text.starts_with(c.answer)) << text;
    else
      EXPECT_EQ(text, c.answer);
  }
  EXPECT_EQ(count("pin_attempts"), attempts_before);
  // The malformed sign_out carried this session's real uuid, so a command that acted before
  // reading its whole argument would have ended it.
  EXPECT_TRUE(signed_in(live["session_uuid"]));
}

TEST_F(SignInCommands, QuickSignInIsOnOnlyWithTheBranchSwitchAndItsKey) {
  struct Case {
    int switch_on;
    const char* key;  // nullptr: none stored
    const char* answer;
  };
  // The switch and the key are each tried alone and then together; only both together give true.
  for (const Case& c : {Case{0, "YnJhbmNoLWxvb2t1cC1rZXk=", "ok false"}, Case{1, nullptr, "ok false"},
                        Case{1, "YnJhbmNoLWxvb2t1cC1rZXk=", "ok true"}}) {
    // The UPDATE writes both columns each time, and a null key is bound as SQL NULL. Without that,
    // the second case would still find the key stored by the first and answer true.
    auto conn = rig.connection();
    ASSERT_TRUE(conn.execute("UPDATE branches SET pos_quick_sign_in = ?1, pin_lookup_key = ?2",
                             c.switch_on, c.key ? std::optional<std::string>(c.key) : std::nullopt)
                    .has_value());
    EXPECT_EQ(rig.call("quick_sign_in_on"), c.answer) << c.switch_on << " " << (c.key ? c.key : "no key");
  }
}

TEST_F(SignInCommands, StaffForSignInListsTheStaffWithTheirLockStateInFieldOrder) {
  add_staff("staff-1", "Wanjiru", "4826");
  add_staff("staff-2", "Otieno", std::nullopt, {}, "manager");
  const std::string answer = rig.call("staff_for_sign_in");
  // Parsing needs a successful answer that is an array, so anything else ends the test here with
  // the answer shown.
  ASSERT_TRUE(answer.starts_with("ok [")) << answer;
  const auto list = nlohmann::ordered_json::parse(answer.substr(3));
  ASSERT_EQ(list.size(), 2u);
  for (const auto& staff : list)
    EXPECT_EQ(testing_support::keys_of(staff),
              (std::vector<std::string>{"staff_uuid", "name", "role", "has_pin", "last_signed_in_at", "locked_until",
                                        "locked_until_manager"}));
  // Gathered into a map because this test does not fix the order of the list. staff-1 was stored
  // with a PIN and staff-2 with nullopt, which gives true and false.
  std::map<std::string, bool> has_pin;
  for (const auto& staff : list) has_pin[staff["staff_uuid"].get<std::string>()] = staff["has_pin"].get<bool>();
  EXPECT_EQ(has_pin, (std::map<std::string, bool>{{"staff-1", true}, {"staff-2", false}}));
}

TEST_F(SignInCommands, SignInWithPinRefusesABadPinOrAnOffBranchBeforeAnyAttempt) {
  const std::string attempts_before = count("pin_attempts");
  // "12345" is one digit short and "12345a" has six characters but a letter, so both fail on form.
  // "123456" passes that check and gets as far as the branch switch, which is off. No staff are
  // stored, so none of these answers depends on a match.
  const struct {
    const char* pin;
    const char* code;
  } cases[] = {{"12345", "pin_format"}, {"12345a", "pin_format"}, {"123456", "quick_sign_in_off"}};
  for (const auto& c : cases) EXPECT_EQ(rig.error("sign_in_with_pin", {{"pin", c.pin}})["code"], c.code) << c.pin;
  // A number is refused while the arguments are read, so the whole error is a string and has no
  // code.
  EXPECT_EQ(rig.error("sign_in_with_pin", {{"pin", 123456}}),
            "invalid args `pin` for command `sign_in_with_pin`: invalid type: integer `123456`, expected a string");
  EXPECT_EQ(count("pin_attempts"), attempts_before);
}

TEST_F(SignInCommands, VerifyManagerIssuesAnApprovalTheTillKeeps) {
  // The caller does not say who the manager is: verify_manager receives only a PIN and a
  // permission, and the answer must name the member they belong to.
  add_staff("mgr-1", "Otieno", "4321", {"tenant.pos.devices.manage"}, "manager");
  const auto approval =
      in_order(rig.call("verify_manager", {{"pin", "4321"}, {"permission", "tenant.pos.devices.manage"}}));
  EXPECT_EQ(keys_of(approval), (Keys{"approval_uuid", "manager_staff_uuid", "manager_name", "permission",
                                     "approved_at"}));
  EXPECT_EQ(approval["manager_staff_uuid"], "mgr-1");
  EXPECT_EQ(approval["permission"], "tenant.pos.devices.manage");
  // The approval must also be held open in the till, because a later command presents it again and
  // it is checked there.
  EXPECT_TRUE(testing_support::approval_is_open(rig.till(), approval["approval_uuid"].get<std::string>()));

  // "0000" is nobody's PIN here. The refusal names the permission asked for and no member of
  // staff.
  const Json refused = rig.error("verify_manager", {{"pin", "0000"}, {"permission", "tenant.pos.devices.manage"}});
  EXPECT_EQ(refused["code"], "approval_refused");
  EXPECT_EQ(refused["detail"].dump(), R"({"error":"approval_refused","permission":"tenant.pos.devices.manage"})");
}

TEST_F(SignInCommands, NeitherThePinNorTheSessionNorTheApprovalIsLogged) {
  // The PINs differ from each other and from the wrong one tried below, so a match in the log
  // shows which call wrote it.
  add_staff("staff-1", "Amina", "8642");
  add_staff("mgr-1", "Otieno", "7531", {"tenant.pos.devices.manage"}, "manager");
  // Capture starts after the staff are stored and before the first command, so the text covers the
  // commands under test.
  testing_support::LogCapture log;
  const Json session = rig.ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "8642"}});
  rig.error("sign_in", {{"staffUuid", "staff-1"}, {"pin", "2468"}});
  const Json approval = rig.ok("verify_manager", {{"pin", "7531"}, {"permission", "tenant.pos.devices.manage"}});
  rig.ok("sign_out", {{"session", session}});
  const std::string text = log.text();
  // A mistyped PIN counts as a secret too, since it is often close to the real one. The session
  // and approval uuids are searched for because commands accept those objects as proof.
  for (const std::string& secret :
       {std::string("8642"), std::string("2468"), std::string("7531"), session["session_uuid"].get<std::string>(),
        approval["approval_uuid"].get<std::string>()})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}

TEST_F(SignInCommands, SyncNowSendsAQueuedMutationAndAnswersThePassSummary) {
  const auto queued = testing_support::test_mutation("device.audit", ids::new_uuid(), Json::object(), std::nullopt,
                                                     1'700'000'000'000);
  {
    // The inner block ends this connection's life before sync_now runs. Passing true queues the
    // mutation as ready to send and not as deferred.
    auto conn = rig.connection();
    ASSERT_TRUE(repo::outbox::enqueue(conn, queued, true).has_value());
  }
  // The mutation's uuid is made at run time, so a fixed reply could not name it. The handler reads
  // the posted body and marks each mutation in it as applied under its own uuid.
  rig.office.on("POST", testing_support::kMutations, [](const testing_support::RecordedRequest& r) {
    Json results = Json::array();
    const Json body = Json::parse(r.body);
    for (const auto& m : body["mutations"])
      results.push_back({{"uuid", m["uuid"]}, {"status", "applied"}, {"duplicate", false}, {"warnings", Json::array()}});
    return FakeResponse::json(200, Json{{"results", results}}.dump());
  });
  // No changes and has_more false describe a change feed with nothing further to fetch.
  rig.office.on("GET", testing_support::kChanges,
                FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
  rig.office.on("POST", testing_support::kHeartbeat,
                FakeResponse::json(200, R"({"device":)" + testing_support::own_device_json() + "}"));
  rig.office.on("GET", testing_support::kOpenTabs, FakeResponse::json(200, R"({"data":[]})"));

  const auto summary = in_order(rig.call("sync_now"));
  EXPECT_EQ(keys_of(summary), (Keys{"push", "pull", "pending"}));
  EXPECT_EQ(keys_of(summary["push"]),
            (Keys{"sent", "applied", "duplicates", "rejected", "held", "retrying", "waiting"}));
  EXPECT_EQ(keys_of(summary["pull"]), (Keys{"pages", "changes", "catalogue_changed", "cursor"}));
  // One mutation was queued and the fake office applied it, so one is applied and none is left
  // pending.
  EXPECT_EQ(summary["push"]["applied"], 1);
  EXPECT_EQ(summary["pending"], 0);

  // Exactly one request with one mutation in it: the summary alone would not show a record that
  // was posted twice.
  const auto posted = rig.office.requests_to(testing_support::kMutations);
  ASSERT_EQ(posted.size(), 1u);
  const Json sent = Json::parse(posted[0].body)["mutations"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["uuid"], queued.mutation_uuid);
  EXPECT_EQ(sent[0]["type"], "device.audit");
}

TEST(SignInCommandsOnAFailedStart, EveryCommandAnswersTheStartErrorButArgumentFaultsComeFirst) {
  // Built here and not through the fixture, whose rig has the default options and whose SetUp
  // writes to the database.
  CommandRig rig(CommandRigOptions{.failed_start = true});
  // All seven session fields are present with the right types. If one were wrong, sign_out would
  // answer an argument fault and never reach the start error.
  const Json session = {{"session_uuid", "s-1"}, {"staff_uuid", "st-1"}, {"staff_name", "Amina"},
                        {"role", "cashier"},     {"permissions", Json::array()},
                        {"started_at", 1},       {"signed_in_offline", true}};
  const std::vector<std::pair<const char*, Json>> calls = {
      {"staff_for_sign_in", Json::object()},
      {"sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}}},
      {"sign_in_with_pin", {{"pin", "123456"}}},
      {"sign_out", {{"session", session}}},
      {"quick_sign_in_on", Json::object()},
      {"verify_manager", {{"pin", "4321"}, {"permission", "tenant.pos.devices.manage"}}},
      {"sync_now", Json::object()},
  };
  // The first refusal becomes the measure for the others, so the test demands one shared answer
  // without fixing its wording.
  std::optional<Json> first;
  for (const auto& [command, args] : calls) {
    const Json refusal = rig.error(command, args);
    ASSERT_TRUE(refusal.is_object()) << command << ": " << refusal.dump();
    if (!first) first = refusal;
    EXPECT_EQ(refusal, *first) << command;
  }
  // The missing PIN is still reported on a failed start, which shows that arguments are read
  // before the start error is looked at.
  EXPECT_EQ(rig.error("sign_in", {{"staffUuid", "staff-1"}}),
            "invalid args `pin` for command `sign_in`: command sign_in missing required key pin");
}

TEST(SignInCommandsWithoutADevice, AnswerNotEnrolledAndSignOutStillSucceeds) {
  CommandRig rig(CommandRigOptions{.enrolled = false});
  // sign_out is left out of this list because it succeeds without a device and is checked on its
  // own below.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"staff_for_sign_in", Json::object()},
           {"sign_in", {{"staffUuid", "staff-1"}, {"pin", "1234"}}},
           {"sign_in_with_pin", {{"pin", "123456"}}},
           {"quick_sign_in_on", Json::object()},
           {"verify_manager", {{"pin", "4321"}, {"permission", "tenant.pos.devices.manage"}}},
           {"sync_now", Json::object()}})
    EXPECT_EQ(rig.error(command, args)["code"], "not_enrolled") << command;
  // Nobody can sign in on this till, so the rig supplies a session for the argument.
  const Json session = rig.session();
  EXPECT_EQ(rig.call("sign_out", {{"session", session}}), "ok null");
}

}  // namespace

}  // namespace sign_in_commands_test
