// Drops, pay-ins, pay-outs and drawer openings of the open shift, with their permissions and limits.
#include "selling/shift_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/selling/shift_fixture.hpp"

namespace cash_events_test {
namespace {

using shift_fixture::code_of;
using shift_ops::CashEventInput;
using shift_ops::CashEventKind;
using shift_ops::PayOutPurpose;

CashEventInput event(CashEventKind kind, std::int64_t cents, std::optional<std::string> reason = std::nullopt,
                     std::optional<PayOutPurpose> purpose = std::nullopt) {
  CashEventInput input;
  input.kind = kind;
  input.amount_cents = cents;
  input.reason = std::move(reason);
  input.pay_out_purpose = purpose;
  return input;
}

class CashEvents : public shift_fixture::ShiftTest {
 protected:
  void SetUp() override { shift = open_shift(); }

  std::expected<void, errors::PosError> record(const auth::Session& by, const CashEventInput& input,
                                               const std::optional<auth::Approval>& approval = std::nullopt) {
    return shift_ops::record_cash_event(*till, by, input, approval);
  }
  std::string refusal(const auth::Session& by, const CashEventInput& input,
                      const std::optional<auth::Approval>& approval = std::nullopt) {
    auto done = record(by, input, approval);
    return done ? "recorded" : code_of(done.error());
  }
  std::string events() { return row("SELECT count(*) FROM cash_events"); }
  std::string stored_event() {
    return row("SELECT kind, amount_cents, COALESCE(reason, '-'), COALESCE(pay_out_purpose, '-'), "
               "COALESCE(expense_category_uuid, '-'), staff_uuid, COALESCE(approved_by_staff_uuid, '-') "
               "FROM cash_events");
  }
  auth::Approval approval(Permission permission) {
    return testing_support::open_approval(*till, "approval-1", permission);
  }
  // Jobs other than the drawer kick of the opening.
  std::string slips() { return row("SELECT count(*) FROM print_jobs WHERE kind = 'cash_event'"); }

  std::string shift;
};

TEST_F(CashEvents, ADropNeedsNoPermissionAndIsRecordedSentAndPrinted) {
  ASSERT_EQ(refusal(cashier(), event(CashEventKind::Drop, 50000)), "recorded");
  EXPECT_EQ(stored_event(), "drop|50000|-|-|-|staff-1|-");
  EXPECT_EQ(row("SELECT c.shift_uuid = '" + shift + "', c.device_seq = o.device_seq, o.depends_on_entity_uuid = '" +
                shift + "' FROM cash_events c JOIN outbox o ON o.entity_uuid = c.uuid "
                        "AND o.kind = 'cash_event.recorded'"),
            "1|1|1");
  const nlohmann::json p = payload("cash_event.recorded");
  EXPECT_EQ(p["shift_uuid"], shift);
  EXPECT_EQ(p["type"], "drop");
  EXPECT_EQ(p["amount_cents"], 50000);
  EXPECT_EQ(p["reason"], nullptr);
  EXPECT_EQ(p["approved_by_user_uuid"], nullptr);
  EXPECT_EQ(p["occurred_at"].get<std::string>().size(), 20u);
  EXPECT_EQ(slips(), "1");
  EXPECT_TRUE(starts_with_drawer_kick("cash_event"));
  EXPECT_TRUE(job_prints("cash_event", "Cash drop"));
}

TEST_F(CashEvents, EventsThatAreNotWellFormedAreRefused) {
  const auth::Session payer = session_of(shift_fixture::kCashier, {"tenant.pos.cash.pay_out"});
  struct Case {
    CashEventInput input;
    std::string code;
  };
  const Case cases[] = {
      {event(CashEventKind::Drop, 0), "amount_invalid"},
      {event(CashEventKind::Drop, -5, std::string("bank run")), "amount_invalid"},
      {event(CashEventKind::PayIn, 1000), "reason_required"},
      {event(CashEventKind::PayIn, 1000, std::string("  \n")), "reason_required"},
      {event(CashEventKind::PayIn, 0, std::string("change")), "amount_invalid"},
      {event(CashEventKind::PayOut, 1000, std::string("milk")), "reason_required"},
      {event(CashEventKind::PayOut, 1000, std::nullopt, PayOutPurpose::Expense), "reason_required"},
      {event(CashEventKind::PayOut, 0, std::string("milk"), PayOutPurpose::Expense), "amount_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(payer, c.input), c.code) << shift_ops::kind_text(c.input.kind) << " " << c.input.amount_cents;
  }
  EXPECT_EQ(events(), "0");
  EXPECT_EQ(slips(), "0");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'cash_event.recorded'"), "0");
}

TEST_F(CashEvents, AmountsAboveTheLimitNeedAManager) {
  business(R"({"pos": {"cash_event_approval_cents": 100000}})");
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::Drop, 100000)), "recorded");

  auto refused = record(cashier(), event(CashEventKind::PayIn, 100001, std::string("float top-up")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "cash_event_needs_approval");
  EXPECT_EQ(refused.error().serialize()["threshold_cents"], 100000);
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::Drop, 100001)), "cash_event_needs_approval");
  EXPECT_EQ(refusal(manager(), event(CashEventKind::Drop, 100001)), "recorded");
  EXPECT_EQ(events(), "2");

  const auth::Approval given = approval(Permission::PosShiftsManage);
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::Drop, 100001), given), "recorded");
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM cash_events ORDER BY created_at DESC, rowid DESC LIMIT 1"),
            "manager-1");
  EXPECT_EQ(payload("cash_event.recorded")["approved_by_user_uuid"], "manager-1");
  EXPECT_FALSE(testing_support::approval_is_open(*till, given));
  EXPECT_EQ(row("SELECT used_for = (SELECT uuid FROM cash_events WHERE approved_by_staff_uuid IS NOT NULL) "
                "FROM used_approvals WHERE approval_uuid = 'approval-1'"),
            "1");
  EXPECT_TRUE(job_prints("cash_event", "Approved by"));
}

