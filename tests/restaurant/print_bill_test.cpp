/*
 * Checks how a bill is split between guests, laid out in lines and printed. The first two tests
 * call plain functions with literal values. The fixture tests run print_bill against a till that
 * holds the bill sale-1, and then read back the returned result, the till's tables, the outbox
 * payloads and the events. A successful print changes the bill: it stamps it, raises its version
 * and records a mutation, with or without a printer.
 */
#include "restaurant/print_bill.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/tab_reservations.hpp"
#include "core/local_changes.hpp"
#include "tests/support/bill_till.hpp"

namespace print_bill_test {

using json = nlohmann::json;
using testing_support::BillTill;

TEST(GuestShares, EqualSharesWithTheRemainderOnTheFirst) {
  // Amounts are whole cents, so 1000 for 3 gives 333 each and the odd cent goes to the first
  // guest, while 3 for 4 keeps the guests who get zero. No guest count gives no split, a count of
  // 1 or less gives one whole share, and a total of zero or less gives no shares.
  const struct {
    std::int64_t total;
    std::optional<std::int64_t> guests;
    std::vector<std::int64_t> shares;
  } cases[] = {
      {1000, 3, {334, 333, 333}},
      {3, 4, {3, 0, 0, 0}},
      {1000, std::nullopt, {}},
      {1000, 1, {1000}},
      {1000, 0, {1000}},
      {1000, -2, {1000}},
      {0, 3, {}},
      {-500, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restaurant_ops::guest_shares(c.total, c.guests), c.shares)
        << c.total << " for " << c.guests.value_or(-99);
  }
  // Eighty guests are held at 50 shares, so 5000 cents divide evenly into 100 each.
  const auto capped = restaurant_ops::guest_shares(5000, 80);
  ASSERT_EQ(capped.size(), 50u);
  EXPECT_TRUE(std::ranges::all_of(capped, [](std::int64_t share) { return share == 100; }));
}

TEST(BillLines, ADishCarriesItsOptionsThenTheDepositsOfItselfAndItsOptions) {
  // The last argument is a quantity in thousandths, so 1500 means one and a half portions.
  TabLine dish = BillTill::dish("d", "sale-1", 0, 400, 1500);
  TabLine option = BillTill::dish("o", "sale-1", 1, 100);
  option.parent_line_uuid = "d";
  TabLine option_bottle = BillTill::dish("ob", "sale-1", 2, 20);
  // This bottle belongs to the option and not to the dish, so it reaches dish d only by way of
  // line o.
  option_bottle.deposit_for_line_uuid = "o";
  TabLine dish_bottle = BillTill::dish("db", "sale-1", 3, 30, 3000);
  dish_bottle.deposit_for_line_uuid = "d";
  TabLine other = BillTill::dish("x", "sale-1", 4, 250, 3000);

  const auto lines = restaurant_ops::bill_lines({dish, option, option_bottle, dish_bottle, other});
  // Extras stay out of the dish's own amount: d shows 400 x 1.5 = 600, and the 90 beneath it is
  // the bottle at 30 x 3. The five tab lines fold into two bill lines.
  const std::vector<BillDocLine> want{
      {"1.5", "Dish d", {{"Dish o", 100}, {"Dish ob", 20}, {"Dish db", 90}}, 600},
      {"3", "Dish x", {}, 750},
  };
  EXPECT_EQ(lines, want);
}

class PrintBill : public ::testing::Test, public BillTill {
 protected:
  PrintBill() {
    store_bill("sale-1", "dine_in");
    // The back office confirmed the bill's first version.
    exec("UPDATE tabs SET dining_table_uuid = 'table-1', server_version = 1 WHERE sale_uuid = 'sale-1'");
    store_line(dish("d1", "sale-1", 0, 1000));
  }

  restaurant_ops::BillPrintResult print(std::optional<std::int64_t> guests = std::nullopt) {
    auto printed = restaurant_ops::print_bill(*till, waiter_session, "sale-1", guests);
    // A failed print is reported here and yields an empty result, so the caller's checks fail on
    // values instead of reading a missing one.
    EXPECT_TRUE(printed.has_value()) << printed.error().message();
    return printed.value_or(restaurant_ops::BillPrintResult{});
  }

