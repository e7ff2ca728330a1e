/*
 * Builds a priced cart by hand and checks how it is written as JSON, both as text and as a parsed
 * value. No pricing runs here: the figures are literals that go straight to to_json_text() and
 * to_value(). The text comparison pins key order, null handling and number formats, while the
 * value comparison pins content. The later tests start from a default cart and look at the fields
 * that may be null, above all the bonus multiplier.
 */
#include "pricing/priced_cart.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace priced_cart_test {

namespace {

using namespace pricing;

// A per-unit catalogue line with every optional field set, and a custom line with none.
PricedCart small_cart() {
  // The amounts chain together: 2.350 x 1500 = 3525, less 175 (100 offer + 25 promotion + 50 staff
  // + 0 reward) = 3350 charged, less the sale share of 10 = 3340 net. Change one and the ones
  // after it have to follow, here and in the expected text.
  PricedLine cloth;
  cloth.index = 0;
  cloth.line_uuid = "l1";
  cloth.item_uuid = "i1";
  cloth.variant_uuid = "v1";
  cloth.item_unit_uuid = "iu1";
  cloth.unit_factor_milli = 1000;
  cloth.unit_symbol = "m²";
  cloth.name = "Cloth (Blue)";
  cloth.kind = catalogue::ItemKind::Product;
  // Quantities count thousandths, so 2350 is written as the string "2.350" with three decimals
  // kept.
  cloth.quantity = Quantity{2350};
  cloth.unit_price_cents = 1500;
  cloth.price_cents = 3525;
  cloth.per_unit = PerUnit{Quantity{2350}, catalogue::PriceUnit::Sqm, 1500};
  cloth.offer_uuid = "o1";
  cloth.offer_discount_cents = 100;
  cloth.promotion_discount_cents = 25;
  cloth.promotion_uuids = {"p1"};
  cloth.staff_discount_cents = 50;
  cloth.reward_discount_cents = 0;
  cloth.discount_cents = 175;
  cloth.charged_cents = 3350;
  cloth.sale_discount_share_cents = 10;
  cloth.net_cents = 3340;
  // The net amount already contains the tax: 2879 + 461 = 3340, and 16% of 2879 is 460.64, rounded
  // to 461.
  cloth.tax = LineTax{tax::TaxType::A, 1600, 2879, 461};
  cloth.tax_code = tax::TaxType::A;
  cloth.tracks_stock = true;
  cloth.stock_quantity = Quantity{2350};
  cloth.membership_covered = false;
  cloth.membership_uuid = "m1";
  cloth.scanned_barcode = "600";
  cloth.discount_reason = "regular";
  // The quotes inside the note make the writer escape them; the expected text holds a backslash
  // before each.
  cloth.note = "cut \"straight\"";
  cloth.age_restricted = true;
  cloth.deposit_for_line_uuid = "l0";
  // The empty first field has to come out as "service_id":null, so a missing id keeps its key.
  cloth.package_items = {PackageItem{std::nullopt, "s1", "Hem", 2, {"car"}}};
  cloth.amount_cents = 3525;

  // Fields left unset here show the defaults in the output: null for the missing uuids, kind, tax
  // and amount_cents, [] for the lists, 1000 for unit_factor_milli and "0.000" for the stock
  // quantity.
  PricedLine custom;
  custom.index = 1;
  custom.line_uuid = "l2";
  custom.name = "Repair";
  custom.is_custom = true;
  custom.quantity = Quantity{1000};
  custom.unit_price_cents = 500;
  custom.price_cents = 500;
  custom.charged_cents = 500;
  custom.net_cents = 500;
  custom.tax_code = tax::TaxType::D;
  custom.added_by_reward = true;

  PricedCart cart;
  cart.lines = {cloth, custom};
  cart.redemptions = {PricedRedemption{0, "r1", "card-1", "Free hem", RedemptionKind::FreeUnit, 1, 500, 0}};
  // 4025 is 3525 + 500, the two line prices.
  cart.subtotal_cents = 4025;
  cart.offer_discount_cents = 100;
  cart.promotion_discount_cents = 25;
  cart.promotions = {AppliedPromotion{"p1", "Two for one", 1, 25}};
  cart.line_discount_cents = 50;
  cart.sale_discount_cents = 10;
  cart.reward_discount_cents = 500;
  cart.staff_discount_cents = 60;
  // 685 = 100 offer + 25 promotion + 50 line + 10 sale + 500 reward, and 4025 - 685 gives the
  // total of 3340. The staff figure of 60 is not added on top.
  cart.discount_cents = 685;
  cart.tax_cents = 461;
  cart.tax_summary = {TaxSummaryEntry{tax::TaxType::A, "VAT 16%", 1600, 2879, 461}};
  cart.prices_include_tax = true;
  cart.total_cents = 3340;
  cart.bonus_offer_uuid = "o2";
  // A float that has no exact binary form, so the expected "1.1" fails if the value is widened to
  // double before it is printed.
  cart.bonus_multiplier = 1.1f;
  cart.points_spent = 0;
  cart.treat_discount_cents = 0;
  cart.treat = BirthdayTreatResult{"g1", "Birthday cake", RedemptionKind::FreeLine, std::nullopt, true, 0};
  return cart;
}

TEST(PricedCart, WritesEveryKeyInDeclaredOrder) {
  // The j delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, in "Cloth (Blue)", which would end a plain raw string early. The pieces join without
  // whitespace, as the writer emits none.
  const std::string want =
      R"j({"lines":[)j"
      R"j({"index":0,"line_uuid":"l1","item_uuid":"i1","variant_uuid":"v1","item_unit_uuid":"iu1",)j"
      R"j("unit_factor_milli":1000,"unit_symbol":"m²","name":"Cloth (Blue)","kind":"product","is_custom":false,)j"
      R"j("quantity":"2.350","unit_price_cents":1500,"price_cents":3525,)j"
      R"j("per_unit":{"quantity":"2.350","unit":"sqm","unit_price_cents":1500},"embedded_price":false,)j"
      R"j("offer_uuid":"o1","offer_discount_cents":100,"promotion_discount_cents":25,"promotion_uuids":["p1"],)j"
      R"j("staff_discount_cents":50,"reward_discount_cents":0,"discount_cents":175,"charged_cents":3350,)j"
      R"j("sale_discount_share_cents":10,"net_cents":3340,)j"
      R"j("tax":{"code":"A","rate_basis_points":1600,"taxable_cents":2879,"tax_cents":461},"tax_code":"A",)j"
      R"j("tracks_stock":true,"stock_quantity":"2.350","membership_covered":false,"membership_uuid":"m1",)j"
      R"j("added_by_reward":false,"scanned_barcode":"600","discount_reason":"regular","note":"cut \"straight\"",)j"
      R"j("age_restricted":true,"is_deposit":false,"deposit_for_line_uuid":"l0",)j"
      R"j("package_items":[{"service_id":null,"service_uuid":"s1","name":"Hem","quantity":2,)j"
      R"j("vehicle_types":["car"]}],)j"
      R"j("amount_cents":3525},)j"
      R"j({"index":1,"line_uuid":"l2","item_uuid":null,"variant_uuid":null,"item_unit_uuid":null,)j"
      R"j("unit_factor_milli":1000,"unit_symbol":null,"name":"Repair","kind":null,"is_custom":true,)j"
      R"j("quantity":"1.000","unit_price_cents":500,"price_cents":500,"per_unit":null,"embedded_price":false,)j"
      R"j("offer_uuid":null,"offer_discount_cents":0,"promotion_discount_cents":0,"promotion_uuids":[],)j"
      R"j("staff_discount_cents":0,"reward_discount_cents":0,"discount_cents":0,"charged_cents":500,)j"
      R"j("sale_discount_share_cents":0,"net_cents":500,"tax":null,"tax_code":"D","tracks_stock":false,)j"
      R"j("stock_quantity":"0.000","membership_covered":false,"membership_uuid":null,"added_by_reward":true,)j"
      R"j("scanned_barcode":null,"discount_reason":null,"note":null,"age_restricted":false,"is_deposit":false,)j"
      R"j("deposit_for_line_uuid":null,"package_items":[],"amount_cents":null}],)j"
      R"j("redemptions":[{"position":0,"reward_uuid":"r1","stamp_progress_uuid":"card-1","title":"Free hem",)j"
      R"j("kind":"free_unit","line_index":1,"discount_cents":500,"points_spent":0}],)j"
      R"j("subtotal_cents":4025,"offer_discount_cents":100,"promotion_discount_cents":25,)j"
      R"j("promotions":[{"promotion_uuid":"p1","name":"Two for one","applications":1,"discount_cents":25}],)j"
      R"j("line_discount_cents":50,"sale_discount_cents":10,"reward_discount_cents":500,"staff_discount_cents":60,)j"
      R"j("discount_cents":685,"tax_cents":461,)j"
      R"j("tax_summary":[{"code":"A","name":"VAT 16%","rate_basis_points":1600,"taxable_cents":2879,)j"
      R"j("tax_cents":461}],)j"
      R"j("prices_include_tax":true,"total_cents":3340,"bonus_offer_uuid":"o2","bonus_multiplier":"1.1",)j"
      R"j("points_spent":0,"treat_discount_cents":0,)j"
      R"j("treat":{"grant_uuid":"g1","description":"Birthday cake","redemption":"free_line","free_line_index":null,)j"
      R"j("needs_line":true,"discount_cents":0}})j";
  const PricedCart cart = small_cart();
  // Comparing text is what pins the key order, since comparing parsed objects does not depend on
  // how the keys were ordered in the source.
  EXPECT_EQ(cart.to_json_text(), want);
  // The value form holds the same content.
  EXPECT_EQ(cart.to_value(), nlohmann::json::parse(want));
}