TEST_F(CashEvents, APayOutAboveTheLimitAsksForThePayOutPermission) {
  business(R"({"pos_cash_event_approval_cents": 100000})");
  auto refused = record(cashier(), event(CashEventKind::PayOut, 200000, std::string("rent"), PayOutPurpose::Owner));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "permission_required");
  EXPECT_EQ(refused.error().message(), "this needs PosCashPayOut");

  const auth::Approval given = approval(Permission::PosCashPayOut);
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::PayOut, 200000, std::string("rent"), PayOutPurpose::Owner), given),
            "recorded");
  EXPECT_EQ(stored_event(), "pay_out|200000|rent|owner|-|staff-1|manager-1");
}

TEST_F(CashEvents, WhereTheBusinessHasTablesOnlyTheShiftsCashierOrAManagerPaysOut) {
  const CashEventInput pay_out = event(CashEventKind::PayOut, 1500, std::string("gas"), PayOutPurpose::Expense);
  const auth::Session other = session_of(shift_fixture::kOtherCashier);
  const auth::Approval given = approval(Permission::PosCashPayOut);

  business(R"({"capabilities": ["tables"]})");
  EXPECT_EQ(refusal(other, pay_out, given), "shift_owner_only");
  EXPECT_TRUE(testing_support::approval_is_open(*till, given));
  EXPECT_EQ(refusal(manager(), pay_out), "recorded");

  business(R"({})");
  EXPECT_EQ(refusal(other, pay_out, given), "recorded");
  EXPECT_EQ(events(), "2");
}

TEST_F(CashEvents, NoSaleOpensTheDrawerMovingNoMoney) {
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::NoSale, 2500, std::string("change for a customer"))),
            "permission_required");
  ASSERT_EQ(refusal(manager(), event(CashEventKind::NoSale, 2500, std::string(" change for a customer "))),
            "recorded");
  EXPECT_EQ(stored_event(), "no_sale|0|change for a customer|-|-|manager-1|-");
  EXPECT_EQ(payload("cash_event.recorded")["amount_cents"], 0);
  EXPECT_EQ(row("SELECT a.staff_uuid, COALESCE(a.approved_by_staff_uuid, '-'), a.subject_uuid = c.uuid, a.detail "
                "FROM audit_log a, cash_events c WHERE a.action = 'drawer_opened'"),
            R"(manager-1|-|1|{"reason":"change for a customer"})");
  EXPECT_TRUE(job_prints("cash_event", "Drawer opened"));
  EXPECT_TRUE(starts_with_drawer_kick("cash_event"));
}

TEST_F(CashEvents, NoSaleAboveTheLimitWithoutPermissionAsksForAManager) {
  business(R"({"pos": {"cash_event_approval_cents": 1000}})");
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::NoSale, 2500, std::string("jammed"))), "cash_event_needs_approval");
}

TEST_F(CashEvents, ExpenseCategoryIsSentAsANumberAndStoredAsText) {
  CashEventInput input = event(CashEventKind::PayOut, 800, std::string("bulbs"), PayOutPurpose::Expense);
  input.expense_category_id = 17;
  input.service_staff_uuid = "staff-2";
  ASSERT_EQ(refusal(manager(), input), "recorded");
  EXPECT_EQ(row("SELECT expense_category_uuid, service_staff_uuid FROM cash_events"), "17|staff-2");
  const nlohmann::json p = payload("cash_event.recorded");
  EXPECT_EQ(p["expense_category_id"], 17);
  EXPECT_EQ(p["pay_out_purpose"], "expense");
  EXPECT_EQ(p["service_staff_uuid"], "staff-2");
}

TEST_F(CashEvents, WithoutAReceiptPrinterTheEventIsStillRecorded) {
  remove_printer();
  ASSERT_EQ(refusal(cashier(), event(CashEventKind::Drop, 1000)), "recorded");
  EXPECT_EQ(events(), "1");
  EXPECT_EQ(slips(), "0");
}

TEST_F(CashEvents, WithoutAnOpenShiftNothingIsKeptAndTheApprovalStaysOpen) {
  exec("UPDATE shifts SET closed_at = 1");
  const auth::Approval given = approval(Permission::PosCashPayOut);
  EXPECT_EQ(refusal(cashier(), event(CashEventKind::PayOut, 500, std::string("milk"), PayOutPurpose::Expense), given),
            "no_open_shift");
  EXPECT_TRUE(testing_support::approval_is_open(*till, given));
  EXPECT_EQ(events(), "0");
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");
}

TEST_F(CashEvents, InputIsReadFromTheCommandsJson) {
  auto read = CashEventInput::from_json(
      R"({"amount_cents": 800, "kind": "pay_out", "reason": "bulbs", "pay_out_purpose": "staff_advance",
          "expense_category_id": null})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, event(CashEventKind::PayOut, 800, std::string("bulbs"), PayOutPurpose::StaffAdvance));
  EXPECT_FALSE(CashEventInput::from_json(R"({"kind": "refund", "amount_cents": 1})").has_value());
  EXPECT_FALSE(CashEventInput::from_json(R"({"kind": "drop"})").has_value());
}

}  // namespace
}  // namespace cash_events_test
