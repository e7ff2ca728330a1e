/*
 * Checks how a till's local preferences are read, saved and decoded from JSON, and how its first
 * setup is completed. Tests write rows straight into local_settings or go through the save call,
 * then compare the returned preferences, the stored rows and the audit log. Completing setup is
 * the turning point: before it a save needs nobody signed in, after it a session with the
 * permission or a manager's approval is required. Setup itself completes only once the first
 * download is marked as finished, so the helpers run in that order.
 */
#include "auth/local_preferences.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/device_state.hpp"
#include "records/time_util.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace local_preferences_test {

namespace {

using screen_ops::LocalPreferences;

// The exact text of the defaults, in the order serialize writes them. The decoding test also edits
// this text by position, so a change near its start moves the offsets used there.
constexpr const char* kFreshTill =
    R"({"theme":"light","text_size":100,"scanner_suffix":"enter","scanner_max_gap_ms":30,)"
    R"("scanner_min_length":6,"inactivity_minutes":10,"full_screen":true,"update_channel":"stable",)"
    R"("setup_completed":false})";

// Each of the eight values set here is valid and differs from its default, so a preference that
// was not stored or not read back shows up in a comparison. setup_completed keeps its default,
// false.
LocalPreferences chosen() {
  LocalPreferences p;
  p.theme = "dark";
  p.text_size = 125;
  p.scanner_suffix = "tab";
  p.scanner_max_gap_ms = 50;
  p.scanner_min_length = 8;
  p.inactivity_minutes = 15;
  p.full_screen = false;
  p.update_channel = "pilot";
  return p;
}

class Preferences : public testing_support::MaintenanceTest {
 protected:
  // Writes the row directly and so bypasses the checks of a save, which lets a test store texts
  // that a save would refuse.
  void local(const std::string& key, const std::string& value) {
    sql("INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES (?1, ?2, 1)", key, value);
  }
  // A failed read marks the test as failed and hands back defaults, so the caller can go on
  // without touching an absent value.
  LocalPreferences read() {
    auto got = screen_ops::local_preferences(*till);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? *got : LocalPreferences{};
  }
  void finish_first_download() {
    write([](db::Connection& conn) { return repo::device_state::set_bootstrap_completed(conn, 1000); });
  }
  // Marks the first download first, since completing setup is otherwise refused with
  // not_bootstrapped. A failed ASSERT here leaves only this helper, not the test that called it.
  void complete_setup() {
    finish_first_download();
    auto done = screen_ops::complete_setup(*till);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_TRUE(done->setup_completed);
  }
  // A session the till made just now, holding the given permission texts.
  auth::Session signed_in(const std::string& uuid, const std::string& staff, std::set<std::string> permissions) {
    auth::Session s;
    s.session_uuid = uuid;
    s.staff_uuid = staff;
    s.staff_name = "Wanjiru";
    s.role = "cashier";
    s.permissions = std::move(permissions);
    s.started_at = time_util::now_ms();
    // EXPECT is used because ASSERT cannot return from a function that has a result. The guard is
    // held until the return, covering the insert into the shared map.
    auto guard = till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    till->sessions.value[uuid] = till::LiveSession{s, s.started_at};
    return s;
  }
  // Sends chosen() unless told otherwise, so tests about who may save need to give only the
  // session and the approval.
  std::expected<LocalPreferences, errors::PosError> save(const std::optional<auth::Session>& session,
                                                          const std::optional<auth::Approval>& approval,
                                                          const LocalPreferences& p = chosen()) {
    return screen_ops::save_local_preferences(*till, session, approval, p);
  }
  std::string count(const char* table) { return row(std::string("SELECT count(*) FROM ") + table); }
};

TEST_F(Preferences, AFreshTillReadsEveryDefault) { EXPECT_EQ(read().serialize(), kFreshTill); }

TEST_F(Preferences, StoredTextsReadByTheirOwnRules) {
  struct Case {
    const char* key;
    const char* value;
    std::function<bool(const LocalPreferences&)> holds;
  };
  // Reading is more lenient than saving. The text false still reads as true, while 0 turns full
  // screen off. A text size that is no number falls back to 100, yet -125 comes through unchanged.
  // The three scanner and inactivity numbers are raised to at least 1, so 0 and -4 both read as 1,
  // and an unknown theme is passed on as it stands.
  const Case cases[] = {
      {"kiosk.full_screen", "false", [](const auto& p) { return p.full_screen; }},
      {"kiosk.full_screen", "0", [](const auto& p) { return !p.full_screen; }},
      {"display.text_size", "big", [](const auto& p) { return p.text_size == 100; }},
      {"display.text_size", "-125", [](const auto& p) { return p.text_size == -125; }},
      {"scanner.max_gap_ms", "0", [](const auto& p) { return p.scanner_max_gap_ms == 1; }},
      {"scanner.min_length", "-4", [](const auto& p) { return p.scanner_min_length == 1; }},
      {"session.inactivity_minutes", "0", [](const auto& p) { return p.inactivity_minutes == 1; }},
      {"display.theme", "blue", [](const auto& p) { return p.theme == "blue"; }},
      {"update.channel", "", [](const auto& p) { return p.update_channel.empty(); }},
      {"setup.completed_at", "", [](const auto& p) { return p.setup_completed; }},
  };
  for (const auto& c : cases) {
    // Rows of the previous case are removed so that every other preference is back at its default
    // and only this key can affect the result.
    sql("DELETE FROM local_settings");
    local(c.key, c.value);
    EXPECT_TRUE(c.holds(read())) << c.key << " = " << c.value;
  }
}

TEST_F(Preferences, EachPreferenceOutOfRangeNamesItsKeyAndNothingIsWritten) {
  struct Case {
    std::function<void(LocalPreferences&)> change;
    const char* key;
  };
  // The numbers sit one step outside the accepted ranges: 4 and 201 around 5 to 200, 2 and 65
  // around 3 to 64, 0 and 241 around 1 to 240. Text size 120 lies between accepted sizes and is
  // still refused, and Dark shows that case matters. The last two cases break two preferences at
  // once; the error names theme before text_size, and text_size before update_channel.
  const Case cases[] = {
      {[](auto& p) { p.theme = "blue"; }, "display.theme"},
      {[](auto& p) { p.theme = "Dark"; }, "display.theme"},
      {[](auto& p) { p.text_size = 120; }, "display.text_size"},
      {[](auto& p) { p.scanner_suffix = "space"; }, "scanner.suffix"},
      {[](auto& p) { p.scanner_max_gap_ms = 4; }, "scanner.max_gap_ms"},
      {[](auto& p) { p.scanner_max_gap_ms = 201; }, "scanner.max_gap_ms"},
      {[](auto& p) { p.scanner_min_length = 2; }, "scanner.min_length"},
      {[](auto& p) { p.scanner_min_length = 65; }, "scanner.min_length"},
      {[](auto& p) { p.inactivity_minutes = 0; }, "session.inactivity_minutes"},
      {[](auto& p) { p.inactivity_minutes = 241; }, "session.inactivity_minutes"},
      {[](auto& p) { p.update_channel = "beta"; }, "update.channel"},
      {[](auto& p) { p.theme = "blue", p.text_size = 120; }, "display.theme"},
      {[](auto& p) { p.text_size = 120, p.update_channel = "beta"; }, "display.text_size"},
  };
  for (const auto& c : cases) {
    LocalPreferences p = chosen();
    c.change(p);
    auto saved = save(std::nullopt, std::nullopt, p);
    ASSERT_FALSE(saved.has_value()) << c.key;
    EXPECT_EQ(saved.error().serialize().dump(),
              std::string(R"({"error":"preference_invalid","key":")") + c.key + "\"}");
  }
  // Most of the refused saves also carried seven valid preferences, so an empty table shows that a
  // save is refused whole instead of storing its good part.
  EXPECT_EQ(count("local_settings"), "0");
  EXPECT_EQ(count("audit_log"), "0");
}

// Counterpart of the out-of-range cases: the lowest and highest accepted numbers are saved one
// after the other, and each save must return exactly what it was sent.
TEST_F(Preferences, TheEdgesOfEachRangeAreAccepted) {
  LocalPreferences low = chosen();
  low.theme = "light", low.text_size = 100, low.scanner_suffix = "enter", low.update_channel = "stable";
  low.scanner_max_gap_ms = 5, low.scanner_min_length = 3, low.inactivity_minutes = 1;
  LocalPreferences high = chosen();
  high.text_size = 150, high.scanner_max_gap_ms = 200, high.scanner_min_length = 64, high.inactivity_minutes = 240;
  for (const auto& p : {low, high}) {
    auto saved = save(std::nullopt, std::nullopt, p);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(*saved, p);
  }
}

TEST_F(Preferences, BeforeSetupASaveNeedsNoSessionAndStoresTextsWithOneAuditEntry) {
  LocalPreferences sent = chosen();
  sent.setup_completed = true;  // ignored by a save
  auto saved = save(std::nullopt, std::nullopt, sent);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // chosen() has setup_completed false, so this equality proves that the true sent above was not
  // taken over.
  EXPECT_EQ(*saved, chosen());
  // Sorted by key to make the joined text predictable. False is stored as 0, the form a read takes
  // as off, and there is no setup.completed_at row because a save does not write that mark.
  EXPECT_EQ(row("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM local_settings ORDER BY key)"),
            "display.text_size=125 display.theme=dark kiosk.full_screen=0 scanner.max_gap_ms=50 "
            "scanner.min_length=8 scanner.suffix=tab session.inactivity_minutes=15 update.channel=pilot");
  // All eight rows carry the same time, so one save can be recognised as one change.
  EXPECT_EQ(row("SELECT count(DISTINCT updated_at) FROM local_settings"), "1");
  // With no session or approval the three id columns are NULL. The detail lists its members
  // alphabetically, unlike serialize, and holds setup_completed as it was sent.
  EXPECT_EQ(row("SELECT action, staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log"),
            R"(preferences_changed|NULL|NULL|NULL|{"full_screen":false,"inactivity_minutes":15,)"
            R"("scanner_max_gap_ms":50,"scanner_min_length":8,"scanner_suffix":"tab","setup_completed":true,)"
            R"("text_size":125,"theme":"dark","update_channel":"pilot"})");
  // Preferences belong to this till alone, so a save queues nothing in the outbox.
  EXPECT_EQ(count("outbox"), "0");
}

TEST_F(Preferences, AfterSetupTheSameSaveNeedsAManager) {
  // The same call passes here and is refused after complete_setup, which shows that the setup mark
  // alone makes the difference.
  ASSERT_TRUE(save(std::nullopt, std::nullopt).has_value());
  complete_setup();
  auto refused = save(std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "manager_required");

  // This cashier is live and holds a permission, but not the one for managing devices, so the
  // refusal is about the permission and not about the session.
  const auto cashier = signed_in("session-cashier", "cashier-1", {"tenant.pos.shifts.manage"});
  refused = save(cashier, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "manager_required");
  // The single entry comes from the save before setup; neither completing setup nor the two
  // refusals added one.
  EXPECT_EQ(count("audit_log"), "1");
}

TEST_F(Preferences, AfterSetupASessionWithThePermissionOrAManagersApprovalSaves) {
  complete_setup();
  const auto manager = signed_in("session-manager", "manager-2", {"tenant.pos.devices.manage"});
  ASSERT_TRUE(save(manager, std::nullopt).has_value());
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log"), "manager-2|NULL");

  // Emptied so that the next query finds only the entry of the save that follows.
  sql("DELETE FROM audit_log");
  const auto cashier = signed_in("session-cashier", "cashier-1", {});
  const auto approval = approve("approval-1");
  auto saved = save(cashier, approval);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log"), "cashier-1|manager-1");
  // Checked only: the approval is neither recorded as used nor taken out of the open approvals.
  EXPECT_TRUE(is_open(approval));
  EXPECT_EQ(count("used_approvals"), "0");
  // The approval works a second time because the first save did not use it up, and it is enough
  // even with no session at all.
  EXPECT_TRUE(save(std::nullopt, approval).has_value());
}

TEST_F(Preferences, TheAuditNamesAManagerOnlyWhenTheirApprovalWasWhatLetTheSaveThrough) {
  const auto approval = approve("approval-1");
  const auto manager = signed_in("session-manager", "manager-2", {"tenant.pos.devices.manage"});
  // A copy under an id the till never gave out. It would be refused if it were looked at, so a
  // save that succeeds with it shows that the approval was not checked.
  auth::Approval stale = approval;
  stale.approval_uuid = "approval-never-given";
  // Before setup nothing is checked; after it, a session with the permission needs no approval.
  ASSERT_TRUE(save(std::nullopt, stale).has_value());
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log"), "NULL|NULL");
  sql("DELETE FROM audit_log");
  complete_setup();
  // The manager's own permission settles the matter before the approval is considered, so the
  // audit leaves the approver NULL.
  ASSERT_TRUE(save(manager, stale).has_value());
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log"), "manager-2|NULL");
}

TEST_F(Preferences, AfterSetupBadSessionsAndApprovalsAreRefused) {
  complete_setup();
  const auto cashier = signed_in("session-cashier", "cashier-1", {});
  auth::Session unknown = cashier;
  unknown.session_uuid = "session-gone";
  const auto approval = approve("approval-1");
  auto other = approve("approval-2", Permission::PosShiftsManage);
  // The id still matches an open approval and only the manager differs, so a lookup by id alone
  // would let it through.
  auth::Approval forged = approval;
  forged.manager_staff_uuid = "someone-else";

  struct Case {
    const char* name;
    std::optional<auth::Session> session;
    std::optional<auth::Approval> approval;
    const char* code;
  };
  // A session that is given but not live is refused even beside a good approval, although that
  // approval would pass with no session. An approval that is present but wrong answers
  // approval_invalid, not manager_required.
  const Case cases[] = {
      {"unknown session, good approval", unknown, approval, "session_expired"},
      {"approval for another permission", cashier, other, "approval_invalid"},
      {"changed approval", std::nullopt, forged, "approval_invalid"},
  };
  for (const auto& c : cases) {
    auto refused = save(c.session, c.approval);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().code(), c.code) << c.name;
  }
  EXPECT_EQ(count("audit_log"), "0");
}

