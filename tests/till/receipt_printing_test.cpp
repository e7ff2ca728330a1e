/*
 * Follows a sale from its record to paper. receipt_doc joins the sale with names, customer,
 * offers, taxes and bill data from the store; print_sale_receipt lays that out, keeps the first
 * original in sale_receipts and queues a job when there is a receipt printer; queue_void_slip
 * makes a shorter slip and keeps none. Most tests change one part of the same cash sale and
 * compare the document's fields, while the later ones check the stored rows, jobs and preview
 * text. The store is read anew for each document, so an SQL change between two calls shows in the
 * second.
 */
#include "till/receipt_printing.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/sale_receipts.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "printing/receipt.hpp"
#include "records/block_list.hpp"
#include "tests/till/print_queue_fixture.hpp"

namespace receipt_printing_test {
namespace {

using testing_support::first_row;
using testing_support::plain_line;

// The sale, its lines, its payments and the bill below all carry this uuid, which is how the
// receipt code finds the bill for a sale.
constexpr std::string_view SALE = "0192f0a0-0000-7000-8000-0000000000s1";

class ReceiptPrintingTest : public testing_support::PrintQueueTest {
 protected:
  void SetUp() override {
    PrintQueueTest::SetUp();
    // The name has to be found by id from the sample sale's cashier; the header test deletes this
    // row to see what remains without it.
    sql("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
        "VALUES ('staff-1', 'Wanjiru', 'cashier', '[]', 0, 1, 1)");
    sql("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) VALUES ('branch-1', 'Westlands', 0, 1, 1)");
  }

