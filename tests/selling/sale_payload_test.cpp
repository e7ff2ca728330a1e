/*
 * Checks the JSON a sale is turned into for the back office, down to key names, nulls and key
 * order. SaleParts gathers the parts of one sale, a test alters them, and payload() passes them to
 * selling::sale_payload in one go. payment_json and payload_item are also called directly, for a
 * single tender and a single line. Expected texts rely on nlohmann::json keeping object keys
 * sorted, so dump() gives the same text whatever order the keys were set in.
 */
#include "selling/sale_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/selling/sale_fixture.hpp"

#include "tests/support/json_keys.hpp"

namespace sale_payload_test {
namespace {

using nlohmann::json;
using pricing::PaymentMethod;
using testing_support::priced_line;
using testing_support::tender;

// One sale: a priced cart of 1000 cents, built up by each test before payload() is called.
struct SaleParts {
  std::string sale_uuid = "sale-1";
  std::string receipt = "NRB-000042";
  pricing::PricedCart priced;
  Cart cart;
  std::vector<pricing::Tender> tenders;
  pricing::TenderCheck check;
  std::string seller = "staff-1";
  std::string shift = "shift-1";
  std::vector<std::string> payment_uuids;
  // Stays empty although the cart has a line, so a line without an entry must simply count as not
  // weighed.
  selling::LineWeighings weighings;
  std::optional<Customer> customer;
  bool feature = true;

  // The total is set by hand to match the line's 1000 cents and is not worked out from the lines.
  // A test may change one without the other.
  SaleParts() {
    priced.lines.push_back(priced_line(0, "line-1", "item-1"));
    priced.total_cents = 1000;
  }