TEST_F(Preferences, CompletingSetupTwiceKeepsTheFirstMark) {
  complete_setup();
  const std::string first = row("SELECT value FROM local_settings WHERE key = 'setup.completed_at'");
  EXPECT_GT(std::stoll(first), 0);
  // Replacing the mark with a recognisable value makes an overwrite visible even if both
  // completions fall in the same millisecond.
  local("setup.completed_at", "12345");
  auto again = screen_ops::complete_setup(*till);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'setup.completed_at'"), "12345");
}

TEST_F(Preferences, SetupCompletesOnlyOnATillThatCanSell) {
  auto refused = screen_ops::complete_setup(*till);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_bootstrapped");

  finish_first_download();
  // The download is already marked as finished, so the refusal that follows can come only from the
  // requested wipe.
  write([](db::Connection& conn) { return repo::device_state::set_wipe_requested(conn, 2000, false); });
  refused = screen_ops::complete_setup(*till);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "wipe_in_progress");

  // Without its device_state row the till answers a database error; the absence is not treated as
  // a till that has yet to download.
  sql("DELETE FROM device_state");
  refused = screen_ops::complete_setup(*till);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().serialize().dump(),
            R"({"code":"not_found","detail":"not found: device_state","error":"database"})");
  EXPECT_EQ(count("local_settings"), "0");
}

