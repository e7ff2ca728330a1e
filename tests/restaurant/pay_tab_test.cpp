/*
 * Pays one stored bill and checks what is left behind: the sale rows, the bill's own state, the
 * queued "tab.paid" payload and the emitted events. Each test shapes the bill first, with lines, a
 * deposit, settings or raw SQL, and then calls the shared payment helper. Refused payments are
 * held against the starting state, so a partial write would show up. Several tests refuse first
 * and then pay the same bill, which works because a refusal leaves it open.
 */
#include "restaurant/pay_tab.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/tab_reservations.hpp"
#include "tests/support/bill_till.hpp"

namespace pay_tab_test {

using json = nlohmann::json;
using pricing::PaymentMethod;
using pricing::Tender;
using restaurant_ops::DepositExtra;
using testing_support::BillTill;

Tender cash(std::int64_t cents) { return Tender::make(PaymentMethod::Cash, cents, std::nullopt); }

// A takeaway bill "sale-1" of the waiter; the cashier pays it.
class PayTab : public ::testing::Test, public BillTill {
 protected:
  PayTab() {
    store_bill("sale-1");
    // The payload assertions rely on this starting point: version 1 is what is reported as the
    // version before payment, and a paid bill ends at 2.
    exec("UPDATE tabs SET server_version = 1");  // the back office confirmed version 1
  }

  // The defaults describe the plain case: no choice about a surplus deposit, no approvals and no
  // age confirmation. Tests pass just the argument they are about.
  std::expected<selling::CompletedSale, errors::PosError> pay(const std::vector<Tender>& tenders,
                                                              std::optional<DepositExtra> extra = std::nullopt,
                                                              const std::vector<auth::Approval>& approvals = {},
                                                              bool age_confirmed = false) {
    return restaurant_ops::pay_tab(*till, session, "sale-1", tenders, approvals, age_confirmed, extra);
  }

  // Stores a link that carries a deposit but no real reservation. It returns void because a fatal
  // gtest assertion cannot be used in a function that returns a value.
  void deposit(std::int64_t cents) {
    auto conn = connection();
    auto link = repo::reservations::TabReservation::empty_link("sale-1");
    link.deposit_cents = cents;
    ASSERT_TRUE(repo::reservations::save_tab_reservation(conn, link).has_value());
  }

  // Expects exactly one payload. With none, it reports the failure and returns an empty object, so
  // the caller does not index into an empty list.
  json paid() {
    const auto all = payloads("tab.paid");
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? json::object() : all[0];
  }

