/*
 * Checks how promotions and offer rules are read from JSON text and written back. The reader takes
 * a structure either as an object with keys in any order or as an array in field order, fills in
 * defaults for optional parts, and reports a fault with its line and column. The writer has one
 * fixed form, with all keys in a set order, which must read back as an equal value.
 * PromotionGroupItem::from_change is a separate and laxer path that works on a parsed JSON value.
 */
#include "records/promotions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Rules without limits are written out in full: an empty list as [] and an unset date as null. The
// Promotion and OfferRules writing tests share this text.
constexpr std::string_view empty_rules_text =
    R"({"days_of_week":[],"time_windows":[],"starts_on":null,"ends_on":null,"item_uuids":[],"branch_uuids":[],)"
    R"("vehicle_types":[]})";

// Sets the five fields that JSON must supply and leaves the others at their defaults, so tests can
// copy it and change one thing. The negative sort_order shows that the sign is kept.
Promotion minimal() {
  Promotion p;
  p.uuid = "p1";
  p.name = "Wash deal";
  p.kind = PromotionKind::BuyGet;
  p.sort_order = -3;
  p.is_active = true;
  return p;
}

// The start of a time window is free text, so "any text" has to pass through unchanged. 29
// February 2024 exists because 2024 is a leap year; the refusal test uses the same day in 2023.
// The quotes inside "van \"xl\"" check escaping in both directions.
OfferRules weekend_rules() {
  OfferRules r;
  r.days_of_week = {6, 7};
  r.time_windows = {TimeWindow{"08:00", "12:30"}, TimeWindow{"any text", std::nullopt}};
  r.starts_on = year_month_day{year{2024}, month{2}, day{29}};
  r.ends_on = year_month_day{year{2024}, month{12}, day{31}};
  r.item_uuids = {"i1", "i2"};
  r.branch_uuids = {"b1"};
  r.vehicle_types = {"saloon", "van \"xl\""};
  return r;
}

// A Quantity counts thousandths, so 1500 stands for 1.5, -250 for -0.25 and 1234500 for 1234.5.
// The negative quantity and the tier price of -1 show that reading checks the form of a promotion
// and not whether the offer makes sense.
Promotion tiered() {
  Promotion p = minimal();
  p.kind = PromotionKind::Tiered;
  p.is_active = false;
  p.rules = weekend_rules();
  p.group = {PromotionGroupItem{"i1", "v1"}, PromotionGroupItem{"i2", std::nullopt}};
  p.get_group = std::vector<PromotionGroupItem>{PromotionGroupItem{"i3", std::nullopt}};
  p.buy_quantity = pricing::Quantity{1500};
  p.get_quantity = pricing::Quantity{-250};
  p.counts_by_measure = true;
  p.bundle_price_cents = 150000;
  p.percent_off = 10;
  p.tiers = {PromotionTier{{2000}, 9500}, PromotionTier{{1234500}, -1}};
  return p;
}

// The opening brace is left out, so the test that uses this text adds it in front.
constexpr std::string_view minimal_head = R"("uuid":"p1","name":"Wash deal","kind":"buy_get","sort_order":-3,"is_active":true)";

