/*
 * Checks the JSON texts that the reply writers in commands produce for sales, customers, shifts,
 * returns, exchanges, pricing and recalled sales. Each test fills a plain result struct by hand,
 * passes it to its writer and compares the text, so no till or database is involved. Most
 * comparisons are exact, which pins key order, nulls and number forms at once. Where order is
 * checked apart from the text, the answer is parsed as ordered_json, since plain json would sort
 * the keys.
 */
#include "commands/sale_results.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"
#include "selling/parked_sales.hpp"

#include "tests/support/json_keys.hpp"

namespace sale_results_test {

namespace {

using Ordered = nlohmann::ordered_json;

using testing_support::keys_of;

// An open shift shared by two tests. The closing fields keep their defaults, which the shift's
// reply writes as null.
shift_reports::ShiftSummary open_shift() {
  shift_reports::ShiftSummary shift;
  shift.shift_uuid = "sh1";
  shift.staff_uuid = "st1";
  shift.staff_name = "Akinyi";
  shift.opened_at = 1700000000000;
  shift.opening_float_cents = 500000;
  shift.float_source = "drawer";
  return shift;
}

// The count of thousandths becomes a quoted text: 5 is padded to 0.005, and -1500 has its sign
// once, in front of the whole part.
TEST(SaleResultForms, QuantitiesHaveExactlyThreeDecimals) {
  const struct {
    std::int64_t thousandths;
    std::string_view text;
  } cases[] = {{0, R"("0.000")"}, {1500, R"("1.500")"}, {5, R"("0.005")"}, {-1500, R"("-1.500")"},
               {-2250, R"("-2.250")"}, {24000, R"("24.000")"}};
  for (const auto& c : cases) EXPECT_EQ(json::to_text(pricing::Quantity{c.thousandths}), c.text) << c.thousandths;
  // A missing quantity is a bare null, not a quoted text.
  EXPECT_EQ(json::to_text(std::optional<pricing::Quantity>{}), "null");
}

TEST(SaleResultForms, CountMapsAreInByteOrderAndEmptyIsAnEmptyObject) {
  const struct {
    // std::map orders its keys by byte, so "Staff" comes before "cash": capital S is 0x53 and
    // small c is 0x63.
    std::map<std::string, std::int64_t> counts;
    std::string_view text;
  } cases[] = {
      {{}, "{}"},
      {{{"mpesa", 300}, {"cash", -5}, {"Staff", 7}}, R"({"Staff":7,"cash":-5,"mpesa":300})"},
      // Bytes above 0x7f come after every ASCII key.
      {{{"\xc3\xa9", 1}, {"z", 2}}, "{\"z\":2,\"\xc3\xa9\":1}"},
  };
  for (const auto& c : cases) {
    std::string out;
    commands::write_count_map(out, c.counts);
    EXPECT_EQ(out, c.text);
  }

  // Both counts and the comma land in one string, which shows that the writer appends and doesn't
  // replace what is there.
  std::string counts;
  commands::write_optional_count(counts, std::nullopt);
  counts += ',';
  // The largest unsigned 64-bit number; written as a signed one it would come out as -1.
  commands::write_optional_count(counts, 18446744073709551615u);
  EXPECT_EQ(counts, "null,18446744073709551615");
}

TEST(SaleResultForms, ACompletedSaleWithoutPaymentMethodWritesNull) {
  selling::CompletedSale sale;
  sale.sale_uuid = "s1";
  sale.receipt_number = "NRB1-000042";
  sale.total_cents = 15000;
  sale.paid_cents = 20000;
  sale.change_cents = 5000;
  // This is already JSON text and goes out as a string with its quotes escaped, not as a nested
  // array.
  sale.receipt_preview = R"([{"block":"text"}])";
  // Must stay out of the reply. The exact comparison below would fail if any of it appeared.
  sale.payload = nlohmann::json{{"kept", "out"}};
  EXPECT_EQ(commands::reply_completed_sale(sale),
            R"({"sale_uuid":"s1","receipt_number":"NRB1-000042","total_cents":15000,"paid_cents":20000,)"
            R"("change_cents":5000,"payment_method":null,"points_estimate":null,"print_job_uuid":null,)"
            R"("drawer_opened":false,"receipt_preview":"[{\"block\":\"text\"}]","sold_offline":false,)"
            R"("receipt_sms_to":null})");
  sale.payment_method = pricing::PaymentMethod::Mixed;
  EXPECT_EQ(Ordered::parse(commands::reply_completed_sale(sale))["payment_method"], "mixed");
}

TEST(SaleResultForms, ACustomerWithoutNameKeepsPhoneAndMaskedPhone) {
  // Neither name nor tier is set, and both keys are still written, as null.
  catalogue_ops::CustomerSummary customer;
  customer.customer_uuid = "c1";
  customer.phone = "254712345678";
  customer.phone_masked = "*********678";
  customer.points_balance = 120;
  customer.points_usable = 100;
  EXPECT_EQ(commands::reply_customer(customer),
            R"({"customer_uuid":"c1","name":null,"phone":"254712345678","phone_masked":"*********678",)"
            R"("points_balance":120,"points_usable":100,"tier_name":null,"credit_enabled":false,)"
            R"("credit_available_cents":null,"credit_balance_cents":null,"balances_as_at":null,)"
            R"("created_on_this_till":false,"rewards":[]})");
  // The reward names no item, so its item_uuid is null while the key stays in place.
  customer.rewards = {{"r1", "Free soda", "discount_fixed", 50, std::nullopt, true}};
  EXPECT_EQ(Ordered::parse(commands::reply_customer(customer))["rewards"].dump(),
            R"([{"reward_uuid":"r1","title":"Free soda","reward_type":"discount_fixed","points_cost":50,)"
            R"("item_uuid":null,"is_discount":true}])");
}

TEST(SaleResultForms, LookUpsThatFindNothingAnswerNull) {
  // A look-up for one thing answers null when there is none; the list of items answers an empty
  // array instead.
  EXPECT_EQ(commands::reply_found_customer(std::nullopt), "null");
  EXPECT_EQ(commands::reply_current_shift(std::nullopt), "null");
  EXPECT_EQ(commands::reply_open_exchange(std::nullopt), "null");
  EXPECT_EQ(commands::reply_catalogue_items({}), "[]");

  EXPECT_EQ(commands::reply_current_shift(open_shift()),
            R"({"shift_uuid":"sh1","staff_uuid":"st1","staff_name":"Akinyi","opened_at":1700000000000,)"
            R"("opening_float_cents":500000,"float_source":"drawer","closed_at":null,"blind":false,)"
            R"("closed_by_staff_name":null,"z_report_number":null})");
  EXPECT_EQ(commands::reply_open_exchange(exchange_ops::OpenExchange{"x1", "s1", "NRB1-000001", 2500,
                                                                     pricing::PaymentMethod::Mpesa, 1700000000000}),
            R"({"exchange_uuid":"x1","sale_uuid":"s1","sale_receipt_number":"NRB1-000001","credit_cents":2500,)"
            R"("refund_method":"mpesa","started_at":1700000000000})");
}

TEST(SaleResultForms, AReturnWithoutSlipWritesANullPrintJob) {
  // The last value is the missing print job; its key is written as null and not left out.
  EXPECT_EQ(commands::reply_return_result({"r1", "T01-R000042", 2500, pricing::PaymentMethod::Cash, std::nullopt}),
            R"({"return_uuid":"r1","receipt_number":"T01-R000042","refund_cents":2500,"refund_method":"cash",)"
            R"("print_job_uuid":null})");
}

TEST(SaleResultForms, AShiftReportWithoutSalesWritesEmptyListsAndObjects) {
  shift_reports::ShiftReport report;
  report.shift = open_shift();
  report.kind = "x";
  report.sale_noun = "sale";
  report.generated_at = 5;
  const std::string text = commands::reply_shift_report(report);
  // Position 0 means that the text begins with the shift.
  EXPECT_EQ(text.find(R"({"shift":{"shift_uuid":"sh1",)"), 0u) << text;
  // Empty maps are written as {} and the empty list of categories as [], so the reader finds the
  // same types with or without sales.
  EXPECT_NE(text.find(R"("return_count":0,"categories":[],"tenders":{},"pending_mpesa_cents":0,"refunds":{},)"
                      R"("deposit_refunds":{},"deposit_refund_count":0,"cash_by_staff":{},"cash_events":{},)"
                      R"("drawer_opens_without_sale":0,"expected_cash_cents":null,"counted_cash_cents":null,)"
                      R"("over_short_cents":null,"print_job_uuid":null})"),
            std::string::npos)
      << text;
  // The search above covers only the end of the text; this list pins all keys and their order.
  EXPECT_EQ(keys_of(Ordered::parse(text)),
            (std::vector<std::string>{
                "shift", "kind", "sale_noun", "generated_at", "sale_count", "gross_cents", "offer_discount_cents",
                "promotion_discount_cents", "staff_discount_cents", "reward_discount_cents", "tax_cents", "net_cents",
                "voided_count", "voided_cents", "return_count", "categories", "tenders", "pending_mpesa_cents",
                "refunds", "deposit_refunds", "deposit_refund_count", "cash_by_staff", "cash_events",
                "drawer_opens_without_sale", "expected_cash_cents", "counted_cash_cents", "over_short_cents",
                "print_job_uuid"}));

  // Categories keep the order given, and one with an empty name is still written. The tenders are
  // a map, so cash comes out before mpesa although it was put in second.
  report.categories = {{"Drinks", 9000}, {"", 100}};
  report.tenders = {{"mpesa", 5000}, {"cash", 4100}};
  report.expected_cash_cents = 504100;
  report.counted_cash_cents = 504000;
  // 504000 counted less 504100 expected is -100, a drawer that is short. The test sets the figure
  // itself; the writer only has to keep the sign.
  report.over_short_cents = -100;
  const auto parsed = Ordered::parse(commands::reply_shift_report(report));
  EXPECT_EQ(parsed["categories"].dump(), R"([{"name":"Drinks","cents":9000},{"name":"","cents":100}])");
  EXPECT_EQ(parsed["tenders"].dump(), R"({"cash":4100,"mpesa":5000})");
  EXPECT_EQ(parsed["over_short_cents"], -100);
}

TEST(SaleResultForms, PricingWritesTheEnginesCartAndANullAlignedCartWhenNothingChanged) {
  selling::PriceQuote quote;
  quote.catalogue_seq = 7;
  quote.priced_at = 1700000000000;
  const std::string text = commands::reply_pricing(quote);
  // The priced part is taken from its own to_json_text(), so this checks how it is embedded, not
  // what it contains.
  EXPECT_EQ(text, R"({"priced":)" + quote.priced.to_json_text() +
                      R"(,"points_estimate":null,"catalogue_seq":7,"priced_at":1700000000000,"aligned_cart":null})");

  Cart aligned;
  aligned.customer_uuid = "c1";
  quote.aligned_cart = aligned;
  quote.points_estimate = 12;
  const std::string with_cart = commands::reply_pricing(quote);
  EXPECT_NE(with_cart.find(R"("points_estimate":12,)"), std::string::npos);
  // The closing brace right after the cart shows that aligned_cart is the last key.
  EXPECT_NE(with_cart.find(R"("aligned_cart":)" + aligned.serialize() + "}"), std::string::npos) << with_cart;
}

TEST(SaleResultForms, ARecalledSaleCarriesItsCartInTheCartsFieldOrder) {
  selling::RecalledSale recalled;
  recalled.cart.customer_uuid = "c1";
  // Written as given: the index 0 appears although the cart in this test has no lines.
  recalled.lines_price_changed = {0};
  EXPECT_EQ(recalled.to_json_text(),
            R"({"cart":)" + recalled.cart.serialize() +
                R"(,"lines_no_longer_sold":[],"lines_price_changed":[0],"catalogue_changed_since_parked":false,)"
                R"("lines_age_restricted":[]})");
  // The comparison above uses serialize() on its expected side, so it would follow a change in the
  // cart's field order. This one fixes the first two fields in plain text.
  EXPECT_EQ(recalled.to_json_text().find(R"({"cart":{"lines":[],"sale_discount_cents":0,)"), 0u);
}

}  // namespace

}  // namespace sale_results_test
