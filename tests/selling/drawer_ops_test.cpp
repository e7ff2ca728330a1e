/*
 * Checks two ways of opening a cash drawer through the rows they leave behind: the drawer test,
 * which is refused while a shift is open, and an opening with a reason, which needs a permission
 * or an approval. The pulse goes to print_jobs and the trail to audit_log. A real opening is also
 * queued in outbox, as an audit message without a shift and as a cash event with one. The tables
 * are read back as joined text, so one comparison covers several columns.
 */
#include "selling/drawer_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/selling/print_fixture.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace drawer_ops_test {
namespace {

class DrawerOps : public print_fixture::PrintTill {
 protected:
  // The manager row backs the manager-1 id that approvals and manager sessions use later. The
  // cashier's session is made without a permission list, and the permission_required refusal
  // relies on that.
  DrawerOps() {
    auto manager = testing_support::staff_row("manager-1", "Otieno");
    manager.role = "manager";
    add_staff(manager);
    cashier = testing_support::live_session(*till, "session-1", "staff-1", "Wanjiru", "cashier");
  }

  // Kept out of the constructor because an open shift changes the outcome: the drawer test is
  // refused, and an opening is stored as a cash event.
  void open_shift() {
    auto conn = connection();
    testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
  }

  // The print jobs as kind|source|printer|hex payload, oldest first, ";"-joined.
  std::string jobs() {
    auto conn = connection();
    // The rowid settles the order of jobs created at the same time, and the '-' keeps a null
    // source visible in the joined text.
    auto stmt = conn.prepare("SELECT kind, COALESCE(source_uuid, '-'), printer_id, hex(payload) FROM print_jobs "
                             "ORDER BY created_at, rowid");
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    // A failed step counts as the end of the rows, so an error shows up as missing jobs in the
    // caller's comparison.
    while (stmt && stmt->step().value_or(false)) {
      if (!out.empty()) out += ";";
      out += stmt->text(0) + "|" + stmt->text(1) + "|" + stmt->text(2) + "|" + stmt->text(3);
    }
    return out;
  }

  auth::Session cashier;
};

// The pulse is the ESC p command, 1B 70, followed by a pin byte and two times in steps of 2 ms. 50
// ms gives 25 steps, hex 19, and 500 ms gives 250, hex FA. Pin 5 is sent as 01, while 2 and the
// unknown 7 are sent as 00. Times of 0 and 1 ms make less than one step, so both go out as 01.
TEST_F(DrawerOps, DrawerTestSendsThePulseForTheGivenPinWithTheTimesRaisedToOneStep) {
  const struct {
    std::uint8_t pin;
    std::int64_t on_ms;
    std::int64_t off_ms;
    const char* pulse;
  } cases[] = {
      {5, 50, 500, "1B700119FA"},
      {2, 50, 500, "1B700019FA"},
      {7, 50, 500, "1B700019FA"},
      {5, 0, 1, "1B70010101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pin) + " " + std::to_string(c.on_ms));
    // Empties both tables so that each exact match sees the rows of its own case. The outbox is
    // left alone, which lets the check after the loop cover all four runs.
    exec("DELETE FROM print_jobs; DELETE FROM audit_log");
    // The printer's own drawer pin is not consulted: it has none.
    exec("UPDATE printers SET drawer_pin = NULL, drawer_on_ms = " + std::to_string(c.on_ms) +
         ", drawer_off_ms = " + std::to_string(c.off_ms));

    auto tested = printing_ops::test_cash_drawer(*till, "p1", c.pin);
    ASSERT_TRUE(tested.has_value()) << tested.error().message();
    EXPECT_EQ(jobs(), std::string("drawer|-|p1|") + c.pulse);
    // The call takes no session, so the entry names no staff member, approver or subject.
    EXPECT_EQ(row("SELECT COALESCE(staff_uuid, '-'), COALESCE(approved_by_staff_uuid, '-'), "
                  "COALESCE(subject_uuid, '-'), detail FROM audit_log WHERE action = 'drawer_tested'"),
              "-|-|-|{\"pin\":" + std::to_string(c.pin) + ",\"printer\":\"p1\"}");
  }
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "0");
}

// The case order matters: the shift opened by the second case stays open for the third and for the
// message check after the loop. The unknown printer reveals the order of checks, giving
// printer_not_found without a shift and shift_is_open with one.
TEST_F(DrawerOps, DrawerTestRefusesAnOpenShiftBeforeLookingForThePrinter) {
  const struct {
    const char* name;
    bool shift_open;
    const char* printer;
    const char* code;
  } cases[] = {
      {"no shift, unknown printer", false, "p-none", "printer_not_found"},
      {"shift open, unknown printer", true, "p-none", "shift_is_open"},
      {"shift open, known printer", true, "p1", "shift_is_open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count keeps the third case from inserting the same shift uuid again.
    if (c.shift_open && row("SELECT count(*) FROM shifts") == "0") open_shift();
    auto tested = printing_ops::test_cash_drawer(*till, c.printer, 5);
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().code(), c.code);
    EXPECT_EQ(jobs(), "");
    EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
  }
  auto refused = printing_ops::test_cash_drawer(*till, "p1", 5);
  EXPECT_EQ(refused.error().message(), "close the shift first, or open the drawer from the cash menu");
}

// Both calls use an empty session on a till that is not enrolled. The first reports the reason;
// the second, with a reason given, gets as far as not_enrolled, which shows that the reason is
// checked first.
TEST(DrawerOpsWithoutDevice, ABlankReasonIsRefusedBeforeAnythingElse) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto opened = printing_ops::open_drawer(*till, auth::Session{}, " \t ", std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "reason_required");
  EXPECT_EQ(opened.error().message(), "a reason is needed");
  EXPECT_EQ(printing_ops::open_drawer(*till, auth::Session{}, "why", std::nullopt).error().code(), "not_enrolled");
}