// In the array form the first five elements are required and the tail may be cut off anywhere
// after them, while the object form may leave out any key but those five.
TEST(Promotion, ReadsObjectsAndArraysWithDefaultsForLeftOutKeys) {
  Promotion with_tiers = minimal();
  with_tiers.kind = PromotionKind::Tiered;
  // A tier quantity may be a number or text: 2 and "2" both give 2000, and 1.2345e3 is 1234.5,
  // which gives 1234500. The two tiers that start at 2000 are both kept in their written order, so
  // the reader neither merges nor sorts tiers.
  with_tiers.tiers = {PromotionTier{{2000}, 900}, PromotionTier{{2000}, 800}, PromotionTier{{1234500}, 700}};
  Promotion lenient_quantities = minimal();
  // The text "1.2345" is 1234.5 thousandths and is rounded up to 1235. The same text as a tier
  // quantity is refused.
  lenient_quantities.buy_quantity = pricing::Quantity{1235};
  lenient_quantities.get_quantity = pricing::Quantity{3000};
  // An empty get_group is not the same as none: null or a missing key leaves the field unset,
  // while [] sets it to a list without items. In the array form it is the eighth element.
  Promotion empty_get_group = minimal();
  empty_get_group.get_group = std::vector<PromotionGroupItem>{};
  // The rows pair different spellings with one expected value. A kind may be plain text or an
  // object with one key whose value is null, as in {"buy_get":null}. Unknown keys are skipped even
  // when they are repeated, as "extra" is, whereas a repeated known key is an error. White space
  // around the whole text is allowed.
  const struct {
    std::string_view json;
    Promotion want;
  } cases[] = {
      {R"({"uuid":"p1","name":"Wash deal","kind":"buy_get","sort_order":-3,"is_active":true})", minimal()},
      {R"( ["p1","Wash deal","buy_get",-3,true] )", minimal()},
      {R"({"is_active":true,"sort_order":-3,"kind":{"buy_get":null},"name":"Wash deal","uuid":"p1",
           "get_group":null,"buy_quantity":null,"bundle_price_cents":null,"percent_off":null,"extra":[{"uuid":1}],
           "extra":2})" "\n\t\r ",
       minimal()},
      {R"(["p1","Wash deal","buy_get",-3,true,{},[],[]])", empty_get_group},
      // Other quantities follow the lenient rule: rounded to thousandths.
      {R"({"uuid":"p1","name":"Wash deal","kind":"buy_get","sort_order":-3,"is_active":true,
           "buy_quantity":"1.2345","get_quantity":3})",
       lenient_quantities},
      {R"({"uuid":"p1","name":"Wash deal","kind":{"tiered":null},"sort_order":-3,"is_active":true,
           "tiers":[{"min_quantity":2,"unit_price_cents":900},["2",800],{"unit_price_cents":700,"min_quantity":1.2345e3}]})",
       with_tiers},
      {R"({"tiers":[[2.0,9500],{"min_quantity":" 1234.500 ","unit_price_cents":-1}],"percent_off":10,
           "bundle_price_cents":150000,"counts_by_measure":true,"get_quantity":"-0.25","buy_quantity":1.5,
           "get_group":[["i3"]],"group":[{"variant_uuid":"v1","item_uuid":"i1"},{"item_uuid":"i2","variant_uuid":null}],
           "rules":{"vehicle_types":["saloon","van \"xl\""],"branch_uuids":["b1"],"item_uuids":["i1","i2"],
                    "ends_on":"2024-12-31","starts_on":"2024-02-29","time_windows":[["08:00","12:30"],{"from":"any text"}],
                    "days_of_week":[6,7]},
           "is_active":false,"sort_order":-3,"kind":"tiered","name":"Wash deal","uuid":"p1"})",
       tiered()},
      {R"(["p1","Wash deal","tiered",-3,false,
           [[6,7],[{"from":"08:00","to":"12:30"},["any text",null]],"2024-02-29","2024-12-31",["i1","i2"],["b1"],
            ["saloon","van \"xl\""]],
           [["i1","v1"],["i2"]],[{"item_uuid":"i3"}],"1.5","-0.250",true,150000,10,[["2",9500],["1234.5",-1]]])",
       tiered()},
  };
  for (const auto& c : cases) {
    auto got = Promotion::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// The column counts from 1 and marks where reading stopped. A missing field is reported at the
// closing brace, a wrong value at its last character, and a repeated key at the colon after it: in
// {"uuid":"p1","uuid":"p2"} the second colon is column 20. Text with nothing in it gives column 0.
TEST(Promotion, RefusesBrokenDefinitionsWithThePlace) {
  constexpr std::string_view kinds = "expected one of `mix_and_match`, `buy_get`, `tiered`";
  const struct {
    std::string_view json;
    std::string message;
  } cases[] = {
      {R"(["p1","Wash deal","buy_get",-3])", "invalid length 4, expected struct Promotion with 14 elements at line 1 column 31"},
      {R"([])", "invalid length 0, expected struct Promotion with 14 elements at line 1 column 2"},
      {R"(["p1","n","tiered",1,true,{},[],null,null,null,false,null,null,[],0])",
       "invalid length 15, expected 14 elements in sequence at line 1 column 68"},
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":1})", "missing field `is_active` at line 1 column 55"},
      {R"({"name":"n","kind":"tiered","sort_order":1,"is_active":true})", "missing field `uuid` at line 1 column 60"},
      {R"({"uuid":"p1","uuid":"p2"})", "duplicate field `uuid` at line 1 column 20"},
      {R"({"uuid":"p1","name":"n","kind":"bogo","sort_order":1,"is_active":true})",
       "unknown variant `bogo`, " + std::string(kinds) + " at line 1 column 37"},
      {R"({"uuid":"p1","name":"n","kind":"Tiered","sort_order":1,"is_active":true})",
       "unknown variant `Tiered`, " + std::string(kinds) + " at line 1 column 39"},
      {R"({"uuid":"p1","name":"n","kind":{"tiered":1},"sort_order":1,"is_active":true})",
       "invalid type: integer `1`, expected unit variant PromotionKind::Tiered at line 1 column 42"},
      {R"({"uuid":"p1","name":"n","kind":{"tiered":null,"buy_get":null}})",
       "invalid value: map, expected map with a single key at line 1 column 56"},
      {R"({"uuid":"p1","name":"n","kind":2})", "invalid type: integer `2`, expected string or map at line 1 column 32"},
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":"1","is_active":true})",
       "invalid type: string \"1\", expected i64 at line 1 column 56"},
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":9223372036854775808,"is_active":true})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 72"},
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":1,"is_active":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 68"},
      {R"({"uuid":null,"name":"n","kind":"tiered","sort_order":1,"is_active":true})",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"(["p1","n","tiered",1,true,{},[],null,null,null,false,null,10.5])",
       "invalid type: floating point `10.5`, expected i64 at line 1 column 62"},
      {R"(["p1","n","tiered",1,true,{},[],null,null,null,false,1e3])",
       "invalid type: floating point `1e3`, expected i64 at line 1 column 56"},
      {R"(["p1","n","tiered",1,true,null])", "invalid type: null, expected struct OfferRules at line 1 column 30"},
      {R"(["p1","n","tiered",1,true,{},null])", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"(["p1","n","tiered",1,true,{},[{"variant_uuid":"v1"}]])",
       "missing field `item_uuid` at line 1 column 51"},
      {R"(["p1","n","tiered",1,true,{},[[]]])",
       "invalid length 0, expected struct PromotionGroupItem with 2 elements at line 1 column 32"},
      {R"(["p1","n","tiered",1,true,{},["i1"]])",
       "invalid type: string \"i1\", expected struct PromotionGroupItem at line 1 column 34"},
      {R"(["p1","n","tiered",1,true,{},[],[{"item_uuid":"i1","item_uuid":"i2"}]])",
       "duplicate field `item_uuid` at line 1 column 63"},
      {R"(["p1","n","tiered",1,true,{},[],null,true])",
       "quantity must be a string or number, got true at line 1 column 41"},
      {R"(["p1","n","tiered",1,true,{},[],null,null,"two"])", "not a number: two at line 1 column 47"},
      // Tier quantities refuse a fourth decimal instead of rounding it.
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":1,"is_active":true,
           "tiers":[{"min_quantity":"1.2345","unit_price_cents":1}]})",
       "more than three decimal places: 1.2345 at line 2 column 44"},
      {R"({"tiers":[{"min_quantity":1e-4,"unit_price_cents":1}]})",
       "more than three decimal places: 0.0001 at line 1 column 30"},
      {R"({"tiers":[{"min_quantity":true,"unit_price_cents":1}]})",
       "quantity must be a string or number, got true at line 1 column 30"},
      {R"({"tiers":[{"min_quantity":{"q":1},"unit_price_cents":1}]})",
       "quantity must be a string or number, got {\"q\":1} at line 1 column 33"},
      {R"({"tiers":[{"min_quantity":"1"}]})", "missing field `unit_price_cents` at line 1 column 30"},
      {R"({"tiers":[["1"]]})", "invalid length 1, expected struct PromotionTier with 2 elements at line 1 column 15"},
      {R"({"tiers":[{"min_quantity":"1","unit_price_cents":1.5}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 52"},
      {R"({"tiers":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("p1")", "invalid type: string \"p1\", expected struct Promotion at line 1 column 4"},
      {R"(["p1","Wash deal","buy_get",-3,true] x)", "trailing characters at line 1 column 38"},
      {R"({"uuid":"p1","name":"n","kind":"tiered","sort_order":1,"is_active":true}{})",
       "trailing characters at line 1 column 73"},
  };
  for (const auto& c : cases) {
    auto got = Promotion::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    // The whole message is compared, so a change in wording or in the reported place fails here.
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// Unset optional fields are written as null and not dropped, although the reader would accept
// either. Quantities come out as text with exactly three decimals, so 1500 becomes "1.500" and
// -250 becomes "-0.250".
TEST(Promotion, WritesAllFourteenKeysInTableOrder) {
  const struct {
    Promotion promotion;
    std::string json;
  } cases[] = {
      {minimal(), "{" + std::string(minimal_head) + R"(,"rules":)" + std::string(empty_rules_text) +
                      R"(,"group":[],"get_group":null,"buy_quantity":null,"get_quantity":null,"counts_by_measure":false,)"
                      R"("bundle_price_cents":null,"percent_off":null,"tiers":[]})"},
      {tiered(),
       R"({"uuid":"p1","name":"Wash deal","kind":"tiered","sort_order":-3,"is_active":false,)"
       R"("rules":{"days_of_week":[6,7],"time_windows":[{"from":"08:00","to":"12:30"},{"from":"any text","to":null}],)"
       R"("starts_on":"2024-02-29","ends_on":"2024-12-31","item_uuids":["i1","i2"],"branch_uuids":["b1"],)"
       R"("vehicle_types":["saloon","van \"xl\""]},)"
       R"("group":[{"item_uuid":"i1","variant_uuid":"v1"},{"item_uuid":"i2","variant_uuid":null}],)"
       R"("get_group":[{"item_uuid":"i3","variant_uuid":null}],"buy_quantity":"1.500","get_quantity":"-0.250",)"
       R"("counts_by_measure":true,"bundle_price_cents":150000,"percent_off":10,)"
       R"("tiers":[{"min_quantity":"2.000","unit_price_cents":9500},{"min_quantity":"1234.500","unit_price_cents":-1}]})"},
  };
  for (const auto& c : cases) {
    const std::string text = c.promotion.to_json_text();
    EXPECT_EQ(text, c.json);
    // Reading the text back checks that the writer's form is one the reader accepts, strict tier
    // quantities included, and that nothing is lost on the way.
    auto back = Promotion::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.promotion);
  }
}

