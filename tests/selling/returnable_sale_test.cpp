/*
 * Checks how a stored sale is looked up and shown for a return, from this till's own sales and
 * from the recent_receipts table. The tests write rows first, through store() or recent(), then
 * call find(), which hands the typed text unchanged to returns_ops::find_sale_for_return. A found
 * sale is compared as JSON or by its fields, a refused one by its error code. Rows and lookup
 * share the fixture's till, so a row has to be written before the find() that expects it.
 */
#include "selling/returnable_sale.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/selling/return_fixture.hpp"

namespace returnable_sale_test {
namespace {

using testing_support::return_line;
using testing_support::return_sale;
using testing_support::RETURN_SALE;

class FindSaleForReturn : public testing_support::ReturnTill {
 protected:
  std::expected<returns_ops::ReturnableSale, errors::PosError> find(const std::string& text) {
    return returns_ops::find_sale_for_return(*t.till, text);
  }
  // Writes the row with plain SQL, so a test can store a payload that is no valid sale. It returns
  // void because ASSERT_TRUE needs that; a failed insert leaves this helper but does not stop the
  // calling test.
  void recent(std::string_view uuid, std::string_view number, const std::string& payload) {
    auto conn = t.connection();
    ASSERT_TRUE(conn.execute("INSERT INTO recent_receipts (sale_uuid, receipt_number, payload, fetched_at) "
                             "VALUES (?1, ?2, ?3, 1)",
                             uuid, number, payload)
                    .has_value());
  }
};

TEST_F(FindSaleForReturn, ShowsEachLineWithWhatEarlierReturnsTookBack) {
  SaleLineRow soda = return_line("soda", 6000, 3000);
  soda.name = "Soda 500ml";
  SaleLineRow deposit = return_line("deposit", 6000, 600);
  deposit.name = "Bottle deposit";
  deposit.deposit_for_line_uuid = "soda";
  deposit.tracks_stock = false;
  // The free line added by a reward is stored with the sale but is absent from the expected lines
  // below.
  SaleLineRow treat = return_line("treat", 1000, 0);
  treat.added_by_reward = true;
  SaleLineRow bread = return_line("bread", 1500, 450);
  bread.name = "Bread";
  SaleRecord sale = return_sale({soda, deposit, treat, bread});
  sale.header.customer_uuid = "customer-1";
  // The payments add up to the three paid lines: 3000 + 1050 = 4050 = 3000 + 600 + 450.
  sale.payments = {testing_support::sample_payment(RETURN_SALE, "pay-1", 0, pricing::PaymentMethod::Mpesa, 3000),
                   testing_support::sample_payment(RETURN_SALE, "pay-2", 1, pricing::PaymentMethod::Cash, 1050)};
  store(sale);
  {
    auto conn = t.connection();
    // Two returns of bread add up: 1.000 + 0.500 is the whole 1.500 sold, so nothing is left to
    // return; the refunds give 300 + 150 = 450 and the discounts 12 + 3 = 15. Soda keeps 6.000 -
    // 2.000 = 4.000, and its return leaves the deposit line tied to it untouched.
    testing_support::earlier_return(conn, 1, "bread", 1000, 300, 12);
    testing_support::earlier_return(conn, 2, "bread", 500, 150, 3);
    testing_support::earlier_return(conn, 3, "soda", 2000, 1000);
  }

  // Spaces and a tab around the receipt number must not prevent the match.
  auto found = find("  NRB1-000042 \t");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->to_json(),
            R"({"sale_uuid":"0192f0a0-0000-7000-8000-0000000005a1","receipt_number":"NRB1-000042",)"
            R"("sold_at":1700000000000,"customer_uuid":"customer-1","total_cents":4050,)"
            R"("tenders":[["mpesa",3000],["cash",1050]],"lines":[)"
            R"({"line_uuid":"soda","name":"Soda 500ml","quantity_sold":"6.000","quantity_returned":"2.000",)"
            R"("quantity_returnable":"4.000","net_cents":3000,"refunded_cents":1000,"discount_returned_cents":0,)"
            R"("tracks_stock":true,"deposit_for_line_uuid":null},)"
            R"({"line_uuid":"deposit","name":"Bottle deposit","quantity_sold":"6.000","quantity_returned":"0.000",)"
            R"("quantity_returnable":"6.000","net_cents":600,"refunded_cents":0,"discount_returned_cents":0,)"
            R"("tracks_stock":false,"deposit_for_line_uuid":"soda"},)"
            R"({"line_uuid":"bread","name":"Bread","quantity_sold":"1.500","quantity_returned":"1.500",)"
            R"("quantity_returnable":"0.000","net_cents":450,"refunded_cents":450,"discount_returned_cents":15,)"
            R"("tracks_stock":true,"deposit_for_line_uuid":null}],)"
            R"("sold_on_this_till":true,"voided":false})");