  // The bill as it stood before a refused payment.
  void expect_untouched() {
    // Columns come back joined by "|", so this reads: status open, version still 1, no closing
    // time, no age confirmation. The version matters because a raised one would no longer match
    // what the back office confirmed.
    EXPECT_EQ(row("SELECT status, tab_version, closed_at IS NULL, age_confirmed_at IS NULL FROM tabs"), "open|1|1|1");
    EXPECT_EQ(row("SELECT count(*) FROM sales"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM sale_service_charge_lines"), "0");
    EXPECT_TRUE(payloads("tab.paid").empty());
  }
};

TEST_F(PayTab, TheSaleKeepsTheBillsReceiptNumberAndNamesTheWaiter) {
  store_line(dish("d1", "sale-1", 0, 1000));
  auto done = pay({cash(1000)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->sale_uuid, "sale-1");
  EXPECT_EQ(done->receipt_number, "T1-sale-1");
  EXPECT_EQ(done->total_cents, 1000);
  EXPECT_TRUE(done->print_job_uuid.has_value());
  // The sale is credited to the waiter who had the bill, while the payment row below names the
  // cashier who took the money.
  EXPECT_EQ(row("SELECT receipt_number, receipt_counter, sold_by_staff_uuid FROM sales WHERE uuid = 'sale-1'"),
            "T1-sale-1|1|waiter-1");
  EXPECT_EQ(row("SELECT count(*), min(taken_by_staff_uuid) FROM sale_payments"), "1|staff-1");
  // Payment raises the version from 1 to 2, sets the closing time and leaves no paying mark
  // behind.
  EXPECT_EQ(row("SELECT status, tab_version, closed_at IS NOT NULL, paying_since IS NULL FROM tabs"), "paid|2|1|1");
  // A service charge row is written even when nothing is charged; its line uuid is then null.
  EXPECT_EQ(row("SELECT line_uuid IS NULL FROM sale_service_charge_lines WHERE sale_uuid = 'sale-1'"), "1");
  // The sale travels inside "tab.paid", so a separate "sale.recorded" entry would report it twice.
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'sale.recorded'"), "0");

  const json payload = paid();
  EXPECT_EQ(payload["sale_uuid"], "sale-1");
  EXPECT_EQ(payload["tab_version_before"], 1);
  EXPECT_EQ(payload["pos_shift_uuid"], "shift-1");
  EXPECT_EQ(payload["service_charge_cents"], 0);
  EXPECT_TRUE(payload["service_charge_line_uuid"].is_null());
  ASSERT_EQ(payload["tenders"].size(), 1u);
  EXPECT_EQ(payload["tenders"][0]["method"], "cash");
  EXPECT_EQ(payload["tenders"][0]["taken_by_user_uuid"], "staff-1");
  // These keys are left out altogether when they do not apply, unlike the service charge uuid,
  // which is present as null.
  for (const char* absent : {"deposit_extra", "lines_priced", "split_from_sale_uuid"})
    EXPECT_FALSE(payload.contains(absent)) << absent;
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 1);
}

TEST_F(PayTab, AServiceChargeLineIsRecordedUnderItsOwnUuid) {
  restaurant_settings({{"service_charge_percent", 10}});
  // The stored bill is takeaway, so it is switched to dine-in for the percentage to apply. Ten
  // percent of 1000 is 100, which makes the amount to tender 1100.
  exec("UPDATE tabs SET order_type = 'dine_in'");
  store_line(dish("d1", "sale-1", 0, 1000));
  auto done = pay({cash(1100)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const json payload = paid();
  EXPECT_EQ(payload["service_charge_cents"], 100);
  ASSERT_TRUE(payload["service_charge_line_uuid"].is_string());
  const std::string line = payload["service_charge_line_uuid"];
  EXPECT_EQ(line.size(), 36u);
  // One uuid must match in three places: the payload, the service charge row and an ordinary sale
  // line.
  EXPECT_EQ(row("SELECT line_uuid FROM sale_service_charge_lines WHERE sale_uuid = 'sale-1'"), line);
  EXPECT_EQ(row("SELECT count(*) FROM sale_lines WHERE uuid = '" + line + "'"), "1");
}

TEST_F(PayTab, ADepositLargerThanTheBillNeedsAChoice) {
  store_line(dish("d1", "sale-1", 0, 3000));
  deposit(5000);
  // The deposit of 5000 exceeds the bill of 3000 by 2000. With no choice passed, the payment stops
  // before anything is written.
  auto refused = pay({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "deposit_extra_needed");
  EXPECT_EQ(refused.error().message(),
            "pricing: the deposit is 2000 more than the bill; choose to refund or keep it");
  expect_untouched();

  auto done = pay({}, DepositExtra::Keep);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const json payload = paid();
  EXPECT_EQ(payload["deposit_extra"], "keep");
  EXPECT_EQ(payload["tenders"], json::array());
  // Just the 3000 that the bill needed becomes a payment, not the full 5000. No cashier tender
  // exists, so the payload's tender list is empty.
  EXPECT_EQ(row("SELECT method, amount_cents, reference FROM sale_payments"), "deposit|3000|Reservation deposit");
}

TEST_F(PayTab, ADepositThatCoversTheBillExactlyNeedsNoChoice) {
  store_line(dish("d1", "sale-1", 0, 3000));
  deposit(3000);
  // A choice is passed although the surplus is 3000 - 3000 = 0. It must be accepted and then left
  // out of the payload.
  auto done = pay({}, DepositExtra::Refund);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_FALSE(paid().contains("deposit_extra"));
}

TEST_F(PayTab, OnlyTheAddedPhoneAndDepositTendersAreDroppedFromThePayload) {
  store_line(dish("d1", "sale-1", 0, 5000));
  // The bill of 5000 is covered by 1000 from phones, 2000 from the deposit and 2000 from the
  // cashier.
  exec("UPDATE tabs SET prompts_paid_cents = 1000");
  deposit(2000);
  // The cashier's own M-Pesa tender happens to carry the same reference as the phone payments.
  const Tender own = Tender::make(PaymentMethod::Mpesa, 2000, std::string(restaurant_ops::kPaidOnAPhone));
  auto done = pay({own});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // The sale keeps all three payments, while the payload names the cashier's alone. Dropping
  // tenders by matching method and reference would lose that one too, since it looks like the
  // added phone tender.
  EXPECT_EQ(row("SELECT count(*), sum(amount_cents) FROM sale_payments"), "3|5000");
  const json tenders = paid()["tenders"];
  ASSERT_EQ(tenders.size(), 1u);
  EXPECT_EQ(tenders[0]["method"], "mpesa");
  EXPECT_EQ(tenders[0]["amount_cents"], 2000);
  EXPECT_EQ(tenders[0]["reference"], "Paid on a phone");
  EXPECT_EQ(tenders[0]["taken_by_user_uuid"], "staff-1");
}

// The age is confirmed in the call, so the age check does not stop it first and the closed shift
// does. The confirmation and the use of the approval must then be undone along with the sale,
// which is why both are checked afterwards.
TEST_F(PayTab, ASellingFailureLeavesTheBillOpenAndTheApprovalUsable) {
  add_item("item-beer", "Beer", 300, false, true);
  TabLine beer = dish("d1", "sale-1", 0, 300);
  beer.item_uuid = "item-beer";
  store_line(beer);
  const auth::Approval approval = open_approval("approval-1", Permission::PointsVoid);
  exec("UPDATE shifts SET closed_at = 1");
  auto refused = pay({cash(300)}, std::nullopt, {approval}, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "no_open_shift");
  expect_untouched();
  EXPECT_TRUE(approval_open("approval-1"));
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 0);
}

TEST_F(PayTab, AnAgeRestrictedDishIsPaidOnlyOnceTheAgeIsConfirmed) {
  add_item("item-beer", "Beer", 300, false, true);
  TabLine beer = dish("d1", "sale-1", 0, 300);
  beer.item_uuid = "item-beer";
  store_line(beer);
  // The last flag given to the item marks it as age restricted, and the helper's default says the
  // age was not confirmed.
  auto refused = pay({cash(300)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "age_check_needed");
  expect_untouched();

  auto done = pay({cash(300)}, std::nullopt, {}, true);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(row("SELECT age_confirmed_at IS NOT NULL, age_confirmed_by_staff_uuid FROM tabs"), "1|staff-1");
}

TEST_F(PayTab, AnAgeConfirmedBeforeIsNotAskedAgain) {
  add_item("item-beer", "Beer", 300, false, true);
  TabLine beer = dish("d1", "sale-1", 0, 300);
  beer.item_uuid = "item-beer";
  store_line(beer);
  // The earlier confirmation satisfies the check although this call does not confirm. Its time and
  // staff member must survive and not be replaced by the cashier's.
  exec("UPDATE tabs SET age_confirmed_at = 5000, age_confirmed_by_staff_uuid = 'waiter-1'");
  auto done = pay({cash(300)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(row("SELECT age_confirmed_at, age_confirmed_by_staff_uuid FROM tabs"), "5000|waiter-1");
}

TEST_F(PayTab, ABillWithoutLinesOrNotOpenIsRefused) {
  auto empty = pay({cash(100)});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "nothing_to_send");
  expect_untouched();

  // A line is added first, so the second refusal comes from the bill's status and not from its
  // being empty.
  store_line(dish("d1", "sale-1", 0, 100));
  exec("UPDATE tabs SET status = 'voided'");
  auto closed = pay({cash(100)});
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code(), "tab_not_open");
}

TEST_F(PayTab, SharedBillsRecordTheLinesPricedAndTheSplitOrigin) {
  // This setting makes the payload list the priced lines; without it the key is absent, as the
  // first test checks.
  set_setting("restaurant.shared_bills_seen", "1");
  exec("UPDATE tabs SET split_from_sale_uuid = 'sale-0'");
  // The lines are stored with d2 in the first position, so the expected d1, d2 shows that the list
  // is sorted by uuid and not by place on the bill.
  store_line(dish("d2", "sale-1", 0, 100));
  store_line(dish("d1", "sale-1", 1, 100));
  auto done = pay({cash(200)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const json payload = paid();
  EXPECT_EQ(payload["lines_priced"], json::array({"d1", "d2"}));
  EXPECT_EQ(payload["split_from_sale_uuid"], "sale-0");
}

}  // namespace pay_tab_test