// All seven rules have defaults, so even {} and [] are valid here, unlike a Promotion with its
// five required fields. To reach a later element in the array form, the earlier ones must still be
// filled: ends_on is fourth, so [[],[],null,"2025-01-01"] holds the place of starts_on with null.
TEST(OfferRules, ReadsObjectsAndAnyShorterArray) {
  OfferRules weekend_days;
  weekend_days.days_of_week = {1, 7};
  OfferRules open_window;
  open_window.time_windows = {TimeWindow{"08:00", std::nullopt}};
  OfferRules until_new_year;
  until_new_year.ends_on = year_month_day{year{2025}, month{1}, day{1}};
  OfferRules widest_days;
  // These are the two ends of the u32 range. The reader accepts any number that fits and does not
  // limit days to those of a week.
  widest_days.days_of_week = {0, 4294967295};
  const struct {
    std::string_view json;
    OfferRules want;
  } cases[] = {
      {"{}", OfferRules{}},
      {" [ ] ", OfferRules{}},
      {R"({"days_of_week":[1,7]})", weekend_days},
      {"[[1,7]]", weekend_days},
      {"[[0,4294967295]]", widest_days},
      {R"({"time_windows":[{"from":"08:00"}]})", open_window},
      {R"({"starts_on":null,"ends_on":"2025-01-01","unknown":null})", until_new_year},
      {R"([[],[],null,"2025-01-01"])", until_new_year},
      {R"([[6,7],[["08:00","12:30"],{"to":null,"from":"any text"}],"2024-02-29","2024-12-31",["i1","i2"],["b1"],
           ["saloon","van \"xl\""]])",
       weekend_rules()},
  };
  for (const auto& c : cases) {
    auto got = OfferRules::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(OfferRules, RefusesBrokenRulesWithThePlace) {
  // A number of the right kind that does not fit, such as -1 or 4294967296, is an "invalid value",
  // while 1.0 is an "invalid type" because it is written as a floating point number. Dates fail in
  // two ways as well: 2023-02-29 has the right form but no such day, and 2024-1-5 has the wrong
  // form. A list may be left out but not be null, and a time window may omit "to" as an object but
  // not as an array.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"days_of_week":[1,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"days_of_week":[1.0]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"days_of_week":[4294967296]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"days_of_week":["1"]})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"days_of_week":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"item_uuids":null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"vehicle_types":[null]})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"time_windows":[["08:00"]]})",
       "invalid length 1, expected struct TimeWindow with 2 elements at line 1 column 26"},
      {R"({"time_windows":["08:00"]})", "invalid type: string \"08:00\", expected struct TimeWindow at line 1 column 24"},
      {R"({"time_windows":[{"from":"08:00","from":"09:00"}]})", "duplicate field `from` at line 1 column 40"},
      {R"({"time_windows":[{"from":8}]})", "invalid type: integer `8`, expected a string at line 1 column 26"},
      {R"({"starts_on":"2023-02-29"})", "input is out of range at line 1 column 25"},
      {R"({"starts_on":20240101})", "invalid type: integer `20240101`, expected a formatted date string at line 1 column 21"},
      {R"({"ends_on":"2024-1-5"})", "input contains invalid characters at line 1 column 21"},
      {R"({"item_uuids":[],"item_uuids":[]})", "duplicate field `item_uuids` at line 1 column 30"},
      {R"([[],[],null,null,[],[],[],[]])", "invalid length 8, expected 7 elements in sequence at line 1 column 29"},
      {"null", "invalid type: null, expected struct OfferRules at line 1 column 4"},
      {"{} []", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto got = OfferRules::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// The same seven keys appear whether or not a rule is set, and a time window without an end still
// writes "to":null.
TEST(OfferRules, WritesAllSevenKeysInTableOrder) {
  const struct {
    OfferRules rules;
    std::string_view json;
  } cases[] = {
      {OfferRules{}, empty_rules_text},
      {weekend_rules(),
       R"({"days_of_week":[6,7],"time_windows":[{"from":"08:00","to":"12:30"},{"from":"any text","to":null}],)"
       R"("starts_on":"2024-02-29","ends_on":"2024-12-31","item_uuids":["i1","i2"],"branch_uuids":["b1"],)"
       R"("vehicle_types":["saloon","van \"xl\""]})"},
  };
  for (const auto& c : cases) {
    const std::string text = c.rules.to_json_text();
    EXPECT_EQ(text, c.json);
    auto back = OfferRules::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.rules);
  }
}