  static bool has_line(const std::vector<std::string>& preview, std::string_view start, std::string_view end) {
    // Only the two ends are compared, which leaves the padding between text and amount out of the
    // tests. An empty end matches whatever the line closes with.
    return std::ranges::any_of(preview, [&](const std::string& line) {
      return line.starts_with(start) && line.ends_with(end);
    });
  }
};

TEST_F(PrintBill, WithoutAPrinterTheBillIsStampedRecordedAndPreviewedAt48) {
  exec("DELETE FROM printers");
  const auto printed = print(3);
  EXPECT_FALSE(printed.print_job_uuid.has_value());
  EXPECT_EQ(printed.shares, (std::vector<std::int64_t>{334, 333, 333}));
  ASSERT_FALSE(printed.preview.empty());
  // The first check holds each line to 48 characters, the second shows that the full width is
  // really used.
  EXPECT_TRUE(std::ranges::all_of(printed.preview, [](const std::string& line) { return line.size() <= 48; }));
  EXPECT_TRUE(std::ranges::any_of(printed.preview, [](const std::string& line) { return line.size() == 48; }));
  EXPECT_TRUE(has_line(printed.preview, "Table T1", ""));
  EXPECT_TRUE(has_line(printed.preview, "1 x Dish d1", "10.00"));
  EXPECT_TRUE(has_line(printed.preview, "Guest 1 of 3", "3.34"));
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");

  // Version 1 becomes 2, and the payload names 1 as the version the change started from.
  EXPECT_EQ(printed.tab.tab_version, 2);
  ASSERT_TRUE(printed.tab.summary.bill_printed_at.has_value());
  const auto payloads = this->payloads("tab.bill_printed");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["printed_at"], selling::rfc3339_from_ms(*printed.tab.summary.bill_printed_at));
  EXPECT_EQ(payloads[0]["sale_uuid"], "sale-1");
  EXPECT_EQ(payloads[0]["tab_version_before"], 1);
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 1);
}

TEST_F(PrintBill, EachPrintQueuesAReceiptCopyAndRecordsItsOwnMutation) {
  const auto first = print();
  const auto second = print();
  ASSERT_TRUE(first.print_job_uuid && second.print_job_uuid);
  EXPECT_NE(*first.print_job_uuid, *second.print_job_uuid);
  EXPECT_TRUE(first.shares.empty());
  EXPECT_FALSE(has_line(first.preview, "Guest 1", ""));
  // An equal min and max of kind show that both jobs are receipt copies.
  EXPECT_EQ(row("SELECT count(*), min(kind), max(kind), min(source_uuid) FROM print_jobs"),
            "2|receipt_copy|receipt_copy|sale-1");
  EXPECT_EQ(payloads("tab.bill_printed").size(), 2u);
  // Two prints take the version from 1 to 3, and the tab keeps the stamp of the later one.
  EXPECT_EQ(second.tab.tab_version, 3);
  EXPECT_EQ(row("SELECT bill_printed_at FROM tabs"), std::to_string(*second.tab.summary.bill_printed_at));
}

TEST_F(PrintBill, PhonePaymentsAndTheDepositLeaveWhatIsStillToPay) {
  exec("DELETE FROM printers");
  exec("UPDATE tabs SET prompts_paid_cents = 1000");
  store_line(dish("d2", "sale-1", 1, 2000));  // total 3000
  {
    auto conn = connection();
    auto link = repo::reservations::TabReservation::empty_link("sale-1");
    link.deposit_cents = 2000;
    ASSERT_TRUE(repo::reservations::save_tab_reservation(conn, link).has_value());
  }
  const auto printed = print();
  EXPECT_TRUE(has_line(printed.preview, "Deposit", "-20.00"));
  EXPECT_TRUE(has_line(printed.preview, "Paid on a phone", "-10.00"));
  // The space before 0.00 keeps an amount such as 10.00 from matching. Dishes of 3000 less 2000
  // deposit and 1000 paid by phone leave nothing.
  EXPECT_TRUE(has_line(printed.preview, "TO PAY", " 0.00"));
  EXPECT_EQ(printed.tab.bill.due_cents, 0);
}

TEST_F(PrintBill, ABillThatIsNotOpenPrintsAndRecordsNothing) {
  exec("UPDATE tabs SET status = 'paid'");
  // Called directly, because print() would count the refusal as a test failure.
  auto refused = restaurant_ops::print_bill(*till, waiter_session, "sale-1", 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "tab_not_open");
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
  // The refusal leaves no trace: no stamp, and the version still at 1.
  EXPECT_EQ(row("SELECT bill_printed_at IS NULL, tab_version FROM tabs"), "1|1");
  EXPECT_TRUE(payloads("tab.bill_printed").empty());
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 0);
}

}  // namespace print_bill_test
