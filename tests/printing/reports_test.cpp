/*
 * Compares the blocks built for shift reports, cash event slips and the printer test page with
 * hand-written lists. The shift tests start from x_report, a shift still open, and fill in the
 * fields that add rows; some compare the whole list, others its tail or single rows. The document
 * brings its totals ready made, while the difference between expected and counted cash is worked
 * out by the report.
 */
#include "printing/reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "printing/document_blocks.hpp"

namespace reports_test {

namespace {

using namespace printing::shapes;
using Blocks = std::vector<Block>;

constexpr std::int64_t kOpened = 1772690400000;  // 2026-03-05 06:00 UTC, 09:00 in Nairobi
constexpr std::int64_t kClosed = 1772730000000;  // 17:00 UTC, 20:00 in Nairobi

// closed_at and the expected and counted cash stay empty, which leaves out the Closed row and the
// rows after the opening float. The payments, 1000000 + 250000, equal the gross of 1250000.
ShiftReportDoc x_report() {
  ShiftReportDoc doc;
  doc.title = "Shift summary";
  doc.business_name = "Duka Bora";
  doc.branch_name = "Westlands";
  doc.device_name = "Till 1";
  doc.cashier = "Achieng";
  doc.opened_at = kOpened;
  doc.printed_at = kClosed;
  doc.time_zone = "Africa/Nairobi";
  doc.sale_noun = "sale";
  doc.sale_count = 42;
  doc.gross_cents = 1250000;
  // A discount of 0 still prints as 0.00, whereas the tax of 0 set next gives no Tax row.
  doc.discount_cents = 0;
  doc.tax_cents = 0;
  doc.net_cents = 1250000;
  doc.payments = {{"Cash", 1000000}, {"M-Pesa", 250000}};
  doc.opening_float_cents = 500000;
  return doc;
}

// Compares the left column alone. get_if gives null for blocks of another kind, so the null test
// has to come before the read.
bool contains_row(const Blocks& blocks, std::string_view left) {
  return std::ranges::any_of(blocks, [&](const Block& b) {
    const auto* columns = std::get_if<Block::Columns>(&b.block);
    return columns != nullptr && columns->left == left;
  });
}

TEST(ShiftReport, PlainXReportPrintsEveryFixedRowInOrder) {
  const Blocks want{
      big("Shift summary"),
      centred("Duka Bora"),
      centred("Westlands - Till 1"),
      divider(),
      row("Cashier", "Achieng"),
      row("Opened", "05/03/2026 09:00"),
      row("Printed", "05/03/2026 20:00"),
      divider(),
      row("Sales", "42"),
      row("Gross", "12,500.00"),
      row("Discounts", "0.00"),
      row("Net takings", "12,500.00", true),
      row("Voided (0)", "0.00"),
      row("Returns", "0"),
      divider(),
      bold_text("Payments"),
      row("Cash", "10,000.00"),
      row("M-Pesa", "2,500.00"),
      row("Drawer opened without a sale", "0"),
      divider(),
      row("Opening float", "5,000.00"),
      {Block::Feed{3}},
      {Block::Cut{true}},
  };
  EXPECT_EQ(reports::shift_report_blocks(x_report()), want);
}

TEST(ShiftReport, ZReportPrintsEverySectionThatHasRows) {
  ShiftReportDoc doc = x_report();
  doc.title = "Shift closed Z0007";
  doc.cashier = "Achieng, closed by Otieno";
  doc.closed_at = kClosed;
  // The noun shows up twice: with a capital and an s as the count label Orders, and unchanged in
  // the drawer row.
  doc.sale_noun = "order";
  doc.discount_cents = 4500;
  doc.tax_cents = 172414;
  doc.voided_count = 2;
  doc.voided_cents = 30000;
  doc.return_count = 1;
  doc.categories = {{"Drinks", 800000}, {"No category", 450000}};
  // Without payments the Payments heading still prints here, with the pending M-Pesa codes as its
  // row.
  doc.payments = {};
  doc.pending_mpesa_cents = 12000;
  doc.refunds = {{"Cash", 500}};
  doc.deposit_refunds = {{"M-Pesa", 2000}};
  // Two names bring this section out; a report with a single one omits it, as a later test checks.
  doc.cash_by_staff = {{"Achieng", 600000}, {"Otieno", 400000}};
  doc.cash_events = {{"Cash drops", 300000}, {"Cash out", 5000}};
  doc.drawer_opens_without_sale = 3;
  doc.expected_cash_cents = 1025000;
  // 1000000 - 1025000 = -25000, which prints as Short with 250.00: the label carries the sign, not
  // the amount.
  doc.counted_cash_cents = 1000000;
  const Blocks want{
      big("Shift closed Z0007"),
      centred("Duka Bora"),
      centred("Westlands - Till 1"),
      divider(),
      row("Cashier", "Achieng, closed by Otieno"),
      row("Opened", "05/03/2026 09:00"),
      row("Closed", "05/03/2026 20:00"),
      row("Printed", "05/03/2026 20:00"),
      divider(),
      row("Orders", "42"),
      row("Gross", "12,500.00"),
      row("Discounts", "-45.00"),
      row("Tax", "1,724.14"),
      row("Net takings", "12,500.00", true),
      row("Voided (2)", "300.00"),
      row("Returns", "1"),
      divider(),
      bold_text("By category"),
      row("Drinks", "8,000.00"),
      row("No category", "4,500.00"),
      divider(),
      bold_text("Payments"),
      row("M-Pesa codes not yet confirmed", "120.00"),
      bold_text("Refunds"),
      row("Cash", "-5.00"),
      bold_text("Bottle deposits paid back"),
      row("M-Pesa", "-20.00"),
      bold_text("Cash taken by"),
      row("Achieng", "6,000.00"),
      row("Otieno", "4,000.00"),
      bold_text("Cash in and out"),
      row("Cash drops", "3,000.00"),
      row("Cash out", "50.00"),
      row("Drawer opened without a order", "3"),
      divider(),
      row("Opening float", "5,000.00"),
      row("Expected cash", "10,250.00"),
      row("Counted cash", "10,000.00"),
      row("Short", "250.00", true),
      {Block::Feed{3}},
      {Block::Cut{true}},
  };
  EXPECT_EQ(reports::shift_report_blocks(doc), want);
}

TEST(ShiftReport, CashBalanceRowNeedsBothAmounts) {
  const struct {
    // The last row comes from counted minus expected: 5000 gives Over 50.00 and 0 gives Balanced.
    // With 9 x 10^18 on opposite sides of zero the difference is 18 x 10^18, beyond the int64
    // limit of about 9.22 x 10^18.
    std::optional<std::int64_t> expected;
    std::optional<std::int64_t> counted;
    Blocks tail;
  } cases[] = {
      {1025000, 1025000,
       {row("Expected cash", "10,250.00"), row("Counted cash", "10,250.00"), row("Balanced", "0.00", true)}},
      {1025000, 1030000,
       {row("Expected cash", "10,250.00"), row("Counted cash", "10,300.00"), row("Over", "50.00", true)}},
      {1025000, std::nullopt, {row("Expected cash", "10,250.00")}},
      {std::nullopt, 1000000, {row("Counted cash", "10,000.00")}},
      {std::nullopt, std::nullopt, {}},
      // A difference beyond the largest sum has no row.
      {-9'000'000'000'000'000'000, 9'000'000'000'000'000'000,
       {row("Expected cash", "-90,000,000,000,000,000.00"), row("Counted cash", "90,000,000,000,000,000.00")}},
      {9'000'000'000'000'000'000, -9'000'000'000'000'000'000,
       {row("Expected cash", "90,000,000,000,000,000.00"), row("Counted cash", "-90,000,000,000,000,000.00")}},
  };
  for (const auto& c : cases) {
    ShiftReportDoc doc = x_report();
    doc.expected_cash_cents = c.expected;
    doc.counted_cash_cents = c.counted;
    const Blocks blocks = reports::shift_report_blocks(doc);
    Blocks want{row("Opening float", "5,000.00")};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    finish(want);
    ASSERT_GE(blocks.size(), want.size());
    EXPECT_EQ(Blocks(blocks.end() - static_cast<std::ptrdiff_t>(want.size()), blocks.end()), want)
        << c.expected.value_or(-1) << " " << c.counted.value_or(-1);
  }
}

TEST(ShiftReport, AmountsPrintedNegatedHoldTheMostNegativeAtTheLargest) {
  ShiftReportDoc doc = x_report();
  // Negating the smallest value would give 9223372036854775808, one more than int64 holds, so the
  // printed amount stops at the largest value, one cent lower.
  doc.discount_cents = std::numeric_limits<std::int64_t>::min();
  doc.refunds = {{"Cash", std::numeric_limits<std::int64_t>::min()}};
  const Blocks blocks = reports::shift_report_blocks(doc);
  const std::string largest = "92,233,720,368,547,758.07";
  EXPECT_NE(std::ranges::find(blocks, row("Discounts", largest)), blocks.end());
  // The payments have a Cash row too, with 10,000.00. Searching for the whole row finds the refund
  // by its amount.
  EXPECT_NE(std::ranges::find(blocks, row("Cash", largest)), blocks.end());
}

TEST(ShiftReport, OneCashiersTakingsAndTheCountLabelFollowTheDocument) {
  ShiftReportDoc doc = x_report();
  doc.cash_by_staff = {{"Achieng", 1000000}};
  // The name does stand in the Cashier row, but on the right, where contains_row does not look.
  EXPECT_FALSE(contains_row(reports::shift_report_blocks(doc), "Achieng"));

  // The label is the noun with its first letter in upper case and an s at the end. The last noun
  // starts with ß, two bytes in UTF-8, whose upper case is SS, so one letter can grow into two. An
  // empty noun leaves the bare s.
  const struct {
    std::string noun;
    std::string label;
  } nouns[] = {{"sale", "Sales"}, {"order", "Orders"}, {"", "s"}, {"\xC3\x9F" "x", "SSxs"}};
  for (const auto& n : nouns) {
    doc.sale_noun = n.noun;
    EXPECT_TRUE(contains_row(reports::shift_report_blocks(doc), n.label)) << n.noun;
  }
}

TEST(CashEventSlip, ReasonPrintsWhenPresentEvenEmpty) {
  CashEventDoc doc;
  doc.title = "Cash out";
  doc.business_name = "Duka Bora";
  doc.amount_cents = 150000;
  doc.staff_name = "Achieng";
  doc.occurred_at = kOpened;
  doc.time_zone = "Africa/Nairobi";
  const Blocks head{big("Cash out"), centred("Duka Bora"), divider(), row("Amount KES", "1,500.00", true),
                    row("By", "Achieng"), row("At", "05/03/2026 09:00")};
  const struct {
    // A missing reason and an empty one differ: the first leaves the row out, the second prints it
    // with nothing after the label. Spaces around a reason are kept.
    std::optional<std::string> reason;
    std::optional<std::string> approved_by;
    Blocks rest;
  } cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"", std::nullopt, {text("Reason: ")}},
      {"  transport ", "Otieno", {text("Reason:   transport "), row("Approved by", "Otieno")}},
  };
  for (const auto& c : cases) {
    doc.reason = c.reason;
    doc.approved_by = c.approved_by;
    Blocks want = head;
    want.insert(want.end(), c.rest.begin(), c.rest.end());
    finish(want);
    EXPECT_EQ(reports::cash_event_blocks(doc), want) << c.reason.value_or("(none)");
  }
}