  auto by_uuid = find(std::string(RETURN_SALE));
  ASSERT_TRUE(by_uuid.has_value());
  EXPECT_EQ(*by_uuid, *found);
}

// A voided sale is still found rather than refused; the caller learns of it from the voided flag.
// Without payments the tenders are written as an empty array, not left out or null.
TEST_F(FindSaleForReturn, AVoidedSaleWithoutPaymentsIsShownAsVoided) {
  SaleRecord sale = return_sale({return_line("a", 1000, 100)});
  sale.header.status = SaleStatus::Voided;
  sale.header.voided_at = 1'700'000'001'000;
  store(sale);
  auto found = find("NRB1-000042");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_TRUE(found->voided);
  EXPECT_TRUE(found->tenders.empty());
  EXPECT_NE(found->to_json().find(R"("tenders":[],)"), std::string::npos);
}

TEST_F(FindSaleForReturn, FallsBackToTheRecentReceipts) {
  const nlohmann::json header = nlohmann::json::parse(R"({
    "uuid": "other-sale", "receipt_number": "MSA-000007", "receipt_counter": 7, "device_seq": 2,
    "shift_uuid": "other-shift", "sold_by_staff_uuid": "staff-9", "status": "completed", "subtotal_cents": 500,
    "offer_discount_cents": 0, "promotion_discount_cents": 0, "staff_discount_cents": 0,
    "sale_discount_cents": 0, "reward_discount_cents": 0, "prices_include_tax": true, "total_cents": 500,
    "paid_cents": 500, "change_cents": 0, "points_spent": 0, "catalogue_seq_used": 1, "priced_offline": false,
    "created_at": 1700000000000})");
  // A quantity of 1 here is one whole piece, which the lookup gives as Quantity{1000}, counted in
  // thousandths.
  const nlohmann::json line = nlohmann::json::parse(R"({
    "uuid": "l1", "sale_uuid": "other-sale", "position": 0, "unit_factor_milli": 1000, "name": "Milk",
    "quantity": 1, "unit_price_cents": 500, "price_cents": 500, "embedded_price": false,
    "offer_discount_cents": 0, "promotion_discount_cents": 0, "staff_discount_cents": 0,
    "reward_discount_cents": 0, "charged_cents": 500, "sale_discount_share_cents": 0, "net_cents": 500,
    "tracks_stock": true, "stock_quantity": 1, "membership_covered": false, "added_by_reward": false,
    "is_custom": false})");
  // The inner braces make lines an array holding one object. The empty lists need json::array(),
  // since empty braces would not give an array.
  const nlohmann::json payload{{"header", header}, {"lines", {line}}, {"payments", nlohmann::json::array()},
                               {"redemptions", nlohmann::json::array()}, {"promotions", nlohmann::json::array()}};
  recent("other-sale", "MSA-000007", payload.dump());
  // This payload is good JSON but its header has just a uuid and there are no lines, so reading it
  // ends in stored_data_invalid.
  recent("broken-sale", "MSA-000008", R"({"header":{"uuid":"broken-sale"}})");
  recent("garbled-sale", "MSA-000009", "not json {");

  auto found = find(" MSA-000007");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_FALSE(found->sold_on_this_till);
  EXPECT_EQ(found->sale_uuid, "other-sale");
  ASSERT_EQ(found->lines.size(), 1u);
  EXPECT_EQ(found->lines[0].quantity_returnable, pricing::Quantity{1000});

  struct Case {
    std::string text;
    std::string code;
  };
  // The garbled receipt is asked for by its sale_uuid, not its receipt number, and counts as not
  // found though its row exists.
  const Case cases[] = {{"MSA-000008", "stored_data_invalid"}, {"garbled-sale", "sale_not_found"}, {"NRB1-999999", "sale_not_found"}};
  for (const Case& c : cases) {
    auto refused = find(c.text);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error().code(), c.code) << c.text;
  }
}

}  // namespace
}  // namespace returnable_sale_test