// The item and the variant are looked up separately, so one may come from a catalogue key and the
// other from the plain key. Without an item the whole element is dropped; without a variant just
// that field stays empty.
TEST(PromotionGroupItem, FromChangeTakesTheCatalogueKeysFirstAndDropsElementsWithoutAnItem) {
  // An expected std::nullopt means that the element is dropped. A number counts as text, so 12
  // gives "12", but null, true and an array do not. An empty string does count, so
  // {"item_uuid":""} is kept with an empty item. The array form ["i1","v1"], which the text reader
  // accepts for a group item, is dropped here.
  const struct {
    std::string_view element;
    std::optional<PromotionGroupItem> want;
  } cases[] = {
      {R"({"catalogue_item_uuid":"i1","catalogue_variant_uuid":"v1"})", PromotionGroupItem{"i1", "v1"}},
      {R"({"item_uuid":"i2","variant_uuid":"v2"})", PromotionGroupItem{"i2", "v2"}},
      {R"({"catalogue_item_uuid":"i1","item_uuid":"i2","catalogue_variant_uuid":"v1","variant_uuid":"v2"})",
       PromotionGroupItem{"i1", "v1"}},
      {R"({"item_uuid":"i2","catalogue_variant_uuid":null,"variant_uuid":"v2"})", PromotionGroupItem{"i2", "v2"}},
      // A key that gives no text falls through to the other name.
      {R"({"catalogue_item_uuid":null,"item_uuid":"i2"})", PromotionGroupItem{"i2", std::nullopt}},
      {R"({"item_uuid":12})", PromotionGroupItem{"12", std::nullopt}},
      {R"({"item_uuid":"i2","variant_uuid":true})", PromotionGroupItem{"i2", std::nullopt}},
      {R"({"item_uuid":""})", PromotionGroupItem{"", std::nullopt}},
      {R"({"variant_uuid":"v2"})", std::nullopt},
      {R"({"item_uuid":["i2"]})", std::nullopt},
      {"{}", std::nullopt},
      {R"(["i1","v1"])", std::nullopt},
      {R"("i1")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PromotionGroupItem::from_change(nlohmann::json::parse(c.element)), c.want) << c.element;
}

}  // namespace