  json payload() {
    // Built afresh so there is one uuid per tender at the time of the call: the first tender gets
    // pay-0, the second pay-1.
    payment_uuids.clear();
    for (std::size_t i = 0; i < tenders.size(); ++i) payment_uuids.push_back("pay-" + std::to_string(i));
    return selling::sale_payload(selling::SalePayloadInput{
        .sale_uuid = sale_uuid,
        .receipt_number = receipt,
        .priced = priced,
        .cart = cart,
        .tenders = tenders,
        .check = check,
        .seller_staff_uuid = seller,
        .shift_uuid = shift,
        .payment_uuids = payment_uuids,
        .weighings = weighings,
        .now_ms = 1'700'000'000'000,
        .customer = customer,
        .has_payment_method_feature = feature,
    });
  }
};

using testing_support::keys_of;

TEST(SalePayload, HoldsTheSaleInTheBackOfficesWordsWithKeysInByteOrder) {
  SaleParts sale;
  sale.tenders = {tender(PaymentMethod::Cash, 1000)};
  // 1500 handed over for 1000 gives 500 change, but change_cents is a separate input and has to be
  // set to agree.
  sale.tenders[0].tendered_cents = 1500;
  sale.check.change_cents = 500;
  sale.priced.sale_discount_cents = 120;
  sale.priced.tax_cents = 138;
  sale.cart.billing_account_uuid = "account-1";
  const json payload = sale.payload();

  // The customer, note and payer keys are present though this sale has none of them: at this level
  // a missing value is sent as null, not left out.
  EXPECT_EQ(keys_of(payload),
            (std::vector<std::string>{"billing_account_uuid", "change_cents", "customer_name", "customer_phone",
                                      "customer_uuid", "discount_cents", "items", "note", "payer_name",
                                      "payment_method", "payment_reference", "pos_shift_uuid", "receipt_number",
                                      "rewards", "sold_at", "sold_by_user_uuid", "tax_cents", "tenders",
                                      "total_cents", "uuid"}));
  EXPECT_EQ(payload["uuid"], "sale-1");
  EXPECT_EQ(payload["receipt_number"], "NRB-000042");
  // This is now_ms, 1'700'000'000'000 milliseconds since the epoch, written in UTC to the whole
  // second.
  EXPECT_EQ(payload["sold_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(payload["billing_account_uuid"], "account-1");
  EXPECT_EQ(payload["discount_cents"], 120);
  EXPECT_EQ(payload["sold_by_user_uuid"], "staff-1");
  EXPECT_EQ(payload["pos_shift_uuid"], "shift-1");
  EXPECT_EQ(payload["total_cents"], 1000);
  EXPECT_EQ(payload["tax_cents"], 138);
  EXPECT_EQ(payload["change_cents"], 500);
  EXPECT_TRUE(payload["note"].is_null());
  EXPECT_EQ(payload["tenders"].dump(),
            R"([{"amount_cents":1000,"client_uuid":"pay-0","method":"cash","mpesa_c2b_payment_uuid":null,)"
            R"("payer_name":null,"payer_phone":null,"reference":null,"status":"confirmed","tendered_cents":1500}])");
  EXPECT_EQ(payload["items"].dump(),
            R"([{"apply_membership":false,"discount_cents":0,"note":null,"quantity":1.0,)"
            R"("service_uuid":"item-1","unit_price_cents":1000,"uuid":"line-1","variant_uuid":null}])");
}

// One row of the tender table. The json fields can hold a string or null, so nullptr means the
// payload must carry null under that key.
struct TenderCase {
  const char* name;
  bool feature;
  std::int64_t total_cents;
  std::vector<pricing::Tender> tenders;
  json payment_method;
  std::optional<std::size_t> tender_count;  // none: "tenders" is null
  json reference;
  json payer_name;
};

TEST(SalePayload, NamesTheMethodReferenceAndTendersByTheFeatureAndTheTenders) {
  auto named = [](pricing::Tender t, std::optional<std::string> payer) {
    t.payer_name = std::move(payer);
    return t;
  };
  // Two tenders have no single method, so payment_method is null; the empty reference and payer of
  // the first are passed over for those of the second. A voucher is named as the method but not
  // listed in tenders. Without the feature even the card's reference is withheld. With nothing
  // tendered, a total of 0 counts as cash, while a total of 500 leaves the method null.
  const std::vector<TenderCase> cases = {
      {"two tenders", true, 1000,
       {named(tender(PaymentMethod::Cash, 400, ""), ""), named(tender(PaymentMethod::Mpesa, 600, "QK12"), "Juma")},
       nullptr, 2, "QK12", "Juma"},
      {"one voucher", true, 1000, {tender(PaymentMethod::Voucher, 1000, "V-9")}, "voucher", std::nullopt, "V-9",
       nullptr},
      {"an M-Pesa prompt", true, 1000, {tender(PaymentMethod::MpesaStk, 1000, "QK13")}, "mpesa", 1, "QK13", nullptr},
      {"no feature", false, 1000, {tender(PaymentMethod::Card, 1000, "C-1")}, nullptr, std::nullopt, nullptr,
       nullptr},
      {"a free sale", true, 0, {}, "cash", std::nullopt, nullptr, nullptr},
      {"nothing paid on a sale with a total", true, 500, {}, nullptr, std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaleParts sale;
    sale.feature = c.feature;
    sale.priced.total_cents = c.total_cents;
    sale.tenders = c.tenders;
    const json payload = sale.payload();
    EXPECT_EQ(payload["payment_method"], c.payment_method);
    EXPECT_EQ(payload["payment_reference"], c.reference);
    EXPECT_EQ(payload["payer_name"], c.payer_name);
    if (c.tender_count) {
      ASSERT_TRUE(payload["tenders"].is_array());
      // Has to hold before the loop, because indexing a const json array out of range is
      // undefined.
      ASSERT_EQ(payload["tenders"].size(), *c.tender_count);
      for (std::size_t i = 0; i < *c.tender_count; ++i)
        EXPECT_EQ(payload["tenders"][i]["client_uuid"], "pay-" + std::to_string(i));
    } else {
      EXPECT_TRUE(payload["tenders"].is_null());
    }
  }
}

// The prompt loses its own name and is written as mpesa; the status still tells that the payment
// is pending. tendered_cents was not set, so it is null.
TEST(SalePayload, PaymentObjectWritesAnMpesaPromptAsMpesaAndAPendingTender) {
  pricing::Tender t = tender(PaymentMethod::MpesaStk, 700, "QK14");
  t.status = pricing::TenderStatus::Pending;
  t.payer_phone = "+254711000000";
  t.mpesa_c2b_payment_uuid = "c2b-1";
  EXPECT_EQ(selling::payment_json(t, "pay-9").dump(),
            R"({"amount_cents":700,"client_uuid":"pay-9","method":"mpesa","mpesa_c2b_payment_uuid":"c2b-1",)"
            R"("payer_name":null,"payer_phone":"+254711000000","reference":"QK14","status":"pending",)"
            R"("tendered_cents":null})");
}

TEST(SalePayload, NamesOnlyACustomerTheBackOfficeKnowsAndSendsTheDetailsOfOneItDoesNotYet) {
  struct Case {
    const char* name;
    std::optional<Customer> customer;
    json uuid, phone, customer_name;
  };
  Customer walk_in = testing_support::customer("walk-in");
  walk_in.is_walk_in = true;
  // synced_at decides, not created_locally: customer() sets synced_at, so this one is named by
  // uuid alone even though it was made on this till.
  Customer synced = testing_support::customer("c-1");
  synced.created_locally = true;
  Customer made_here = testing_support::customer("c-2", "+254722333444");
  made_here.created_locally = true;
  // Without synced_at the back office does not know this customer yet, so the phone and name go
  // along with the uuid.
  made_here.synced_at.reset();
  // Copied after synced_at was cleared, so this one is unsynced as well.
  Customer made_here_nameless = made_here;
  made_here_nameless.name.reset();
  const std::vector<Case> cases = {
      {"no customer", std::nullopt, nullptr, nullptr, nullptr},
      {"walk-in", walk_in, nullptr, nullptr, nullptr},
      {"synced", synced, "c-1", nullptr, nullptr},
      {"made on this till, unsynced", made_here, "c-2", "+254722333444", "Amina"},
      {"made here without a name", made_here_nameless, "c-2", "+254722333444", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaleParts sale;
    sale.customer = c.customer;
    const json payload = sale.payload();
    EXPECT_EQ(payload["customer_uuid"], c.uuid);
    EXPECT_EQ(payload["customer_phone"], c.phone);
    EXPECT_EQ(payload["customer_name"], c.customer_name);
  }
}

// The reward's line is dropped from items, but the cart's redemptions are still listed. In rewards
// a line_index of 0 stays 0, distinct from the null of a redemption without a line.
TEST(SalePayload, LeavesOutLinesAddedByARewardAndListsTheCartsRedemptions) {
  SaleParts sale;
  auto free_line = priced_line(1, "line-free", "item-2", 0);
  free_line.added_by_reward = true;
  sale.priced.lines.push_back(free_line);
  sale.cart.redemptions.push_back(CartRedemption{"reward-1", std::nullopt, 0, std::nullopt});
  sale.cart.redemptions.push_back(CartRedemption{std::nullopt, "stamp-1", std::nullopt, std::nullopt});
  const json payload = sale.payload();
  ASSERT_EQ(payload["items"].size(), 1u);
  EXPECT_EQ(payload["items"][0]["uuid"], "line-1");
  EXPECT_EQ(payload["rewards"].dump(),
            R"([{"line_index":0,"reward_uuid":"reward-1","stamp_progress_uuid":null},)"
            R"({"line_index":null,"reward_uuid":null,"stamp_progress_uuid":"stamp-1"}])");
}

// Calls payload_item on four kinds of line. Keys for a barcode, a weighing, a deposit or an age
// check are left out where they do not apply, rather than sent as null.
TEST(SalePayload, ItemCarriesTheKeysThatApplyToItsLine) {
  Cart cart;
  cart.age_check = AgeCheck{"staff-9", 1'700'000'000'000};

  // A custom line has no item, so service_uuid is null and custom_name with price_cents describe
  // it instead.
  auto custom = priced_line(0, "l-custom", "", 250);
  custom.item_uuid.reset();
  custom.is_custom = true;
  custom.name = "Gift wrap";
  custom.kind.reset();

  // With an embedded price, the barcode and the line's price are sent as item_code and
  // line_price_cents, next to the quantity of 1.5.
  auto scanned = priced_line(1, "l-scale", "item-cheese", 880);
  scanned.embedded_price = true;
  scanned.price_cents = 880;
  scanned.scanned_barcode = "2101234008806";
  scanned.quantity = pricing::Quantity{1500};
  scanned.item_unit_uuid = "unit-kg";

  auto bottle_deposit = priced_line(2, "l-deposit", "item-crate", 3000);
  bottle_deposit.is_deposit = true;
  bottle_deposit.deposit_for_line_uuid = "l-scale";
  bottle_deposit.quantity = pricing::Quantity{2000};

  auto wine = priced_line(3, "l-wine", "item-wine", 2500);
  wine.age_restricted = true;
  wine.amount_cents = 2500;
  wine.staff_discount_cents = 100;
  wine.note = "gift";
  wine.membership_covered = true;

  // A slot is found by the line's index, so there are four: 1 for the cheese and 3 for the wine.
  // Slots 0 and 2 stay empty, and those lines carry no weight keys.
  selling::LineWeighings weighings(4);
  weighings[1] = scale_ops::LineWeight{"reading-1", "SN-7", std::nullopt, "scale", std::nullopt};
  // This weight has an approver but no scale reading. Its weight_approved_through is written as
  // null, while the missing reading and serial number are left out altogether.
  weighings[3] = scale_ops::LineWeight{std::nullopt, std::nullopt, "manager-1", "typed_approved", std::nullopt};

  EXPECT_EQ(selling::payload_item(custom, cart, weighings).dump(),
            R"({"apply_membership":false,"custom_name":"Gift wrap","discount_cents":0,"note":null,)"
            R"("price_cents":250,"quantity":1.0,"service_uuid":null,"unit_price_cents":250,"uuid":"l-custom",)"
            R"("variant_uuid":null})");
  EXPECT_EQ(selling::payload_item(scanned, cart, weighings).dump(),
            R"({"apply_membership":false,"discount_cents":0,"item_code":"2101234008806",)"
            R"("item_unit_uuid":"unit-kg","line_price_cents":880,"note":null,"quantity":1.5,)"
            R"("scale_reading_uuid":"reading-1","scale_serial_number":"SN-7","service_uuid":"item-cheese",)"
            R"("unit_price_cents":880,"uuid":"l-scale","variant_uuid":null,"weight_source":"scale"})");
  EXPECT_EQ(selling::payload_item(bottle_deposit, cart, weighings).dump(),
            R"({"apply_membership":false,"deposit_for_line_uuid":"l-scale","discount_cents":0,"note":null,)"
            R"("quantity":2.0,"service_uuid":"item-crate","unit_price_cents":3000,"uuid":"l-deposit",)"
            R"("variant_uuid":null})");
  // The age keys need both an age_restricted line and the cart's age check: the cheese above was
  // built with the same cart and has none.
  EXPECT_EQ(selling::payload_item(wine, cart, weighings).dump(),
            R"({"age_confirmed_at":"2023-11-14T22:13:20Z","age_confirmed_by_user_uuid":"staff-9",)"
            R"("age_confirmed_through":"self","amount_cents":2500,"apply_membership":true,"discount_cents":100,)"
            R"("note":"gift","quantity":1.0,"service_uuid":"item-wine","unit_price_cents":2500,"uuid":"l-wine",)"
            R"("variant_uuid":null,"weight_approved_by_user_uuid":"manager-1","weight_approved_through":null,)"
            R"("weight_source":"typed_approved"})");

  // Without the cart's age check the age keys are left out.
  EXPECT_FALSE(selling::payload_item(wine, Cart{}, {}).contains("age_confirmed_at"));
}

}  // namespace
}  // namespace sale_payload_test