TEST(TestPage, ShowsTheRulerAndAQrCodeOnlyWhenSupported) {
  // The ruler has 32 digits, 0 to 9 repeated, to match the width of 32 passed below, so its last
  // digit falls on the last column.
  const Blocks body{
      big("Test page"),
      centred("Front counter"),
      divider(),
      text("01234567890123456789012345678901"),
      text("32 characters per line"),
      bold_text("Bold text"),
      {Block::Text{"Double height", Align::Left, false, true, false}},
      row("Item", "1,250.00"),
      {Block::Barcode{BarcodeKind::Ean13, "6161100000018"}},
  };
  Blocks without_qr = body;
  finish(without_qr);
  EXPECT_EQ(reports::test_page_blocks("Front counter", 32, false), without_qr);

  const Blocks with_qr = reports::test_page_blocks("Front counter", 32, true);
  // The three extra blocks are the QR code, the feed and the cut, which puts the QR code straight
  // after the body.
  ASSERT_EQ(with_qr.size(), body.size() + 3);
  EXPECT_EQ(Blocks(with_qr.begin(), with_qr.begin() + static_cast<std::ptrdiff_t>(body.size())), body);
  const auto* qr = std::get_if<Block::Qr>(&with_qr[body.size()].block);
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->size, 6);
  EXPECT_FALSE(qr->data.empty());
}

}  // namespace

}  // namespace reports_test