  // A cash sale of two plain lines, no customer.
  static SaleRecord cash_sale() {
    // Only the lines and payments are replaced. The header keeps the sample's totals, so its
    // subtotal of 10'000 does not match the two lines' 11'500; tests that need matching sums set
    // the header themselves.
    SaleRecord sale = testing_support::sample_sale(SALE, "NRB-000042");
    sale.header.customer_uuid.reset();
    sale.header.server_receipt_url.reset();
    sale.lines = {plain_line(SALE, "line-1", 0, "Milk 500ml", 6'000), plain_line(SALE, "line-2", 1, "Bread", 5'500)};
    sale.payments = {testing_support::sample_payment(SALE, "pay-1", 0, pricing::PaymentMethod::Cash, 12'000)};
    sale.payments[0].reference.reset();
    return sale;
  }

  void customer(std::string_view uuid, bool walk_in, bool created_locally) {
    // Every customer gets the same phone, name and 320 points, so differences on the receipt come
    // from the two flags alone.
    ASSERT_TRUE(conn.execute("INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, created_locally, "
                             "updated_seq) VALUES (?1, '0712345678', 'Achieng', 320, ?2, ?3, 1)",
                             uuid, walk_in, created_locally)
                    .has_value());
  }

  ReceiptDoc doc(const SaleRecord& sale, bool copy = false, std::int64_t at = 0) {
    auto built = printing_ops::receipt_doc(conn, sale, copy, at);
    // On failure the test goes on with an empty document, so later checks in the same test may
    // fail as a result of this one.
    EXPECT_TRUE(built.has_value()) << built.error().message();
    return built.value_or(ReceiptDoc{});
  }
};

TEST_F(ReceiptPrintingTest, TillWithoutDeviceStateBuildsNothing) {
  const SaleRecord sale = cash_sale();
  store_sale(sale);
  // A printer with a drawer is in place, so the missing device row is the only thing that can stop
  // the printing.
  save_printer(receipt_printer("p1", 2));
  sql("DELETE FROM device_state");

  auto printed = printing_ops::print_sale_receipt(conn, sale, false, 0, true);
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error().code(), "not_found");
  EXPECT_EQ(printed.error().message(), "database: not found: device_state");
  auto slip = printing_ops::queue_void_slip(conn, sale, "Wrong item", "Wanjiru", std::nullopt, 0);
  ASSERT_FALSE(slip.has_value());
  EXPECT_EQ(slip.error().message(), "database: not found: device_state");
  // The failure comes before anything is written: neither a stored receipt nor a job is left
  // behind.
  EXPECT_EQ(count("sale_receipts"), 0);
  EXPECT_EQ(count("print_jobs"), 0);
}

TEST_F(ReceiptPrintingTest, HeaderNamesComeFromTheStoreAtPrintTime) {
  // The header text is split at its line breaks and a line of only spaces is dropped, so three
  // lines become two.
  tenant_settings(R"({"name": "Mama Mboga Stores", "receipt": {"header_lines": "Tel 0700 000 000\n  \nPIN P051"}})");
  ReceiptDoc printed = doc(cash_sale());
  EXPECT_EQ(printed.business_name, "Mama Mboga Stores");
  EXPECT_EQ(printed.branch_name, "Westlands");
  EXPECT_EQ(printed.cashier_name, "Wanjiru");
  EXPECT_EQ(printed.header_lines, (std::vector<std::string>{"Tel 0700 000 000", "PIN P051"}));
  EXPECT_EQ(printed.receipt_number, "NRB-000042");
  EXPECT_EQ(printed.created_at, 1'700'000'000'000);
  EXPECT_FALSE(printed.copy_printed_at);

  sql("UPDATE branches SET name = 'Westlands Mall'");
  // The sale is unchanged; only the branch row was renamed. Names are therefore not fixed in the
  // sale, and an old sale shows the current branch name.
  EXPECT_EQ(doc(cash_sale()).branch_name, "Westlands Mall");

  sql("DELETE FROM branches; DELETE FROM staff; DELETE FROM settings");
  printed = doc(cash_sale());
  // With the rows gone, the branch and business names fall back to other values, while the
  // cashier's name is left empty and is not an error.
  EXPECT_EQ(printed.branch_name, "NRB");
  EXPECT_EQ(printed.business_name, "Corner Cafe");
  EXPECT_EQ(printed.cashier_name, "");
}

TEST_F(ReceiptPrintingTest, CustomerRowsAndLinkFollowTheCustomer) {
  tenant_settings(R"({"receipt": {"sms_link": true}})");
  customer("cust-walk-in", true, false);
  customer("cust-local", false, true);
  customer("cust-known", false, false);
  sql("UPDATE device_state SET last_pull_at = 1700000100000");

  SaleRecord sale = cash_sale();
  sale.header.customer_uuid = "cust-walk-in";
  ReceiptDoc printed = doc(sale);
  // Link messages are switched on and the walk-in row has a phone and points, yet neither customer
  // rows nor a link are printed for it.
  EXPECT_FALSE(printed.customer);
  EXPECT_EQ(printed.link, ReceiptLink{receipt_link::None{}});

  sale.header.customer_uuid = "cust-missing";
  // An id without a customer row prints as a sale without a customer and does not stop the
  // receipt.
  EXPECT_FALSE(doc(sale).customer);

  sale.header.customer_uuid = "cust-local";
  // With no awarded points yet, the receipt shows the estimate of 12. The third sale below has
  // both, and there the awarded 15 wins.
  sale.header.points_awarded.reset();
  sale.header.points_estimate = 12;
  sale.header.points_spent = 40;
  printed = doc(sale);
  ASSERT_TRUE(printed.customer);
  EXPECT_EQ(printed.customer->phone, "0712345678");
  EXPECT_EQ(printed.customer->name, "Achieng");
  EXPECT_EQ(printed.customer->points_earned, 12);
  // The row holds 320, but for a customer created on this till the balance is withheld. The known
  // customer further down, with the same row values otherwise, does show it.
  EXPECT_FALSE(printed.customer->points_balance);
  // The balance is dated with the device's last pull, since that is how fresh the stored points
  // can be.
  EXPECT_EQ(printed.customer->points_balance_at, 1'700'000'100'000);
  EXPECT_EQ(printed.customer->points_used, 40);
  // There is no receipt address from the server yet, so the link is promised by SMS. Once the sale
  // has an address, as in the last case, that address is printed instead.
  EXPECT_EQ(printed.link, ReceiptLink{receipt_link::BySms{}});

  sale.header.customer_uuid = "cust-known";
  sale.header.points_awarded = 15;
  sale.header.server_receipt_url = "https://r.example.test/abc";
  printed = doc(sale);
  ASSERT_TRUE(printed.customer);
  EXPECT_EQ(printed.customer->points_earned, 15);
  EXPECT_EQ(printed.customer->points_balance, 320);
  EXPECT_EQ(printed.link, ReceiptLink{receipt_link::Online{"https://r.example.test/abc"}});
}

TEST_F(ReceiptPrintingTest, LinesCarryUnitsOffersTaxesAndPackageParts) {
  // The offer is stored as inactive and its name must still print, since the sale was made while
  // using it.
  sql("INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) "
      "VALUES ('offer-1', 'Two for one', 'percent_off', '50', '{}', 0, 1)");
  SaleRecord sale = cash_sale();
  auto& lines = sale.lines;
  // When both are set, per_unit is printed and not unit_symbol, so this line shows "pc". The
  // second line has "pc" only as its symbol and shows no unit, while "kg" as a symbol is shown.
  lines[0].per_unit = "pc";
  lines[0].unit_symbol = "kg";
  lines[0].offer_uuid = "offer-1";
  lines[0].offer_discount_cents = 300;
  lines[0].staff_discount_cents = 40;
  lines[0].reward_discount_cents = 20;
  lines[0].tax_code = "B";
  lines[0].taxable_cents = 5'000;
  lines[0].tax_cents = 800;
  lines[1].unit_symbol = "pc";
  // No such offer exists; the line prints without an offer name instead of failing.
  lines[1].offer_uuid = "offer-gone";
  lines[1].tax_code = "b";
  lines[1].taxable_cents = 4'000;
  lines[1].tax_cents = 640;
  auto third = plain_line(SALE, "line-3", 2, "Car wash", 1'000);
  third.unit_symbol = "kg";
  // Quantities are held in thousandths, so this is 1.5. The package holds 2 of its part, and the
  // printed part therefore reads 2 x 1.5 = 3.
  third.quantity = {1500};
  third.tax_code = "B";
  third.taxable_cents = 900;
  third.tax_cents = 100;
  PackageItem wax;
  wax.name = "Wax";
  wax.quantity = 2;
  third.package_items = {wax};
  auto untaxed = plain_line(SALE, "line-4", 3, "Bag", 500);
  untaxed.tax_code = "X";
  untaxed.tax_cents = 10;  // no taxable amount: not a tax line
  auto unknown = plain_line(SALE, "line-5", 4, "Levy", 100);
  unknown.tax_code = "Z";
  unknown.taxable_cents = 100;
  unknown.tax_cents = 5;
  lines.push_back(third);
  lines.push_back(untaxed);
  lines.push_back(unknown);

  const ReceiptDoc printed = doc(sale);
  // Five sale lines and one package part, which takes a row of its own straight after its parent
  // and moves "Bag" to index 4.
  ASSERT_EQ(printed.lines.size(), 6u);
  EXPECT_EQ(printed.lines[0].unit, "pc");
  EXPECT_EQ(printed.lines[0].offer_name, "Two for one");
  // Staff and reward discounts are added, 40 + 20 = 60. The offer's 300 stays in a field of its
  // own so that it can print beside the offer name.
  EXPECT_EQ(printed.lines[0].discount_cents, 60);
  EXPECT_EQ(printed.lines[0].offer_discount_cents, 300);
  EXPECT_FALSE(printed.lines[1].unit);
  EXPECT_FALSE(printed.lines[1].offer_name);
  EXPECT_EQ(printed.lines[2].unit, "kg");
  EXPECT_EQ(printed.lines[2].quantity, "1.5");
  ReceiptDocLine part;
  part.name = "Wax";
  part.quantity = "3";
  part.is_package_item = true;
  EXPECT_EQ(printed.lines[3], part);
  EXPECT_EQ(printed.lines[4].name, "Bag");

  // Lines are summed by the exact code: "B" gives 800 + 100 = 900, and "b" stays apart with 640
  // although both find the same label. "X" is missing because it has no taxable amount, and the
  // unknown "Z" is kept with an empty label so that its tax does not vanish.
  const std::vector<ReceiptTaxLine> taxes = {{"B", "VAT 16%", 900}, {"b", "VAT 16%", 640}, {"Z", "", 5}};
  EXPECT_EQ(printed.tax_lines, taxes);
}

TEST_F(ReceiptPrintingTest, TotalsPaymentsAndRewards) {
  SaleRecord sale = cash_sale();
  sale.payments.push_back(testing_support::sample_payment(SALE, "pay-2", 1, pricing::PaymentMethod::Other, 100));
  sale.payments.back().reference.reset();
  auto mpesa = testing_support::sample_payment(SALE, "pay-3", 2, pricing::PaymentMethod::Mpesa, 2'000);
  mpesa.reference = "QK7ABC123";
  // A payment still pending is printed all the same, marked by the true in the expected list.
  mpesa.status = TenderStatus::Pending;
  sale.payments.push_back(mpesa);
  sale.payments.push_back(testing_support::sample_payment(SALE, "pay-4", 3, pricing::PaymentMethod::Account, 50));
  sale.payments.back().reference.reset();
  const auto redemption = [](std::optional<std::int64_t> line_position, std::int64_t discount_cents) {
    SaleRedemptionRow r;
    r.line_position = line_position;
    r.discount_cents = discount_cents;
    return r;
  };
  // The reward tied to a line is left out of the sum, as it belongs to that line's discount; only
  // the two for the whole sale count, 5'000 + 1'000 = 6'000.
  sale.redemptions = {redemption(0, 700), redemption(std::nullopt, 5'000), redemption(std::nullopt, 1'000)};
  const auto promotion = [](std::string name, std::int64_t discount_cents) {
    SalePromotionRow p;
    p.name = std::move(name);
    p.discount_cents = discount_cents;
    return p;
  };
  // A promotion that took nothing off is not printed, so only "Weekend" remains.
  sale.promotions = {promotion("Weekend", 300), promotion("Expired", 0)};
  sale.header.status = SaleStatus::Voided;

  const ReceiptDoc printed = doc(sale);
  const std::vector<ReceiptPayment> payments = {{"Cash", std::nullopt, 12'000, false, std::nullopt},
                                                {"other", std::nullopt, 100, false, std::nullopt},
                                                {"M-Pesa", "QK7ABC123", 2'000, true, std::nullopt},
                                                {"Company account", std::nullopt, 50, false, std::nullopt}};
  EXPECT_EQ(printed.payments, payments);
  EXPECT_EQ(printed.rewards_cents, 6'000);
  EXPECT_EQ(printed.promotions, (std::vector<ReceiptPromotion>{{"Weekend", 300}}));
  // These amounts come from the sale's header and are not recomputed from lines or payments, whose
  // sums differ here.
  EXPECT_EQ(printed.subtotal_cents, 10'000);
  EXPECT_EQ(printed.offer_savings_cents, 500);
  EXPECT_EQ(printed.promotion_savings_cents, 300);
  EXPECT_EQ(printed.discount_cents, 100);
  EXPECT_EQ(printed.total_cents, 8'850);
  EXPECT_EQ(printed.change_cents, 150);
  EXPECT_TRUE(printed.voided);
  // This sale has no bill in the store, so there is nothing that could name a service charge.
  EXPECT_FALSE(printed.service_charge);
}

// Handed 500 for 190: the receipt shows what was handed over and the change, the stored amount stays 190.
TEST_F(ReceiptPrintingTest, CashThatGaveChangeShowsWhatWasHandedOver) {
  SaleRecord sale = cash_sale();
  sale.lines = {plain_line(SALE, "line-1", 0, "Sugar 2kg", 19'000)};
  // The header is brought into line with the single 190.00 item, so that the printed total and
  // change agree: 50'000 - 19'000 = 31'000 cents.
  sale.header.subtotal_cents = sale.header.total_cents = 19'000;
  sale.header.offer_discount_cents = sale.header.promotion_discount_cents = sale.header.sale_discount_cents = 0;
  sale.header.change_cents = 31'000;
  sale.payments[0].amount_cents = 19'000;
  sale.payments[0].tendered_cents = 50'000;
  sale.payments[0].change_cents = 31'000;

  const ReceiptDoc printed = doc(sale);
  ASSERT_EQ(printed.payments.size(), 1U);
  EXPECT_EQ(printed.payments[0].amount_cents, 19'000);
  // Both amounts are in the document; the layout prints the tendered one in the cash row when it
  // is present.
  EXPECT_EQ(printed.payments[0].tendered_cents, 50'000);

  store_sale(sale);
  auto receipt = printing_ops::print_sale_receipt(conn, sale, false, 0, false);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
  std::vector<std::string> rows;
  // The gap between label and amount depends on the paper width, so only the start and the end of
  // each row are compared.
  std::istringstream lines(receipt->preview);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Cash") || line.starts_with("Change")) rows.push_back(line);
  ASSERT_EQ(rows.size(), 2U) << receipt->preview;
  EXPECT_TRUE(rows[0].starts_with("Cash ") && rows[0].ends_with(" 500.00")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("Change ") && rows[1].ends_with(" 310.00")) << rows[1];
}

TEST_F(ReceiptPrintingTest, OnlyCashThatGaveChangeCarriesTheTenderedAmount) {
  struct Case {
    const char* name;
    pricing::PaymentMethod method;
    std::int64_t tendered_cents;
    std::int64_t change_cents;
    std::optional<std::int64_t> shown_tendered;
  };
  // The tendered amount appears only for cash with change. Exact cash would just repeat the
  // amount, and a card payment shows none even when a different tendered value is stored.
  const Case cases[] = {
      {"cash with change", pricing::PaymentMethod::Cash, 20'000, 8'000, 20'000},
      {"exact cash", pricing::PaymentMethod::Cash, 12'000, 0, std::nullopt},
      {"card with a tendered amount", pricing::PaymentMethod::Card, 20'000, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaleRecord sale = cash_sale();
    sale.payments[0].method = c.method;
    sale.payments[0].tendered_cents = c.tendered_cents;
    sale.payments[0].change_cents = c.change_cents;
    const ReceiptDoc printed = doc(sale);
    ASSERT_EQ(printed.payments.size(), 1U);
    EXPECT_EQ(printed.payments[0].amount_cents, 12'000);
    EXPECT_EQ(printed.payments[0].tendered_cents, c.shown_tendered);
  }
}

TEST_F(ReceiptPrintingTest, BillPrintsOptionsThenDepositsAfterTheirDish) {
  // Two units of the item go into each chosen option, which the receipt has to divide out again
  // when it prints the option's quantity.
  sql("INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, quantity_per_parent) VALUES "
      "('mod-rice', 'g1', 'Rice', 0, 'item-rice', '2.000')");
  repo::restaurant::Tab bill;
  bill.sale_uuid = SALE;
  bill.receipt_number = "NRB-000042";
  bill.receipt_counter = 42;
  bill.order_type = "dine_in";
  bill.waiter_staff_uuid = bill.opened_by_staff_uuid = "staff-1";
  bill.opened_at = 1;
  bill.tab_version = 1;
  bill.status = "paid";
  ASSERT_TRUE(repo::restaurant::insert_tab(conn, bill).has_value());
  // The lambda returns nothing, which the ASSERT inside it requires.
  const auto bill_line = [&](std::string uuid, std::int64_t position, std::optional<std::string> parent,
                             std::optional<std::string> modifier, std::string name) {
    TabLine l;
    l.uuid = std::move(uuid);
    l.sale_uuid = SALE;
    l.position = position;
    l.parent_line_uuid = std::move(parent);
    l.modifier_uuid = std::move(modifier);
    l.name = std::move(name);
    l.quantity = {1000};
    l.added_by_staff_uuid = "staff-1";
    auto r = repo::restaurant::insert_tab_line(conn, l);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  };
  bill_line("dish", 0, std::nullopt, std::nullopt, "Tilapia");
  // Named differently from the sale's "Rice" line on purpose, so the expected text shows that an
  // option's name is taken from the bill.
  bill_line("opt-rice", 1, "dish", "mod-rice", "Rice (bill)");
  bill_line("opt-chilli", 2, "dish", std::nullopt, "Chilli");
  bill_line("soda", 3, std::nullopt, std::nullopt, "Soda");

  SaleRecord sale = cash_sale();
  auto deposit = plain_line(SALE, "deposit", 0, "Bottle deposit", 1'000);
  // Linked to the dish but stored at position 0, ahead of it. The position alone would print the
  // deposit first.
  deposit.deposit_for_line_uuid = "dish";
  auto charge = plain_line(SALE, "charge", 1, "Service charge", 500);
  // A custom line that is not on the bill. As long as the bill carries no note about its service
  // charge, this line is taken to be it.
  charge.is_custom = true;
  auto rice = plain_line(SALE, "opt-rice", 3, "Rice", 0);
  // The sale counts stock units: 4 units at 2 per option print as a quantity of 2.
  rice.quantity = {4000};
  // The lines are out of order and the options have lower positions than their dish. Top-level
  // lines go by position, so the soda at 2 comes before the dish at 5, and then each dish is
  // followed by its options and last its deposits.
  sale.lines = {deposit, charge, plain_line(SALE, "soda", 2, "Soda", 800), rice,
                plain_line(SALE, "opt-chilli", 4, "Chilli", 0), plain_line(SALE, "dish", 5, "Tilapia", 9'000)};
  sale.header.subtotal_cents = 11'300;

  const ReceiptDoc printed = doc(sale);
  std::vector<std::string> order;
  for (const auto& line : printed.lines)
    order.push_back(line.name + "|" + line.quantity + (line.is_option ? "|option" : "") +
                    (line.is_deposit ? "|deposit" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"Soda|1", "Tilapia|1", "Rice (bill)|2|option", "Chilli|1|option",
                                             "Bottle deposit|1|deposit"}));
  ASSERT_TRUE(printed.service_charge);
  EXPECT_EQ(*printed.service_charge, (ReceiptServiceCharge{"Service charge", 500}));
  // The service charge has a row of its own, so it is taken out of the subtotal: 11'300 - 500 =
  // 10'800. Left in, it would appear to be charged twice.
  EXPECT_EQ(printed.subtotal_cents, 10'800);

  // A recorded note without a line: no service charge, the custom line prints as a line.
  ASSERT_TRUE(repo::restaurant::set_service_charge_line(conn, SALE, std::nullopt).has_value());
  const ReceiptDoc noted = doc(sale);
  EXPECT_FALSE(noted.service_charge);
  EXPECT_EQ(noted.subtotal_cents, 11'300);
  // All six sale lines print now, the charge among them, and so the subtotal keeps its 500.
  EXPECT_EQ(noted.lines.size(), 6u);
}

TEST_F(ReceiptPrintingTest, OriginalIsStoredOnceAndCopiesNever) {
  const SaleRecord sale = cash_sale();
  store_sale(sale);
  auto printer = receipt_printer("p1", 5);
  // Below the minimum, so that the stored width of 16 shows that the width actually used is saved
  // and not the printer's setting.
  printer.characters_per_line = 12;
  printer.supports_qr = false;
  save_printer(printer);

  auto original = printing_ops::print_sale_receipt(conn, sale, false, 0, true);
  ASSERT_TRUE(original.has_value()) << original.error().message();
  EXPECT_TRUE(original->drawer_opened);
  ASSERT_TRUE(original->job_uuid);
  const auto stored = repo::sales::load_receipt(conn, SALE).value();
  ASSERT_TRUE(stored);
  // Built again through doc(), before any name changes, to compare with what was stored. The
  // receipt is kept as blocks and not as text, which leaves the layout to be done later at any
  // width.
  const auto blocks = receipt::receipt_blocks(doc(sale));
  EXPECT_EQ(stored->blocks, block_list::to_json(blocks));
  EXPECT_EQ(stored->characters_per_line, 16);
  EXPECT_FALSE(stored->supports_qr);
  EXPECT_TRUE(stored->printed_on_paper);
  EXPECT_EQ(original->preview, layout::preview_lines(blocks, 16));
  const auto job = repo::print_jobs::by_uuid(conn, *original->job_uuid).value();
  EXPECT_EQ(job->kind, "receipt");
  EXPECT_EQ(job->source_uuid, std::string(SALE));

  // From here on a rebuilt receipt would carry another cashier, so overwriting the stored original
  // would show in the block comparison below.
  sql("UPDATE staff SET name = 'Someone else'");
  auto copy = printing_ops::print_sale_receipt(conn, sale, true, 1'700'000'900'000, false);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_FALSE(copy->drawer_opened);
  EXPECT_EQ(repo::print_jobs::by_uuid(conn, *copy->job_uuid).value()->kind, "receipt_copy");
  EXPECT_NE(copy->preview.find("COPY"), std::string::npos);
  // Printing an original a second time succeeds and queues paper, but the first stored version
  // stays as it was.
  ASSERT_TRUE(printing_ops::print_sale_receipt(conn, sale, false, 0, false).has_value());
  EXPECT_EQ(repo::sales::load_receipt(conn, SALE).value()->blocks, stored->blocks);
  EXPECT_EQ(count("sale_receipts"), 1);
  // Two originals and one copy, each with a job of its own, against a single stored receipt.
  EXPECT_EQ(count("print_jobs"), 3);
}

TEST_F(ReceiptPrintingTest, OriginalWithoutPrinterIsKeptForTheScreen) {
  const SaleRecord sale = cash_sale();
  store_sale(sale);
  auto printed = printing_ops::print_sale_receipt(conn, sale, false, 0, true);
  ASSERT_TRUE(printed.has_value()) << printed.error().message();
  EXPECT_FALSE(printed->job_uuid);
  EXPECT_FALSE(printed->drawer_opened);
  // Without a printer the receipt is stored with the fallback width of 48 and QR codes allowed,
  // and with printed_on_paper at 0 because no job exists.
  EXPECT_EQ(first_row(conn, "SELECT characters_per_line, supports_qr, printed_on_paper FROM sale_receipts"),
            "48|1|0");
  EXPECT_EQ(count("print_jobs"), 0);
}

TEST_F(ReceiptPrintingTest, VoidSlipListsNetAmountsAndTheApprover) {
  // The timezone matters to the expected time: the moment used below is 22:13 UTC on 14 November
  // 2023, which is 01:13 on the 15th in Nairobi.
  tenant_settings(R"({"name": "Mama Mboga Stores", "timezone": "Africa/Nairobi"})");
  save_printer(receipt_printer("p1", 2));
  SaleRecord sale = cash_sale();
  sale.lines[0].quantity = {2000};
  sale.lines[0].price_cents = 12'000;
  // Lower than the price of 12'000, so the expected 110.00 shows that the slip lists what was
  // charged after discounts.
  sale.lines[0].net_cents = 11'000;

  auto plain = printing_ops::queue_void_slip(conn, sale, "Wrong item", "Wanjiru", std::nullopt, 1'700'000'000'000);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_FALSE(plain->drawer_opened);
  // The total of 88.50 is the header's 8'850 cents, not the sum of the two net amounts, which
  // would be 165.00.
  const std::vector<std::string> want = {
      "Mama Mboga Stores", "VOID", "Receipt NRB-000042", "Voided at 15/11/2023 01:13", "Till Front till",
      "Cashier Wanjiru", "2 x Milk 500ml 110.00", "1 x Bread 55.00", "Total voided 88.50", "Reason: Wrong item"};
  for (const std::string& text : want) {
    std::string squeezed;
    for (char c : plain->preview) {
      // Drops a space at the start, after another space or after a line break, so a label and its
      // right-aligned amount can be matched with one space between them at any width.
      if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ' || squeezed.back() == '\n')) continue;
      squeezed += c;
    }
    EXPECT_NE(squeezed.find(text), std::string::npos) << text << "\n" << plain->preview;
  }
  EXPECT_EQ(plain->preview.find("Approved by"), std::string::npos);
  const auto job = repo::print_jobs::by_uuid(conn, *plain->job_uuid).value();
  EXPECT_EQ(job->kind, "void_slip");
  // Every payload starts with an ESC byte, so the second byte tells them apart: 0x40 is the
  // initialise command, where a drawer pulse would have 0x70. The printer does have a drawer, so a
  // pulse was possible.
  EXPECT_EQ(job->payload.at(1), 0x40) << "no drawer pulse before the initialise command";

  auto approved = printing_ops::queue_void_slip(conn, sale, "Wrong item", "Wanjiru", "Otieno", 1'700'000'000'000);
  ASSERT_TRUE(approved.has_value());
  EXPECT_NE(approved->preview.find("Approved by"), std::string::npos);
  EXPECT_NE(approved->preview.find("Otieno"), std::string::npos);
  // Neither slip is kept as a receipt; sale_receipts is only for what the customer was given.
  EXPECT_EQ(count("sale_receipts"), 0);
}

}  // namespace
}  // namespace receipt_printing_test
