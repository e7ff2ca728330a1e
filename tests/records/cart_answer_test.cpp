// The forms a command answers with for a cart (a priced cart's aligned copy, a recalled sale) and for a
// customer's birthday treat on offer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/birthday_treat_offer.hpp"
#include "records/cart.hpp"

namespace cart_answer_test {

namespace {

// Empty lists are written as [] and the sale discount as 0, while unset optional fields stay
// present as null, so the same ten keys appear even for a default cart.
TEST(CartAnswer, AnEmptyCartWritesEveryKeyInFieldOrderWithNulls) {
  EXPECT_EQ(Cart{}.serialize(),
            R"({"lines":[],"sale_discount_cents":0,"sale_discount_basis_points":null,"sale_discount_reason":null,)"
            R"("customer_uuid":null,"redemptions":[],"catalogue_seq":null,"billing_account_uuid":null,)"
            R"("age_check":null,"birthday_treat":null})");
}

TEST(CartAnswer, NestedRecordsKeepFieldOrderTagsFirstAndQuantitiesWithThreeDecimals) {
  CartLine deposit;
  deposit.line_uuid = "l2";
  deposit.item = CartLineItem{CartLineItem::Custom{"Bottle", pricing::tax::TaxType::A}};
  // Quantities are held in thousandths: -1500 is written as "-1.500" here and 5 below as "0.005",
  // which needs zeros padded in after the point.
  deposit.quantity = pricing::Quantity{-1500};
  deposit.deposit_for_line_uuid = "l1";
  deposit.apply_membership = false;

  CartLine soda;
  soda.line_uuid = "l1";
  soda.item = CartLineItem{CartLineItem::Catalogue{"i1", std::nullopt, "u1"}};
  soda.quantity = pricing::Quantity{5};
  // Set on this line and left unset on the deposit, so the text shows both 2500 and null for
  // amount_cents.
  soda.amount_cents = 2500;

  Cart cart;
  // Lines are written in vector order, so soda comes first although deposit was built first.
  cart.lines = {soda, deposit};
  cart.customer_uuid = "c1";
  cart.redemptions = {CartRedemption{"r1", std::nullopt, 0, std::nullopt}};
  cart.catalogue_seq = 42;
  cart.age_check = AgeCheck{"s1", 1700000000000};
  // The {"l1", 300} pair is written as the two-element array ["l1",300], and the kind becomes a
  // nested object whose own first key is also named kind.
  cart.birthday_treat =
      CartBirthdayTreat{"g1", "Cake", BirthdayTreatKind{BirthdayTreatKind::PercentOff{10}}, std::nullopt, {{"l1", 300}}};

  // serialize() keeps field order, with source first in an item; Cart::to_value() in cart_test.cpp
  // gives the same keys sorted, so the two texts cannot be compared as strings.
  EXPECT_EQ(
      cart.serialize(),
      R"({"lines":[)"
      R"({"line_uuid":"l1","item":{"source":"catalogue","item_uuid":"i1","variant_uuid":null,"item_unit_uuid":"u1"},)"
      R"("quantity":"0.005","unit_price_override_cents":null,"embedded_price_cents":null,"discount_cents":0,)"
      R"("discount_reason":null,"discount_basis_points":null,"apply_membership":true,"scanned_barcode":null,)"
      R"("note":null,"priced_at_seq":null,"scale_reading_uuid":null,"deposit_for_line_uuid":null,)"
      R"("amount_cents":2500,"is_option":false,"is_service_charge":false},)"
      R"({"line_uuid":"l2","item":{"source":"custom","name":"Bottle","tax_code":"A"},)"
      R"("quantity":"-1.500","unit_price_override_cents":null,"embedded_price_cents":null,"discount_cents":0,)"
      R"("discount_reason":null,"discount_basis_points":null,"apply_membership":false,"scanned_barcode":null,)"
      R"("note":null,"priced_at_seq":null,"scale_reading_uuid":null,"deposit_for_line_uuid":"l1",)"
      R"("amount_cents":null,"is_option":false,"is_service_charge":false}],)"
      R"("sale_discount_cents":0,"sale_discount_basis_points":null,"sale_discount_reason":null,"customer_uuid":"c1",)"
      R"("redemptions":[{"reward_uuid":"r1","stamp_progress_uuid":null,"line_index":0,"free_line_uuid":null}],)"
      R"("catalogue_seq":42,"billing_account_uuid":null,)"
      R"("age_check":{"confirmed_by_staff_uuid":"s1","confirmed_at":1700000000000},)"
      R"("birthday_treat":{"grant_uuid":"g1","description":"Cake","kind":{"kind":"percent_off","percent":10},)"
      R"("free_line_uuid":null,"fixed_line_offs":[["l1",300]]}})");
}

TEST(CartAnswer, TheWrittenCartReadsBackAsTheSameCart) {
  Cart cart;
  CartLine line;
  line.line_uuid = "l1";
  line.item = CartLineItem{CartLineItem::Catalogue{"i1", "v1", std::nullopt}};
  line.quantity = pricing::Quantity{2000};
  cart.lines = {line};
  // The description is present but empty and the FreeItem holds nullopt, so the round trip must
  // keep an empty text and a null apart.
  cart.birthday_treat =
      CartBirthdayTreat{"g1", "", BirthdayTreatKind{BirthdayTreatKind::FreeItem{std::nullopt}}, "l1", {}};
  // nlohmann::json sorts object keys on parsing, so reading back does not depend on the order
  // serialize() wrote them in.
  auto back = Cart::from_json(nlohmann::json::parse(cart.serialize()));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, cart);
}

TEST(BirthdayTreatOfferAnswer, WritesNullWithoutAnOfferAndEveryKeyInOrderWithOne) {
  // The two offers fill opposite fields: percent_off carries 10 with null item fields, free_item
  // the reverse. The item name with quotes in it checks the escaping.
  const struct {
    std::optional<BirthdayTreatOffer> offer;
    std::string want;
  } cases[] = {
      {std::nullopt, "null"},
      {BirthdayTreatOffer{"g1", "c1", "10% off", "percent_off", 10, std::nullopt, std::nullopt, "2026-12-31"},
       R"({"grant_uuid":"g1","customer_uuid":"c1","description":"10% off","kind":"percent_off","percent_off":10,)"
       R"("item_uuid":null,"item_name":null,"valid_to":"2026-12-31"})"},
      {BirthdayTreatOffer{"g2", "c1", "Free cake", "free_item", std::nullopt, "i9", "Cake \"slice\"", "2026-01-02"},
       R"({"grant_uuid":"g2","customer_uuid":"c1","description":"Free cake","kind":"free_item","percent_off":null,)"
       R"("item_uuid":"i9","item_name":"Cake \"slice\"","valid_to":"2026-01-02"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BirthdayTreatOffer::serialize(c.offer), c.want);
    // Starting from "[" shows that write() appends to the text it is given instead of replacing
    // it, also for the null case.
    std::string appended = "[";
    BirthdayTreatOffer::write(appended, c.offer);
    EXPECT_EQ(appended, "[" + c.want);
  }
}

}  // namespace

}  // namespace cart_answer_test