TEST(PricedCart, WritesAnEmptyCartsOptionalsAsNull) {
  // With no lines and no tax summary, "tax_cents":null can only come from the cart itself. The
  // keys must be present with null, not left out.
  const std::string text = PricedCart{}.to_json_text();
  for (const std::string_view key :
       {R"("tax_cents":null)", R"("bonus_offer_uuid":null)", R"("bonus_multiplier":null)", R"("treat":null)"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

TEST(PricedCart, WritesTheBonusMultiplierAsAStringOfTheFloatsShortestText) {
  // The text column holds raw JSON, so a number carries its own quotes and null has none. One
  // third needs eight digits, 0.33333334, to read back as the same float, while 2.0f shrinks to
  // "2" without a decimal point. NaN and infinity have no JSON number form and become null.
  const struct {
    float multiplier;
    std::string_view text;
  } cases[] = {
      {1.1f, R"("1.1")"},
      {0.1f, R"("0.1")"},
      {2.0f, R"("2")"},
      {1.25f, R"("1.25")"},
      {1.0f / 3.0f, R"("0.33333334")"},
      {3.4028235e38f, R"("3.4028235e+38")"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    PricedCart cart;
    cart.bonus_multiplier = c.multiplier;
    // The comma closes the match, so the value has to end exactly where the expected text does.
    const std::string want = R"("bonus_multiplier":)" + std::string(c.text) + ",";
    EXPECT_NE(cart.to_json_text().find(want), std::string::npos) << c.text << " in " << cart.to_json_text();
    // Parsing the same text gives a JSON string or a JSON null, so the value form must agree in
    // type as well as in content.
    EXPECT_EQ(cart.to_value()["bonus_multiplier"], nlohmann::json::parse(c.text)) << c.text;
  }
}

}  // namespace

}  // namespace priced_cart_test
