/*
 * Compares the blocks that receipt_blocks builds with hand-written lists. The tests start from
 * retail_sale, change the fields under test and, apart from the first two, cut out one part with
 * section, which counts dividers: part 1 holds the receipt number and date, 2 the sold lines, 3
 * the totals, and 4 the footer. A customer takes part 4 and moves the footer to 5. A divider added
 * to or removed from the receipt therefore shifts the numbers passed to section.
 */
#include "printing/receipt.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "printing/document_blocks.hpp"

namespace receipt_test {

namespace {

using namespace printing::shapes;
using Blocks = std::vector<Block>;

constexpr std::int64_t kSaleTime = 1772708820000;  // 2026-03-05 11:07 UTC, 14:07 in Nairobi

ReceiptDocLine item(std::string name, std::string quantity, std::int64_t unit_price, std::int64_t amount) {
  ReceiptDocLine line;
  line.name = std::move(name);
  line.quantity = std::move(quantity);
  line.unit_price_cents = unit_price;
  line.amount_cents = amount;
  return line;
}

// The figures agree with one another: 2 x 15000 + 1.5 x 12000 = 48000, the 50000 paid leaves 2000
// change, and 6621 is the 16% tax contained in 48000 (48000 x 16 / 116, rounded). Tests that
// change one field do not recompute the others.
ReceiptDoc retail_sale() {
  ReceiptDoc doc;
  doc.business_name = "Duka Bora";
  doc.branch_name = "Westlands";
  doc.header_lines = {"PIN P051234567X", "Tel 0700 000000"};
  doc.receipt_number = "NRB1-000042";
  doc.created_at = kSaleTime;
  doc.cashier_name = "Achieng";
  ReceiptDocLine tomatoes = item("Tomatoes", "1.5", 12000, 18000);
  tomatoes.unit = "kg";
  doc.lines = {item("Sugar 1kg", "2", 15000, 30000), tomatoes};
  doc.subtotal_cents = 48000;
  doc.prices_include_tax = true;
  doc.tax_lines = {{"B", "VAT 16%", 6621}};
  doc.total_cents = 48000;
  // Fields in order: method, reference, amount, whether it still awaits confirmation, and the cash
  // handed over when that differs from the amount kept.
  doc.payments = {{"Cash", std::nullopt, 50000, false, std::nullopt}};
  doc.change_cents = 2000;
  doc.footer_lines = {"Asante sana"};
  doc.time_zone = "Africa/Nairobi";
  return doc;
}

// The blocks after the n-th divider, up to the next one.
Blocks section(const Blocks& blocks, int n) {
  // With n = 2 the third divider ends the loop, and the dividers themselves are left out. The last
  // part runs to the end, feed and cut included, and a receipt with fewer than n dividers gives an
  // empty result.
  Blocks out;
  int dividers = 0;
  for (const Block& block : blocks) {
    if (std::holds_alternative<Block::Divider>(block.block)) {
      if (++dividers > n) break;
      continue;
    }
    if (dividers == n) out.push_back(block);
  }
  return out;
}

TEST(Receipt, RetailSalePrintsItsSectionsInOrder) {
  // The full list is compared, so an extra, missing or moved block fails. The tomatoes row shows
  // kg because that line has a unit, and the tax row says "included" because prices_include_tax is
  // set.
  const Blocks want{
      big("Duka Bora"),
      centred("Westlands"),
      centred("PIN P051234567X"),
      centred("Tel 0700 000000"),
      divider(),
      row("Receipt", "NRB1-000042"),
      row("Date", "05/03/2026 14:07"),
      row("Served by", "Achieng"),
      divider(),
      text("Sugar 1kg"),
      row("  2 x 150.00", "300.00"),
      text("Tomatoes"),
      row("  1.5 kg x 120.00", "180.00"),
      divider(),
      row("Subtotal", "480.00"),
      row("VAT 16% included (B)", "66.21"),
      row("TOTAL KES", "480.00", true),
      row("Cash", "500.00"),
      row("Change", "20.00", true),
      divider(),
      centred("Asante sana"),
      {Block::Feed{3}},
      {Block::Cut{true}},
  };
  EXPECT_EQ(receipt::receipt_blocks(retail_sale()), want);
}

TEST(Receipt, CopyOfAVoidedSaleOpensWithCopyReprintTimeAndVoided) {
  ReceiptDoc doc = retail_sale();
  doc.voided = true;
  // One hour after the sale, in milliseconds: 14:07 becomes 15:07, so the reprint row cannot pass
  // with the sale's own time.
  doc.copy_printed_at = kSaleTime + 3'600'000;
  const Blocks blocks = receipt::receipt_blocks(doc);
  // This has to stop the test when it fails, as begin() + 4 would otherwise go past the end.
  ASSERT_GE(blocks.size(), 4u);
  EXPECT_EQ(Blocks(blocks.begin(), blocks.begin() + 4),
            (Blocks{big("COPY"), centred("Reprinted 05/03/2026 15:07"), big("VOIDED"), big("Duka Bora")}));
}

TEST(Receipt, EachKindOfLinePrintsItsOwnRows) {
  // Works on its own copy of the line and returns it, which lets a case set flags inside the
  // table.
  const auto with = [](ReceiptDocLine line, const std::function<void(ReceiptDocLine&)>& change) {
    change(line);
    return line;
  };
  const struct {
    std::string name;
    ReceiptDocLine line;
    Blocks want;
  } cases[] = {
      {"option of one prints its name only, no amount when 0",
       with(item("No onions", "1", 0, 0), [](ReceiptDocLine& l) { l.is_option = true; }),
       {row("No onions", "", false, 2)}},
      {"option of two prints the quantity",
       with(item("Extra cheese", "2", 5000, 10000), [](ReceiptDocLine& l) { l.is_option = true; }),
       {row("2 x Extra cheese", "100.00", false, 2)}},
      {"package part with an offer and a discount",
       with(item("Soda", "1", 8000, 8000),
            [](ReceiptDocLine& l) {
              // The reductions do not lower the part's own 80.00. They follow as negative rows,
              // set at 4 where the part has 2.
              l.is_package_item = true;
              l.offer_discount_cents = 500;
              l.discount_cents = 100;
            }),
       {row("Soda", "80.00", false, 2), row("Offer", "-5.00", false, 4), row("Discount", "-1.00", false, 4)}},
      {"deposit never prints adjustments",
       with(item("Bottle deposit", "2", 1000, 2000),
            [](ReceiptDocLine& l) {
              // Both discounts are set so that the single expected row proves they are ignored for
              // a deposit.
              l.is_deposit = true;
              l.discount_cents = 300;
              l.offer_discount_cents = 300;
            }),
       {row("  Bottle deposit 2 x 10.00", "20.00")}},
      {"staff discount alone prints only the discount row",
       with(item("Bread", "1", 6500, 6500), [](ReceiptDocLine& l) { l.discount_cents = 1000; }),
       {text("Bread"), row("  1 x 65.00", "65.00"), row("  Discount", "-10.00")}},
      {"offer, promotion and discount in that order",
       with(item("Milk 500ml", "3", 6000, 18000),
            [](ReceiptDocLine& l) {
              // The line amount prints before reductions, 3 x 60.00 = 180.00, and the reductions
              // follow with a minus: 50 cents become -0.50.
              l.offer_name = "3 for 150";
              l.offer_discount_cents = 3000;
              l.promotion_discount_cents = 900;
              l.discount_cents = 50;
            }),
       {text("Milk 500ml"), row("  3 x 60.00", "180.00"), row("  Offer: 3 for 150", "-30.00"),
        row("  Promotion", "-9.00"), row("  Discount", "-0.50")}},
      {"offer without a name",
       with(item("Eggs", "12", 1500, 18000), [](ReceiptDocLine& l) { l.offer_discount_cents = 1800; }),
       {text("Eggs"), row("  12 x 15.00", "180.00"), row("  Offer", "-18.00")}},
  };
  for (const auto& c : cases) {
    ReceiptDoc doc = retail_sale();
    doc.lines = {c.line};
    EXPECT_EQ(section(receipt::receipt_blocks(doc), 2), c.want) << c.name;
  }
}

TEST(Receipt, TotalsShowOnlyWhatTookSomethingOff) {
  const struct {
    std::string name;
    std::function<void(ReceiptDoc&)> change;
    Blocks want;
  } cases[] = {
      {"every saving, a service charge, tax added and a pending payment",
       [](ReceiptDoc& d) {
         d.offer_savings_cents = 3000;
         d.promotion_savings_cents = 900;
         d.discount_cents = 500;
         d.rewards_cents = 2000;
         // A charge of 0 still gets its row because the charge is present, unlike the savings,
         // which have no row in the cases that leave them unset.
         d.service_charge = ReceiptServiceCharge{"Service charge", 0};
         d.prices_include_tax = false;
         // A tax line with a zero amount prints as well, and an empty label leaves just the space
         // before (A).
         d.tax_lines = {{"B", "VAT 16%", 6621}, {"A", "", 0}};
         d.payments = {{"Cash", std::nullopt, 20000, false, std::nullopt},
                       {"M-Pesa", "QAB12CD34E", 28000, true, std::nullopt}};
         // A change of 0 leaves the Change row out.
         d.change_cents = 0;
       },
       {row("Subtotal", "480.00"), row("Offer savings", "-30.00"), row("Promotion savings", "-9.00"),
        row("Discount", "-5.00"), row("Rewards", "-20.00"), row("Service charge", "0.00"), row("VAT 16% (B)", "66.21"),
        row(" (A)", "0.00"), row("TOTAL KES", "480.00", true), row("Cash", "200.00"),
        row("M-Pesa QAB12CD34E (to confirm)", "280.00")}},
      {"named promotions replace the promotion savings row",
       [](ReceiptDoc& d) {
         d.promotions = {{"Weekend deal", 500}, {"Members day", 400}};
         // 500 + 400 = 900, the same saving given twice. The named rows must take the place of the
         // sum, or it would appear double.
         d.promotion_savings_cents = 900;
         d.tax_lines = {};
       },
       {row("Subtotal", "480.00"), row("Promotion: Weekend deal", "-5.00"), row("Promotion: Members day", "-4.00"),
        row("TOTAL KES", "480.00", true), row("Cash", "500.00"), row("Change", "20.00", true)}},
      {"cash that gave change shows what was handed over, not the amount kept",
       [](ReceiptDoc& d) {
         d.tax_lines = {};
         d.payments = {{"Cash", std::nullopt, 48000, false, 50000}};
       },
       {row("Subtotal", "480.00"), row("TOTAL KES", "480.00", true), row("Cash", "500.00"),
        row("Change", "20.00", true)}},
  };
  for (const auto& c : cases) {
    ReceiptDoc doc = retail_sale();
    c.change(doc);
    EXPECT_EQ(section(receipt::receipt_blocks(doc), 3), c.want) << c.name;
  }
}

TEST(Receipt, CustomerRowsStandBetweenTwoDividers) {
  const struct {
    std::string name;
    bool show_points;
    // The numbers in order: points earned, balance, time of the balance, points used. A missing
    // name leaves the masked phone alone, and a used or earned count of 0 has no row, while the
    // balance prints even without its time.
    ReceiptCustomer customer;
    Blocks want;
  } cases[] = {
      {"points hidden", false, {"0712345678", "Wanjiku", 12, 340, kSaleTime, 50},
       {row("Customer", "Wanjiku *******678")}},
      {"every points row", true, {"+254712345678", std::nullopt, 12, -40, kSaleTime, 50},
       {row("Customer", "*********678"), row("Points used", "50"), row("Points earned (about)", "12"),
        text("Points balance -40 as at 05/03/2026 14:07")}},
      {"balance without a date, nothing used or earned", true, {"0712345678", "Ann", 0, 1250, std::nullopt, 0},
       {row("Customer", "Ann *******678"), text("Points balance 1250")}},
  };
  for (const auto& c : cases) {
    ReceiptDoc doc = retail_sale();
    doc.show_points = c.show_points;
    doc.customer = c.customer;
    const Blocks blocks = receipt::receipt_blocks(doc);
    EXPECT_EQ(section(blocks, 4), c.want) << c.name;
    EXPECT_EQ(section(blocks, 5), (Blocks{centred("Asante sana"), {Block::Feed{3}}, {Block::Cut{true}}})) << c.name;
  }
}

TEST(Receipt, LinkToTheReceiptComesAfterTheFooter) {
  const struct {
    ReceiptLink link;
    Blocks want;
  } cases[] = {
      {receipt_link::None{}, {centred("Asante sana")}},
      {receipt_link::Online{"https://r.example/abc"},
       {centred("Asante sana"), centred("Your receipt online"), {Block::Qr{"https://r.example/abc", 6}}}},
      {receipt_link::BySms{}, {centred("Asante sana"), centred("Receipt link by SMS")}},
  };
  for (const auto& c : cases) {
    ReceiptDoc doc = retail_sale();
    doc.link = c.link;
    Blocks want = c.want;
    // Adds the feed and cut that end a receipt, since section returns them along with the footer.
    finish(want);
    EXPECT_EQ(section(receipt::receipt_blocks(doc), 4), want) << c.link.index();
  }
}

}  // namespace

}  // namespace receipt_test
