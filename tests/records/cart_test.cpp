/*
 * Checks how carts, cart lines and line items are read from JSON, which inputs are refused and
 * with what message, and that a written cart reads back equal. Records are accepted as an object
 * keyed by name or as an array in field order, and both forms must give the same value. Most tests
 * are tables: a loop parses the JSON, calls from_json, then compares the whole value or the whole
 * error text. Because nlohmann's parse runs first, duplicate keys are already reduced to the last
 * one before from_json sees them.
 */
#include "records/cart.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cart_test {

namespace {

using nlohmann::json;
using pricing::tax::TaxType;

// The optional uuids default to nullopt, matching input where the keys are absent or null.
CartLineItem catalogue(std::string item, std::optional<std::string> variant = std::nullopt,
                       std::optional<std::string> unit = std::nullopt) {
  return {CartLineItem::Catalogue{std::move(item), std::move(variant), std::move(unit)}};
}

CartLineItem custom(std::string name, std::optional<TaxType> band = std::nullopt) {
  return {CartLineItem::Custom{std::move(name), band}};
}

// The quantity is in thousandths, so 2000 stands for 2.000 and 750 for 0.750; the remaining fields
// keep CartLine's defaults.
CartLine line(std::string uuid, CartLineItem item, std::int64_t thousandths) {
  CartLine l;
  l.line_uuid = std::move(uuid);
  l.item = std::move(item);
  l.quantity = pricing::Quantity{thousandths};
  return l;
}

// The views point at string literals, which outlive the tables. message is compared in full, so a
// reworded error fails the test.
struct Refusal {
  std::string_view json;
  std::string_view message;
};

TEST(CartLineItem, ReadsEitherSourceWhereverTheTagStandsAndTheArrayForm) {
  // The tag may stand anywhere in an object but comes first in an array. Keys belonging to the
  // other source are ignored even when their values are bad, as with name 7 and tax_code "Z" on a
  // catalogue item. A band is accepted as text or as a map with one key whose value is null or {},
  // so {"E":null} reads as E.
  const struct {
    std::string_view json;
    CartLineItem want;
  } cases[] = {
      {R"({"source":"custom","name":"Tea"})", custom("Tea")},
      {R"({"source":"custom","name":"Tea","tax_code":null})", custom("Tea")},
      {R"({"name":"Tea","tax_code":"B","source":"custom"})", custom("Tea", TaxType::B)},
      {R"({"source":"custom","name":"Tea","tax_code":{"E":null}})", custom("Tea", TaxType::E)},
      {R"({"source":"custom","name":"Tea","tax_code":{"A":{}}})", custom("Tea", TaxType::A)},
      {R"({"source":"custom","name":""})", custom("")},
      {R"({"source":"catalogue","item_uuid":"i1"})", catalogue("i1")},
      {R"({"source":"catalogue","item_uuid":"i1","variant_uuid":"v1","item_unit_uuid":"u1"})",
       catalogue("i1", "v1", "u1")},
      {R"({"item_unit_uuid":"u1","name":7,"tax_code":"Z","item_uuid":"i1","source":"catalogue"})",
       catalogue("i1", std::nullopt, "u1")},
      {R"({"source":"catalogue","item_uuid":"first","item_uuid":"last"})", catalogue("last")},
      {R"(["custom","Tea"])", custom("Tea")},
      {R"(["custom","Tea","C"])", custom("Tea", TaxType::C)},
      {R"(["catalogue","i1"])", catalogue("i1")},
      {R"(["catalogue","i1",null,"u1"])", catalogue("i1", std::nullopt, "u1")},
  };
  for (const auto& c : cases) {
    auto got = CartLineItem::from_json(json::parse(c.json));
    // ASSERT ends the test at the first failing case, because *got must not be read without a
    // value; later cases then do not run.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(CartLineItem, RefusesBadItemsAndTaxBandsWithTheReadersTexts) {
  // Array lengths in the messages leave out the tag: ["custom"] has length 0, and
  // ["custom","Tea",null,1] has length 3 where 2 fit. Names are case sensitive, so "Catalogue" and
  // the band "b" are unknown variants. A map for the band must have one key, and a value such as 5
  // under it is refused.
  const Refusal cases[] = {
      {R"({"source":"Catalogue","item_uuid":"i1"})", "unknown variant `Catalogue`, expected `catalogue` or `custom`"},
      {R"({"item_uuid":"i1"})", "missing field `source`"},
      {R"({"source":null,"item_uuid":"i1"})", "invalid type: null, expected variant identifier"},
      {R"({"source":"catalogue"})", "missing field `item_uuid`"},
      {R"({"source":"catalogue","item_uuid":null})", "invalid type: null, expected a string"},
      {R"({"source":"catalogue","item_uuid":"i1","variant_uuid":1})", "invalid type: integer `1`, expected a string"},
      {R"({"source":"custom","tax_code":"A"})", "missing field `name`"},
      {R"({"source":"custom","name":"Tea","tax_code":"F"})",
       "unknown variant `F`, expected one of `A`, `B`, `C`, `D`, `E`"},
      {R"({"source":"custom","name":"Tea","tax_code":"b"})",
       "unknown variant `b`, expected one of `A`, `B`, `C`, `D`, `E`"},
      {R"({"source":"custom","name":"Tea","tax_code":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"source":"custom","name":"Tea","tax_code":["A"]})", "invalid type: sequence, expected string or map"},
      {R"({"source":"custom","name":"Tea","tax_code":{"A":null,"B":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"source":"custom","name":"Tea","tax_code":{"A":5}})",
       "invalid type: integer `5`, expected unit variant TaxType::A"},
      {"[]", "missing field `source`"},
      {R"(["catalogue"])", "invalid length 0, expected struct variant CartLineItem::Catalogue with 3 elements"},
      {R"(["custom"])", "invalid length 0, expected struct variant CartLineItem::Custom with 2 elements"},
      {R"(["custom","Tea",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"("custom")", "invalid type: string \"custom\", expected internally tagged enum CartLineItem"},
  };
  for (const auto& c : cases) {
    auto got = CartLineItem::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(CartLine, ReadsDefaultsShortArraysAndQuantitiesAsTextOrNumber) {
  // Fills all 17 fields, the optional and defaulted ones with something other than their default,
  // so a field the reader skips breaks the comparison.
  CartLine full = line("l1", custom("Tea", TaxType::B), 750);
  full.unit_price_override_cents = 120;
  full.embedded_price_cents = -1;
  full.discount_cents = 10;
  full.discount_reason = "dented";
  full.discount_basis_points = 500;
  full.apply_membership = false;
  full.scanned_barcode = "400638";
  full.note = "no sugar";
  full.priced_at_seq = 42;
  full.scale_reading_uuid = "r1";
  full.deposit_for_line_uuid = "l0";
  full.amount_cents = 5000;
  full.is_option = true;
  full.is_service_charge = true;
  // The same line is expected from 2, 2.0, "2", "2.000" and " 2.000 ": the form of the number and
  // the spaces around it do not matter.
  const CartLine two = line("l1", catalogue("i1"), 2000);
  // from_json takes the list of lines, so the input is an array even for one line. A line in array
  // form may stop after its first three elements and the rest take their defaults; unlisted keys
  // such as payment_method are skipped. Exponents are understood too, 1.2345e3 becoming 1234.5 and
  // so 1234500 thousandths.
  const struct {
    std::string_view json;
    std::vector<CartLine> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"line_uuid":"l1","item":{"source":"catalogue","item_uuid":"i1"},"quantity":2}])", {two}},
      {R"([{"quantity":"2.000","item":{"item_uuid":"i1","source":"catalogue"},"line_uuid":"l1"}])", {two}},
      {R"([{"line_uuid":"l1","item":{"source":"catalogue","item_uuid":"i1"},"quantity":2.0,
            "discount_basis_points":null,"discount_reason":null,"payment_method":"cash"}])",
       {two}},
      {R"([["l1",{"source":"catalogue","item_uuid":"i1"},"2"]])", {two}},
      {R"([["l1",["catalogue","i1"]," 2.000 "]])", {two}},
      {R"([{"line_uuid":"l1","item":["custom","Tea","B"],"quantity":0.75,"unit_price_override_cents":120,
            "embedded_price_cents":-1,"discount_cents":10,"discount_reason":"dented","discount_basis_points":500,
            "apply_membership":false,"scanned_barcode":"400638","note":"no sugar","priced_at_seq":42,
            "scale_reading_uuid":"r1","deposit_for_line_uuid":"l0","amount_cents":5000,"is_option":true,
            "is_service_charge":true}])",
       {full}},
      {R"([["l1",["custom","Tea","B"],"0.750",120,-1,10,"dented",500,false,"400638","no sugar",42,"r1","l0",5000,
            true,true],
           ["l1",["catalogue","i1"],2]])",
       {full, two}},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":"-1.5"}])", {line("l1", catalogue("i1"), -1500)}},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1.2345e3}])", {line("l1", catalogue("i1"), 1234500)}},
      // Finer than thousandths: rounded half away from zero, as the quantity parser does.
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":"1.0005"}])", {line("l1", catalogue("i1"), 1001)}},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":"1.2345"}])", {line("l1", catalogue("i1"), 1235)}},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1.2344}])", {line("l1", catalogue("i1"), 1234)}},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":"-1.0005"}])", {line("l1", catalogue("i1"), -1001)}},
  };
  for (const auto& c : cases) {
    auto got = CartLine::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(CartLine, RefusesBadLinesAndQuantities) {
  // Leaving a key out and giving it null are different for fields that are not optional:
  // discount_cents and apply_membership have defaults when absent but refuse null. Integers are
  // strict, so amount_cents 1.0 is refused although quantity 2.0 is read. An array line needs at
  // least 3 elements and takes at most 17, so 2 and 18 fail.
  const Refusal cases[] = {
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":true}])",
       "quantity must be a string or number, got true"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":null}])",
       "quantity must be a string or number, got null"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":[1,2]}])",
       "quantity must be a string or number, got [1,2]"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":"two"}])", "not a number: two"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"]}])", "missing field `quantity`"},
      {R"([{"line_uuid":"l1","quantity":1}])", "missing field `item`"},
      {R"([{"item":["catalogue","i1"],"quantity":1}])", "missing field `line_uuid`"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1,"discount_cents":null}])",
       "invalid type: null, expected i64"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1,"amount_cents":1.0}])",
       "invalid type: floating point `1.0`, expected i64"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1,"apply_membership":null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1,"is_option":"true"}])",
       "invalid type: string \"true\", expected a boolean"},
      {R"([{"line_uuid":"l1","item":["catalogue","i1"],"quantity":1},{"line_uuid":"l2","item":["Custom","x"],"quantity":1}])",
       "unknown variant `Custom`, expected `catalogue` or `custom`"},
      {R"([["l1",["catalogue","i1"]]])", "invalid length 2, expected struct CartLine with 17 elements"},
      {R"([["l1",["catalogue","i1"],"1",null,null,0,null,null,true,null,null,null,null,null,null,false,false,0]])",
       "invalid length 18, expected fewer elements in array"},
      {R"(["l1"])", "invalid type: string \"l1\", expected struct CartLine"},
      {R"({"line_uuid":"l1"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    // One bad line refuses the whole list: in the "Custom" case the first line is good and still
    // no lines are returned.
    auto got = CartLine::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(Cart, ReadsEmptyCartsWithDefaultsAndSkipsUnlistedKeys) {
  // Leaves birthday_treat unset, which lets the array form below stop after nine of the ten
  // fields.
  Cart filled;
  filled.sale_discount_cents = 500;
  filled.sale_discount_basis_points = 1000;
  filled.sale_discount_reason = "loyal";
  filled.customer_uuid = "c1";
  filled.redemptions = {CartRedemption{"r1", std::nullopt, 0, std::nullopt}};
  filled.catalogue_seq = 42;
  filled.billing_account_uuid = "b1";
  // In array form the staff uuid comes first and the time second; the object form may give them in
  // either order.
  filled.age_check = AgeCheck{"s1", 1};
  // lines is the one key a cart must have, so {"lines":[]} and [[]] both give a default cart. With
  // customer_uuid given twice the later null wins and the field ends up unset. The redemption
  // ["r1",null,0] leaves its fourth element out and equals the object form with two keys.
  const struct {
    std::string_view json;
    Cart want;
  } cases[] = {
      {R"({"lines":[]})", Cart{}},
      {R"({"lines":[],"payment_method":"cash","tendered_cents":null})", Cart{}},
      {R"({"lines":[],"sale_discount_cents":0,"sale_discount_basis_points":null,"sale_discount_reason":null,
           "customer_uuid":null,"redemptions":[],"catalogue_seq":null,"billing_account_uuid":null,"age_check":null,
           "birthday_treat":null})",
       Cart{}},
      {"[[]]", Cart{}},
      {R"([[],500,1000,"loyal","c1",[{"reward_uuid":"r1","line_index":0}],42,"b1",["s1",1]])", filled},
      {R"({"billing_account_uuid":"b1","age_check":{"confirmed_at":1,"confirmed_by_staff_uuid":"s1"},
           "catalogue_seq":42,"redemptions":[["r1",null,0]],"customer_uuid":"c1","sale_discount_reason":"loyal",
           "sale_discount_basis_points":1000,"sale_discount_cents":500,"lines":[]})",
       filled},
      {R"({"lines":[],"customer_uuid":"first","customer_uuid":null})", Cart{}},
  };
  for (const auto& c : cases) {
    auto got = Cart::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(Cart, RefusesTheWholeCartOnAnyBadMember) {
  // redemptions may be absent but not null, the same rule as for sale_discount_cents. A line_index
  // of -1 fails because the index is unsigned, and 9223372036854775808 is one past the largest
  // i64. Errors from inside a line come through with their text unchanged, so the unknown band "b"
  // reads the same as in the CartLineItem test.
  const Refusal cases[] = {
      {"{}", "missing field `lines`"},
      {R"({"customer_uuid":"c1"})", "missing field `lines`"},
      {R"({"lines":null})", "invalid type: null, expected a sequence"},
      {R"({"lines":[],"redemptions":null})", "invalid type: null, expected a sequence"},
      {R"({"lines":[],"redemptions":[{"line_index":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"lines":[],"sale_discount_cents":null})", "invalid type: null, expected i64"},
      {R"({"lines":[],"sale_discount_cents":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"lines":[],"sale_discount_basis_points":"10"})", "invalid type: string \"10\", expected i64"},
      {R"({"lines":[],"customer_uuid":5})", "invalid type: integer `5`, expected a string"},
      {R"({"lines":[],"age_check":{"confirmed_by_staff_uuid":"s1"}})", "missing field `confirmed_at`"},
      {R"({"lines":[],"age_check":"s1"})", "invalid type: string \"s1\", expected struct AgeCheck"},
      {R"({"lines":[],"birthday_treat":{"grant_uuid":"g1"}})", "missing field `kind`"},
      {R"({"lines":[],"birthday_treat":{"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[["l1",1,2]]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"lines":[{"line_uuid":"l1","item":{"source":"custom","name":"Tea","tax_code":"b"},"quantity":1}]})",
       "unknown variant `b`, expected one of `A`, `B`, `C`, `D`, `E`"},
      {"[]", "invalid length 0, expected struct Cart with 10 elements"},
      {R"([[],0,null,null,null,[],null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
      {R"("cart")", "invalid type: string \"cart\", expected struct Cart"},
  };
  for (const auto& c : cases) {
    auto got = Cart::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// The written form is the one kept with a parked sale: reading it back must give the same cart, the
// birthday treat's fixed amounts included.
TEST(Cart, WritesEveryKeyInByteOrderAndReadsBackTheSameCart) {
  // The two lines between them cover both item sources, a weighed quantity and a price override,
  // so a fault in writing either variant shows up.
  Cart full;
  // 1250 thousandths is written as "1.250", with the trailing zero kept to make three decimals.
  CartLine weighed = line("l1", catalogue("i1", "v1", "u1"), 1250);
  weighed.embedded_price_cents = 380;
  weighed.scale_reading_uuid = "r1";
  weighed.apply_membership = false;
  CartLine tea = line("l2", custom("Tea \"large\"", TaxType::E), 1000);
  tea.unit_price_override_cents = 120;
  // A negative amount at the lower end of what json::Cents reads; it has to come back with its
  // sign and digits unchanged.
  tea.discount_cents = -100'000'000'000;
  tea.is_service_charge = true;
  full.lines = {weighed, tea};
  full.sale_discount_basis_points = 250;
  full.customer_uuid = "c1";
  full.redemptions = {CartRedemption{"r1", std::nullopt, 1, "l2"}};
  full.catalogue_seq = 7;
  full.age_check = AgeCheck{"s1", 1'700'000'000'000};
  // The fixed amount of 120 equals tea's price override for its quantity of 1.000. It is written
  // as a ["l2",120] pair, and losing it would make the reread cart unequal.
  full.birthday_treat =
      CartBirthdayTreat{"g1", "Free tea", {BirthdayTreatKind::FreeItem{std::nullopt}}, "l2", {{"l2", 120}}};

  // Keys come out sorted because nlohmann::json keeps object members in a sorted map, nested
  // objects included, while arrays keep their order. A new field therefore appears at its
  // alphabetical place, not at the end.
  const struct {
    Cart cart;
    std::string_view json;
  } cases[] = {
      {Cart{},
       R"({"age_check":null,"billing_account_uuid":null,"birthday_treat":null,"catalogue_seq":null,)"
       R"("customer_uuid":null,"lines":[],"redemptions":[],"sale_discount_basis_points":null,)"
       R"("sale_discount_cents":0,"sale_discount_reason":null})"},
      {full,
       R"({"age_check":{"confirmed_at":1700000000000,"confirmed_by_staff_uuid":"s1"},"billing_account_uuid":null,)"
       R"("birthday_treat":{"description":"Free tea","fixed_line_offs":[["l2",120]],"free_line_uuid":"l2",)"
       R"("grant_uuid":"g1","kind":{"catalogue_item_uuid":null,"kind":"free_item"}},"catalogue_seq":7,)"
       R"("customer_uuid":"c1","lines":[)"
       R"({"amount_cents":null,"apply_membership":false,)"
           R"("deposit_for_line_uuid":null,"discount_basis_points":null,)"
           R"("discount_cents":0,"discount_reason":null,"embedded_price_cents":380,"is_option":false,)"
           R"("is_service_charge":false,)"
           R"("item":{"item_unit_uuid":"u1","item_uuid":"i1","source":"catalogue","variant_uuid":"v1"},)"
           R"("line_uuid":"l1","note":null,"priced_at_seq":null,"quantity":"1.250","scale_reading_uuid":"r1",)"
           R"("scanned_barcode":null,"unit_price_override_cents":null},)"
           R"({"amount_cents":null,"apply_membership":true,)"
           R"("deposit_for_line_uuid":null,"discount_basis_points":null,)"
           R"("discount_cents":-100000000000,"discount_reason":null,"embedded_price_cents":null,)"
           R"("is_option":false,"is_service_charge":true,)"
           R"("item":{"name":"Tea \"large\"","source":"custom","tax_code":"E"},)"
           R"("line_uuid":"l2","note":null,"priced_at_seq":null,"quantity":"1.000","scale_reading_uuid":null,)"
           R"("scanned_barcode":null,"unit_price_override_cents":120}],)"
           R"("redemptions":[{"free_line_uuid":"l2","line_index":1,"reward_uuid":"r1","stamp_progress_uuid":null}],)"
           R"("sale_discount_basis_points":250,"sale_discount_cents":0,"sale_discount_reason":null})"},
  };
  for (const auto& c : cases) {
    const json written = c.cart.to_value();
    EXPECT_EQ(written.dump(), c.json);
    // Goes through the dumped text instead of handing written straight back, so the quantity text,
    // escaped quotes and large integers are parsed again as they would be from storage.
    auto back = Cart::from_json(json::parse(written.dump()));
    ASSERT_TRUE(back.has_value()) << c.json << ": " << back.error().message;
    EXPECT_EQ(*back, c.cart) << c.json;
  }
}

TEST(Cart, CustomItemWithoutBandIsWrittenWithNullTaxCode) {
  Cart cart;
  cart.lines = {line("l1", custom("Tea"), 1000)};
  // An unset band is written as null instead of being left out, and the reader takes that null as
  // no band, so the item survives a round trip.
  EXPECT_EQ(cart.to_value()["lines"][0]["item"].dump(), R"({"name":"Tea","source":"custom","tax_code":null})");
  // A catalogue item does the same with its unit and variant uuids.
  cart.lines = {line("l1", catalogue("i1"), 1000)};
  EXPECT_EQ(cart.to_value()["lines"][0]["item"].dump(),
            R"({"item_unit_uuid":null,"item_uuid":"i1","source":"catalogue","variant_uuid":null})");
}

}  // namespace

}  // namespace cart_test