TEST_F(DrawerOps, OpeningTheDrawerNeedsShiftsManageOrAManagersApprovalOnce) {
  save_printer(print_fixture::receipt_printer("p1", 5));
  auto refused = printing_ops::open_drawer(*till, cashier, "Change for a customer", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");

  const auth::Approval approval =
      testing_support::open_approval(*till, "approval-1", Permission::PosShiftsManage, "manager-1", "Otieno");
  // The approval stands in for the permission the cashier lacks. The spaces around the reason are
  // trimmed before it is stored.
  auto opened = printing_ops::open_drawer(*till, cashier, "  Change for a customer ", approval);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_FALSE(testing_support::approval_is_open(*till, approval));
  EXPECT_EQ(jobs(), "drawer|-|p1|1B700119FA");  // the printer's own pin and 50/500 ms
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, COALESCE(subject_uuid, '-'), detail FROM audit_log "
                "WHERE action = 'drawer_opened'"),
            R"(staff-1|manager-1|-|{"reason":"Change for a customer","shift":null})");
  // The same action and detail are queued for sending, under the cashier's id rather than the
  // approver's.
  EXPECT_EQ(row("SELECT actor_staff_uuid, json_extract(payload, '$.action'), json_extract(payload, '$.detail') "
                "FROM outbox WHERE kind = 'device.audit'"),
            R"(staff-1|drawer_opened|{"reason":"Change for a customer","shift":null})");

  // The first opening used the approval up, so presenting it again fails.
  auto again = printing_ops::open_drawer(*till, cashier, "Again", approval);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "approval_invalid");
}

// No printer with a drawer pin is saved here, so there is no pulse to queue, yet the call succeeds
// and writes both the audit entry and its outbox message. The manager's own permission is enough,
// which leaves the approver null.
TEST_F(DrawerOps, WithoutAShiftOrADrawerTheOpeningIsStillRecorded) {
  const auth::Session manager = testing_support::live_session(*till, "session-2", "manager-1", "Otieno", "manager",
                                                              {"tenant.pos.shifts.manage"});
  auto opened = printing_ops::open_drawer(*till, manager, "Count the float", std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(jobs(), "");
  EXPECT_EQ(row("SELECT staff_uuid, COALESCE(approved_by_staff_uuid, '-') FROM audit_log "
                "WHERE action = 'drawer_opened'"),
            "manager-1|-");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'device.audit'"), "1");
}

// The opening is stored as a no_sale event of 0 cents, and that event's message takes the place of
// device.audit in the outbox, so one opening is not reported twice.
TEST_F(DrawerOps, WithAShiftOpenTheOpeningIsTheShiftsNoSaleEvent) {
  save_printer(print_fixture::receipt_printer("p1", 2));
  open_shift();
  const auth::Session manager = testing_support::live_session(*till, "session-2", "manager-1", "Otieno", "manager",
                                                              {"tenant.pos.shifts.manage"});
  auto opened = printing_ops::open_drawer(*till, manager, " Count the float ", std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(row("SELECT kind, amount_cents, reason FROM cash_events"), "no_sale|0|Count the float");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'cash_event.recorded'"), "1");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'device.audit'"), "0");
  // The cash event's own entry, which names the event.
  EXPECT_EQ(row("SELECT count(*) FROM audit_log a JOIN cash_events c ON a.subject_uuid = c.uuid "
                "WHERE a.action = 'drawer_opened'"),
            "1");
  // Together with the join above, this shows that the event's entry is the single one, with no
  // second entry for the opening itself.
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "1");
}

}  // namespace
}  // namespace drawer_ops_test