TEST_F(Preferences, WritesWaitForPendingMigrationsBeforeAnythingElse) {
  device()->migration_pending = true;
  LocalPreferences bad = chosen();
  bad.theme = "blue";
  // Both calls have a second reason to fail, a bad theme and an unfinished download. Getting
  // migration_pending from each shows that this check comes first.
  for (const auto& answer : {save(std::nullopt, std::nullopt, bad), screen_ops::complete_setup(*till)}) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code(), "migration_pending");
  }
  // Reading stays possible while a migration is pending, and the defaults show that neither call
  // wrote anything.
  EXPECT_EQ(read().serialize(), kFreshTill);
}

TEST_F(Preferences, ReadFromArgumentsOnlyWithAllNineMembers) {
  auto whole = json::from_text<LocalPreferences>(kFreshTill);
  ASSERT_TRUE(whole.has_value());
  // Ties the defaults of a newly built LocalPreferences to the text a fresh till gives, so the two
  // must be changed together.
  EXPECT_EQ(*whole, LocalPreferences{});
  // An array is read by position, in the same order as the members of kFreshTill, so reordering
  // the members changes what such an array means.
  auto as_array = json::from_text<LocalPreferences>(R"(["dark",125,"tab",50,8,15,false,"pilot",false])");
  ASSERT_TRUE(as_array.has_value());
  EXPECT_EQ(*as_array, chosen());
  // Position 1 is just after the opening brace, so the extra member comes first and the nine known
  // ones stay intact. Unknown members are ignored.
  auto with_unknown = json::from_text<LocalPreferences>(
      std::string(kFreshTill).insert(1, R"("colour":"green",)"));
  EXPECT_TRUE(with_unknown.has_value());

  const std::string missing = R"({"theme":"light","text_size":100,"scanner_suffix":"enter","scanner_max_gap_ms":30,)"
                              R"("scanner_min_length":6,"inactivity_minutes":10,"full_screen":true,)"
                              R"("update_channel":"stable"})";
  auto refused = json::from_text<LocalPreferences>(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("missing field `setup_completed`"), std::string::npos)
      << refused.error().message;
  // The text now has theme twice, dark and then light. It is refused instead of letting one of
  // them win.
  refused = json::from_text<LocalPreferences>(std::string(kFreshTill).insert(1, R"("theme":"dark",)"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("duplicate field `theme`"), std::string::npos) << refused.error().message;
  // Eight elements leave setup_completed without a value, so the array form is as strict about
  // missing members as the object form.
  EXPECT_FALSE(json::from_text<LocalPreferences>(R"(["dark",125,"tab",50,8,15,false,"pilot"])").has_value());
  // Characters 29 to 31 of kFreshTill are the 100 of text_size. Putting 1.5 there keeps the JSON
  // valid, so the refusal is about a fraction where a whole number is needed.
  EXPECT_FALSE(json::from_text<LocalPreferences>(std::string(kFreshTill).replace(29, 3, "1.5")).has_value());
}

}  // namespace

}  // namespace local_preferences_test
