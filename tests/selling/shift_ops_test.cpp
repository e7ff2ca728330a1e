// Opening a shift, and reading the open shift and the count an unfinished close kept.
#include "selling/shift_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/selling/shift_fixture.hpp"

namespace shift_ops_test {
namespace {

using shift_fixture::code_of;

class OpenShift : public shift_fixture::ShiftTest {
 protected:
  // Hands back the raw result so that tests can inspect refusals, whereas the fixture's open_shift
  // records a failure. Each call signs Amina in afresh.
  std::expected<shift_reports::ShiftSummary, errors::PosError> open(std::int64_t float_cents,
                                                                    const std::string& source = "drawer",
                                                                    std::optional<std::string> note = std::nullopt) {
    return shift_ops::open_shift(*till, cashier(), float_cents, source, note);
  }
  std::string shift_count() { return row("SELECT count(*) FROM shifts"); }
};

TEST_F(OpenShift, OpensWithTheFloatQueuesTheMutationAndKicksTheDrawer) {
  business(R"({"name": "Corner Cafe", "pos_blind_cash_up": false})");
  // Zero is a valid float; only amounts below it are invalid.
  auto opened = open(0, "safe");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const std::string uuid = opened->shift_uuid;
  // 36 is the length of a uuid in text form, which later tests rely on when they cut uuids out of
  // a mutation.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(opened->staff_name, "Amina");
  EXPECT_EQ(opened->opening_float_cents, 0);
  EXPECT_EQ(opened->float_source, "safe");
  EXPECT_FALSE(opened->blind);
  EXPECT_EQ(opened->closed_at, std::nullopt);

  // The join finds the outbox row by the shift's uuid, and the last column is 1 only if both rows
  // carry the same device_seq. The 0 before the version is was_blind, switched off by the settings
  // above.
  EXPECT_EQ(row("SELECT s.staff_uuid, s.opening_float_cents, s.float_source, s.was_blind, s.version, "
                "s.device_seq = o.device_seq FROM shifts s JOIN outbox o ON o.entity_uuid = s.uuid"),
            "staff-1|0|safe|0|1|1");
  // The six extra characters are "|none|": the first shift depends on no earlier entity. The
  // payload after them is checked separately.
  EXPECT_EQ(mutation("shift.opened").substr(0, uuid.size() + 6), uuid + "|none|");
  const nlohmann::json p = payload("shift.opened");
  EXPECT_EQ(p["uuid"], uuid);
  EXPECT_EQ(p["cashier_user_uuid"], "staff-1");
  EXPECT_EQ(p["opening_float_cents"], 0);
  EXPECT_EQ(p["float_source"], "safe");
  EXPECT_EQ(p["float_note"], nullptr);
  EXPECT_EQ(p["expected_float_cents"], nullptr);
  // Twenty characters fit a UTC time in whole seconds, such as 2023-11-14T22:13:20Z; a fraction
  // would make it longer.
  EXPECT_EQ(p["opened_at"].get<std::string>().size(), 20u);
  EXPECT_EQ(print_jobs(), "drawer|" + uuid);
  EXPECT_TRUE(starts_with_drawer_kick("drawer"));

  auto current = shift_ops::current_shift(*till);
  ASSERT_TRUE(current.has_value() && current->has_value());
  // The summary returned by the opening must equal the one read back from the store, field for
  // field.
  EXPECT_EQ(**current, *opened);
}

TEST_F(OpenShift, BlindCashUpIsOnUnlessTheBusinessSwitchesItOff) {
  // No settings are written in this test, so blind comes from the default.
  auto opened = open(5000);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(opened->blind);
}

TEST_F(OpenShift, RefusesABadFloatOrSourceBeforeWritingAnything) {
  business(R"({"pos": {"expected_float_cents": 5000}})");
  struct Case {
    std::int64_t float_cents;
    std::string source;
    std::optional<std::string> note;
    std::string code;
  };
  // Each row has one thing wrong. The first has a note, so only the negative amount can refuse it.
  // 4000 differs from the expected 5000 and needs a note, and one made of blanks counts as none.
  // The 5000 rows match the float, leaving the source, which is compared exactly: case and
  // surrounding spaces matter.
  const Case cases[] = {
      {-1, "drawer", std::string("float from the safe"), "amount_invalid"},
      {4000, "drawer", std::nullopt, "float_note_required"},
      {4000, "drawer", std::string(" \t "), "float_note_required"},
      {5000, "Drawer", std::nullopt, "reason_required"},
      {5000, " drawer", std::nullopt, "reason_required"},
      {5000, "safe ", std::nullopt, "reason_required"},
      {5000, "till", std::nullopt, "reason_required"},
  };
  for (const Case& c : cases) {
    auto refused = open(c.float_cents, c.source, c.note);
    ASSERT_FALSE(refused.has_value()) << c.source << " " << c.float_cents;
    EXPECT_EQ(code_of(refused.error()), c.code) << c.source << " " << c.float_cents;
    // This error also carries the expected amount, so a caller can show what the float was
    // compared with.
    if (c.code == "float_note_required") {
      EXPECT_EQ(refused.error().serialize()["expected_cents"], 5000);
    }
  }
  // Checked once after the loop: a row, job or mutation left by any of the refusals would show up
  // here.
  EXPECT_EQ(shift_count(), "0");
  EXPECT_EQ(print_jobs(), "");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'shift.opened'"), "0");
}

TEST_F(OpenShift, AFloatOffTheExpectedOneOpensWithANote) {
  business(R"({"pos": {"expected_float_cents": 5000}})");
  // The note is stored without its surrounding spaces, and the payload keeps the expected 5000
  // beside the 4000 counted.
  auto opened = open(4000, "outside", std::string("  short from the bank  "));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const nlohmann::json p = payload("shift.opened");
  EXPECT_EQ(p["float_note"], "short from the bank");
  EXPECT_EQ(p["expected_float_cents"], 5000);
}

TEST_F(OpenShift, WithoutAnExpectedFloatAnyFloatOpensWithoutANote) {
  // Missing, null and negative settings must all behave as no expected float, so 1234 opens
  // without a note and the payload holds null.
  for (const char* settings : {R"({})", R"({"pos_expected_float_cents": null})", R"({"expected_float_cents": -1})"}) {
    // The shift of the previous round is still open and would refuse the next one with
    // shift_already_open.
    exec("DELETE FROM shifts; DELETE FROM outbox; DELETE FROM print_jobs;");
    business(settings);
    auto opened = open(1234);
    ASSERT_TRUE(opened.has_value()) << settings << " " << opened.error().message();
    EXPECT_EQ(payload("shift.opened")["expected_float_cents"], nullptr) << settings;
  }
}

TEST_F(OpenShift, OnlyOneShiftIsOpenAtATime) {
  ASSERT_TRUE(open(1000).has_value());
  // A different cashier is refused as well, so the limit holds for the till and not for each staff
  // member.
  auto other = shift_ops::open_shift(*till, session_of(shift_fixture::kOtherCashier), 1000, "drawer", std::nullopt);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(code_of(other.error()), "shift_already_open");
  EXPECT_EQ(shift_count(), "1");
  // With no separator there is at most one job, so the refused opening didn't kick the drawer
  // again.
  EXPECT_EQ(print_jobs().find(";"), std::string::npos);
}

TEST_F(OpenShift, TheNextShiftDependsOnTheLastClose) {
  const std::string first = open_shift();
  // The count equals open_shift's default float of 10000, so the drawer balances.
  auto closed = shift_ops::close_shift(*till, cashier(), CashCount{10000, std::nullopt, std::nullopt});
  ASSERT_TRUE(closed.has_value()) << closed.error().message();
  const std::string close_entity = mutation("shift.closed").substr(0, 36);

  const std::string second = open_shift();
  // Covers the entity uuid, the separator and the uuid it depends on: 36 + 1 + 36 characters.
  EXPECT_EQ(mutation("shift.opened").substr(0, 36 + 1 + 36), second + "|" + close_entity);
  // The close has an entity uuid of its own. The next opening must wait for that one, not for the
  // uuid of the first shift.
  EXPECT_NE(close_entity, first);
}

TEST_F(OpenShift, ATooOldAppCannotOpenButStillReadsTheShift) {
  const std::string uuid = open_shift();
  // Set only after the shift is open, because open_shift would be refused by it too.
  exec("UPDATE device_state SET min_app_version = '9.0.0'");
  auto refused = open(1000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "update_required");
  EXPECT_EQ(refused.error().serialize()["min_app_version"], "9.0.0");

  auto current = shift_ops::current_shift(*till);
  ASSERT_TRUE(current.has_value() && current->has_value());
  EXPECT_EQ((*current)->shift_uuid, uuid);
}

TEST_F(OpenShift, TheDeviceMustBeReadyAndTheStaffActive) {
  struct Case {
    std::string setup;
    std::string code;
  };
  const Case cases[] = {
      {"UPDATE device_state SET bootstrap_completed_at = NULL", "not_bootstrapped"},
      {"UPDATE staff SET is_active = 0 WHERE uuid = 'staff-1'", "staff_inactive"},
  };
  for (const Case& c : cases) {
    exec(c.setup);
    auto refused = open(1000);
    ASSERT_FALSE(refused.has_value()) << c.setup;
    EXPECT_EQ(code_of(refused.error()), c.code);
    // Undoes both setups, so each case fails for its own reason alone.
    exec("UPDATE device_state SET bootstrap_completed_at = 1; UPDATE staff SET is_active = 1");
  }
  (*till->opened())->migration_pending = true;
  // The flag lives in the opened till, not in a table, and nothing here resets it, so this check
  // comes last. The device and staff rows are valid again by now.
  auto pending = open(1000);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(code_of(pending.error()), "migration_pending");
  EXPECT_EQ(shift_count(), "0");
}

TEST_F(OpenShift, WithoutAReceiptPrinterNoDrawerIsKicked) {
  remove_printer();
  // A missing printer doesn't stop the opening; only the drawer job is left out.
  ASSERT_TRUE(open(1000).has_value());
  EXPECT_EQ(print_jobs(), "");
}

class ReadShift : public shift_fixture::ShiftTest {};

TEST_F(ReadShift, NoOpenShiftAnswersNothing) {
  auto current = shift_ops::current_shift(*till);
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->has_value());
  // A count left under another shift's uuid must not surface when no shift is open.
  set_setting("shift.saved_count.shift-old", R"({"counted_cash_cents":100,"breakdown":null,"note":null})");
  auto saved = shift_ops::saved_shift_count(*till);
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->has_value());
}

TEST_F(ReadShift, SavedCountOfTheOpenShiftIsReadWhenItParses) {
  const std::string uuid = open_shift();
  // An open shift with nothing saved gives a successful but empty answer, not an error.
  auto none = shift_ops::saved_shift_count(*till);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  set_setting("shift.saved_count." + uuid, R"({"counted_cash_cents":152000,"breakdown":{"1000":1},"note":null})");
  auto saved = shift_ops::saved_shift_count(*till);
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  // The null note reads back as an absent one, and the breakdown keeps its keys as text.
  EXPECT_EQ(**saved, (CashCount{152000, std::map<std::string, std::int64_t>{{"1000", 1}}, std::nullopt}));

  // Text where a number belongs makes the count unreadable. It is then treated as not saved, so a
  // damaged setting doesn't turn into an error for the caller.
  set_setting("shift.saved_count." + uuid, R"({"counted_cash_cents":"lots"})");
  auto unreadable = shift_ops::saved_shift_count(*till);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(unreadable->has_value());
}

}  // namespace
}  // namespace shift_ops_test
