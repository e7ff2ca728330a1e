/*
 * Builds the blocks of the shift report, the cash event slip and the test page. Each public
 * function fills a vector of its own from top to bottom, passes it to finish and returns it, so a
 * row's place in the code is its place on paper. Amounts that went out are held as positive
 * numbers and turned by minus on their way to the text. The one figure worked out here is the
 * difference between counted and expected cash.
 */
#include "printing/reports.hpp"

#include <string>

#include "printing/document_blocks.hpp"
#include "printing/print_texts.hpp"
#include "records/money.hpp"
#include "records/upper_case.hpp"

namespace reports {
namespace {

using namespace printing::shapes;
using printing::format_amount;

// Any web address serves; the test page only shows that the printer draws QR codes.
constexpr std::string_view kTestPageAddress = "https://vorlek.example/test-page";

// The most negative amount has no negative: its minus is held at the largest.
std::int64_t minus(std::int64_t cents) { return money::saturate(-money::Wide{cents}); }

// One row for each entry, in the order given; an empty list adds nothing, so a caller that prints
// a heading has to test for emptiness first. With `negated`, 25000 prints as -250.00.
void amount_rows(std::vector<Block>& blocks, const std::vector<ReportRow>& rows, bool negated) {
  for (const ReportRow& r : rows) blocks.push_back(row(r.label, format_amount(negated ? minus(r.amount_cents) : r.amount_cents)));
}

}  // namespace

std::vector<Block> shift_report_blocks(const ShiftReportDoc& doc) {
  const pricing::TimeZone zone = printing::document_zone(doc.time_zone);
  // The zone is looked up once and captured by reference, so all times on the report are in the
  // same zone.
  const auto time = [&](std::int64_t at) { return printing::format_local_time(at, zone); };
  std::vector<Block> blocks;

  blocks.push_back(big(doc.title));
  blocks.push_back(centred(doc.business_name));
  blocks.push_back(centred(doc.branch_name + " - " + doc.device_name));
  blocks.push_back(divider());
  blocks.push_back(row("Cashier", doc.cashier));
  blocks.push_back(row("Opened", time(doc.opened_at)));
  if (doc.closed_at) blocks.push_back(row("Closed", time(*doc.closed_at)));
  blocks.push_back(row("Printed", time(doc.printed_at)));
  blocks.push_back(divider());

  // The document chooses the noun: "order" gives the label "Orders" here and "Drawer opened
  // without a order" further down keeps it as it stands.
  blocks.push_back(row(utf8::upper_first(doc.sale_noun) + "s", std::to_string(doc.sale_count)));
  blocks.push_back(row("Gross", format_amount(doc.gross_cents)));
  blocks.push_back(row("Discounts", format_amount(minus(doc.discount_cents))));
  // Tested against zero and not for being positive, so a negative tax, as a shift with more
  // returned than sold could have, still prints.
  if (doc.tax_cents != 0) blocks.push_back(row("Tax", format_amount(doc.tax_cents)));
  blocks.push_back(row("Net takings", format_amount(doc.net_cents), true));
  blocks.push_back(row("Voided (" + std::to_string(doc.voided_count) + ")", format_amount(doc.voided_cents)));
  blocks.push_back(row("Returns", std::to_string(doc.return_count)));

  if (!doc.categories.empty()) {
    blocks.push_back(divider());
    blocks.push_back(bold_text("By category"));
    amount_rows(blocks, doc.categories, false);
  }
  // Payments keep their heading even when the list is empty, whereas the lists after them drop
  // heading and rows together.
  blocks.push_back(divider());
  blocks.push_back(bold_text("Payments"));
  amount_rows(blocks, doc.payments, false);
  if (doc.pending_mpesa_cents > 0)
    blocks.push_back(row("M-Pesa codes not yet confirmed", format_amount(doc.pending_mpesa_cents)));
  if (!doc.refunds.empty()) {
    blocks.push_back(bold_text("Refunds"));
    // Refunds are held as positive amounts and printed with a minus, because the money left the
    // till. Cash in and out below is printed with the sign it already has.
    amount_rows(blocks, doc.refunds, true);
  }
  if (!doc.deposit_refunds.empty()) {
    blocks.push_back(bold_text("Bottle deposits paid back"));
    amount_rows(blocks, doc.deposit_refunds, true);
  }
  // One cashier's cash is the whole cash: shown only when it is shared out.
  if (doc.cash_by_staff.size() >= 2) {
    blocks.push_back(bold_text("Cash taken by"));
    amount_rows(blocks, doc.cash_by_staff, false);
  }
  if (!doc.cash_events.empty()) {
    blocks.push_back(bold_text("Cash in and out"));
    amount_rows(blocks, doc.cash_events, false);
  }
  blocks.push_back(row("Drawer opened without a " + doc.sale_noun, std::to_string(doc.drawer_opens_without_sale)));
  blocks.push_back(divider());

  blocks.push_back(row("Opening float", format_amount(doc.opening_float_cents)));
  if (doc.expected_cash_cents) blocks.push_back(row("Expected cash", format_amount(*doc.expected_cash_cents)));
  // Without a count there is no Counted cash row and no verdict. With a count but no expected
  // amount the count prints alone, since there is nothing to compare it with.
  if (doc.counted_cash_cents) {
    blocks.push_back(row("Counted cash", format_amount(*doc.counted_cash_cents)));
    // A difference whose size leaves the range of a sum is not printed.
    const auto difference = doc.expected_cash_cents ? money::sub(*doc.counted_cash_cents, *doc.expected_cash_cents)
                                                    : std::nullopt;
    // The verdict word carries the direction, so the amount is printed without a sign. Expected
    // 10,000.00 and counted 9,500.00 give a difference of -50000 cents, a size of 50000 and the
    // row "Short 500.00".
    const auto size = difference && *difference < 0 ? money::sub(0, *difference) : difference;
    if (size) {
      // Reading the difference is allowed here because a size exists only when the difference
      // does.
      const char* verdict = *difference < 0 ? "Short" : *difference == 0 ? "Balanced" : "Over";
      blocks.push_back(row(verdict, format_amount(*size), true));
    }
  }
  finish(blocks);
  return blocks;
}

// The reason and the approver are optional, and each row is left out when its value is missing.
// The reason is a text block, not a row, as it has no right-hand value.
std::vector<Block> cash_event_blocks(const CashEventDoc& doc) {
  std::vector<Block> blocks;
  blocks.push_back(big(doc.title));
  blocks.push_back(centred(doc.business_name));
  blocks.push_back(divider());
  blocks.push_back(row("Amount KES", format_amount(doc.amount_cents), true));
  blocks.push_back(row("By", doc.staff_name));
  blocks.push_back(row("At", printing::format_local_time(doc.occurred_at, printing::document_zone(doc.time_zone))));
  if (doc.reason) blocks.push_back(text("Reason: " + *doc.reason));
  if (doc.approved_by) blocks.push_back(row("Approved by", *doc.approved_by));
  finish(blocks);
  return blocks;
}

std::vector<Block> test_page_blocks(std::string_view printer_name, std::size_t characters_per_line, bool supports_qr) {
  std::vector<Block> blocks;
  blocks.push_back(big("Test page"));
  blocks.push_back(centred(std::string(printer_name)));
  blocks.push_back(divider());
  std::string ruler;
  // The digits start again at 0 after every ten, so positions can be counted on paper: a width of
  // 12 prints 012345678901, and a width of 0 gives an empty ruler.
  for (std::size_t i = 0; i < characters_per_line; ++i) ruler += static_cast<char>('0' + i % 10);
  blocks.push_back(text(std::move(ruler)));
  blocks.push_back(text(std::to_string(characters_per_line) + " characters per line"));
  blocks.push_back(bold_text("Bold text"));
  blocks.push_back({Block::Text{"Double height", Align::Left, false, true, false}});
  blocks.push_back(row("Item", "1,250.00"));
  // An EAN-13 code ends in a check digit, so the digits cannot be changed freely. Here the first
  // twelve, weighted 1 and 3 in turn, add up to 22, and 8 brings that to 30.
  blocks.push_back({Block::Barcode{BarcodeKind::Ean13, "6161100000018"}});
  if (supports_qr) blocks.push_back({Block::Qr{std::string(kTestPageAddress), 6}});
  finish(blocks);
  return blocks;
}

}  // namespace reports
