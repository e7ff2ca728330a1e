/*
 * Checks how SaleLineRow::from_json turns a JSON list of sale lines into rows, and the exact
 * message it gives when it refuses one. The builders come in pairs: required_line() with
 * required_row() and full_line() with full_row(), where the first gives the input and the second
 * the row expected from it. with() and without() alter one key of a copy, and as_array() uses
 * kKeyOrder to turn an object into the positional form. The tests put such lines in a JSON list,
 * call the reader and compare whole rows or whole messages, so a change to one half of a pair
 * needs the same change in the other.
 */
#include "records/sale_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace sale_line_test {

namespace {

using nlohmann::json;

// The order of the array form, written out here independently of the reader's own table.
constexpr std::array<std::string_view, 43> kKeyOrder{"uuid",
                                                     "sale_uuid",
                                                     "position",
                                                     "item_uuid",
                                                     "variant_uuid",
                                                     "item_unit_uuid",
                                                     "unit_factor_milli",
                                                     "unit_symbol",
                                                     "name",
                                                     "item_kind",
                                                     "quantity",
                                                     "per_unit",
                                                     "unit_price_cents",
                                                     "price_cents",
                                                     "embedded_price",
                                                     "offer_uuid",
                                                     "offer_discount_cents",
                                                     "promotion_discount_cents",
                                                     "staff_discount_cents",
                                                     "reward_discount_cents",
                                                     "discount_reason",
                                                     "charged_cents",
                                                     "sale_discount_share_cents",
                                                     "net_cents",
                                                     "tax_code",
                                                     "tax_rate_basis_points",
                                                     "taxable_cents",
                                                     "tax_cents",
                                                     "tracks_stock",
                                                     "stock_quantity",
                                                     "scanned_barcode",
                                                     "note",
                                                     "membership_covered",
                                                     "membership_uuid",
                                                     "added_by_reward",
                                                     "is_custom",
                                                     "weight_source",
                                                     "scale_reading_uuid",
                                                     "weight_approved_by_staff_uuid",
                                                     "deposit_for_line_uuid",
                                                     "age_confirmed_at",
                                                     "age_confirmed_by_staff_uuid",
                                                     "package_items"};

// Only the 21 required keys.
json required_line() {
  // The other 22 of the 43 keys may be absent from an object line. With each discount at 0 the
  // amounts stay equal down the line: 2.000 units at 12000 give 24000 as price, charged and net.
  return json::parse(R"({
    "uuid": "l1", "sale_uuid": "s1", "position": 0, "unit_factor_milli": 1000, "name": "Milk 1l",
    "quantity": "2.000", "unit_price_cents": 12000, "price_cents": 24000, "embedded_price": false,
    "offer_discount_cents": 0, "promotion_discount_cents": 0, "staff_discount_cents": 0,
    "reward_discount_cents": 0, "charged_cents": 24000, "sale_discount_share_cents": 0, "net_cents": 24000,
    "tracks_stock": true, "stock_quantity": "2.000", "membership_covered": false, "added_by_reward": false,
    "is_custom": false})");
}

// Row expected from required_line(). Quantities are held in thousandths, so the text "2.000"
// becomes 2000. The position, the discounts and the false flags are not assigned, so the
// comparison also relies on SaleLineRow starting them at the 0 and false that the JSON spells out.
SaleLineRow required_row() {
  SaleLineRow r;
  r.uuid = "l1";
  r.sale_uuid = "s1";
  r.unit_factor_milli = 1000;
  r.name = "Milk 1l";
  r.quantity = {2000};
  r.unit_price_cents = 12000;
  r.price_cents = 24000;
  r.charged_cents = 24000;
  r.net_cents = 24000;
  r.tracks_stock = true;
  r.stock_quantity = {2000};
  return r;
}

// Every key set, each value different, so a value read into the wrong member shows.
json full_line() {
  // The amounts fit together: 1.500 crates at 90000 give 135000, less 1 + 2 + 3 + 4 gives 134990
  // charged, less the share of 5 gives 134985 net, which is 116366 taxable plus 18619 tax. A unit
  // factor of 6000 thousandths turns 1.500 crates into the stock quantity 9.000.
  return json::parse(R"({
    "uuid": "l9", "sale_uuid": "s9", "position": 3, "item_uuid": "i1", "variant_uuid": "v1",
    "item_unit_uuid": "u1", "unit_factor_milli": 6000, "unit_symbol": "crate", "name": "Soda crate",
    "item_kind": "product", "quantity": "1.500", "per_unit": "piece", "unit_price_cents": 90000,
    "price_cents": 135000, "embedded_price": true, "offer_uuid": "o1", "offer_discount_cents": 1,
    "promotion_discount_cents": 2, "staff_discount_cents": 3, "reward_discount_cents": 4,
    "discount_reason": "dented", "charged_cents": 134990, "sale_discount_share_cents": 5, "net_cents": 134985,
    "tax_code": "B", "tax_rate_basis_points": 1600, "taxable_cents": 116366, "tax_cents": 18619,
    "tracks_stock": false, "stock_quantity": "9.000", "scanned_barcode": "6001234", "note": "cold",
    "membership_covered": true, "membership_uuid": "m1", "added_by_reward": true, "is_custom": true,
    "weight_source": "scale", "scale_reading_uuid": "r1", "weight_approved_by_staff_uuid": "st1",
    "deposit_for_line_uuid": "l8", "age_confirmed_at": 1700000000000, "age_confirmed_by_staff_uuid": "st2",
    "package_items": [{"name": "Wash", "quantity": 2}]})");
}

SaleLineRow full_row() {
  // The values are positional, so they must follow the order in which SaleLineRow declares its
  // members, which here is also the order of kKeyOrder. The package item names only its name and
  // quantity, because the JSON object gives only those two; its other members stay empty.
  return SaleLineRow{"l9",
                     "s9",
                     3,
                     "i1",
                     "v1",
                     "u1",
                     6000,
                     "crate",
                     "Soda crate",
                     "product",
                     {1500},
                     "piece",
                     90000,
                     135000,
                     true,
                     "o1",
                     1,
                     2,
                     3,
                     4,
                     "dented",
                     134990,
                     5,
                     134985,
                     "B",
                     1600,
                     116366,
                     18619,
                     false,
                     {9000},
                     "6001234",
                     "cold",
                     true,
                     "m1",
                     true,
                     true,
                     "scale",
                     "r1",
                     "st1",
                     "l8",
                     1700000000000,
                     "st2",
                     {PackageItem{{}, {}, "Wash", 2, {}}}};
}

// The first `count` values of an object in array order.
json as_array(const json& line, std::size_t count) {
  // Starting from an explicit array keeps a count of 0 an empty list instead of null.
  json out = json::array();
  // at() throws if the object lacks the key, so the line passed in must hold each of the first
  // `count` keys; full_line() holds all 43. A count above 43 would read past the end of kKeyOrder.
  for (std::size_t i = 0; i < count; ++i) out.push_back(line.at(std::string(kKeyOrder[i])));
  return out;
}

// The line is taken by value, so the caller's object stays as it was and calls can be nested to
// change several keys. The key is added if absent and overwritten if present, which lets one
// helper cover both optional and required keys.
json with(json line, std::string_view key, json value) {
  line[std::string(key)] = std::move(value);
  return line;
}

json without(json line, std::string_view key) {
  // Erasing a key that is not there does nothing, so a misspelt key would leave the line complete
  // and the refusal expected by the test would not come.
  line.erase(std::string(key));
  return line;
}

TEST(SaleLineRow, ReadsObjectsWithOptionalKeysAbsentOrNull) {
  SaleLineRow with_package = required_row();
  // The matching input is the positional item [7,"svc","Wax",1,["van"]], so this row covers the
  // array form of a package item, while full_line() covers the object form.
  with_package.package_items = {PackageItem{7, "svc", "Wax", 1, {"van"}}};
  // Takes both quantities in thousandths: quantities(1500, 2000) is the row expected for 1.5 sold
  // and 2 taken from stock.
  const auto quantities = [](std::int64_t quantity, std::int64_t stock) {
    SaleLineRow r = required_row();
    r.quantity = {quantity};
    r.stock_quantity = {stock};
    return r;
  };
  // Sets 21 keys to null: the 43 in the table, less the 21 required ones already present, less
  // package_items. That last key may be absent but not null, since a null there is refused as not
  // being a sequence.
  json all_optional_null = required_line();
  for (const auto key : kKeyOrder)
    if (!all_optional_null.contains(std::string(key)) && key != "package_items") all_optional_null[key] = nullptr;
  // Both ends of the 64-bit range must survive unchanged. The net amount no longer matches the
  // charged 24000, so this row also shows that the reader takes amounts as given and does not
  // check them against each other.
  SaleLineRow extremes = required_row();
  extremes.position = std::numeric_limits<std::int64_t>::min();
  extremes.net_cents = std::numeric_limits<std::int64_t>::max();
  extremes.tax_cents = -1;

  // Each case gives one line and the row it must become. Numbers and texts lead to the same
  // thousandths: 1.5 gives 1500, "0.005" gives 5 and "-0.250" gives -250. "1.2345e3" is accepted
  // although it shows four decimals, because it equals 1234.5 and gives 1234500. The unlisted key
  // "Name" must leave "name" alone, so key matching is case-sensitive.
  const struct {
    std::string_view name;
    json line;
    SaleLineRow want;
  } cases[] = {
      {"required keys only", required_line(), required_row()},
      {"every optional key null", all_optional_null, required_row()},
      {"every key", full_line(), full_row()},
      {"keys in another order", json::parse(full_line().dump()), full_row()},
      {"package list", with(required_line(), "package_items", json::parse(R"([[7,"svc","Wax",1,["van"]]])")),
       with_package},
      {"unlisted keys", with(with(required_line(), "stock_changes", json::parse(R"([{"x":null}])")), "Name", 5),
       required_row()},
      {"number quantities", with(with(required_line(), "quantity", 1.5), "stock_quantity", 2), quantities(1500, 2000)},
      {"text quantities", with(with(required_line(), "quantity", "2.5"), "stock_quantity", "0.005"),
       quantities(2500, 5)},
      {"negative quantities", with(with(required_line(), "quantity", -1), "stock_quantity", "-0.250"),
       quantities(-1000, -250)},
      // An exponent moves the point before the decimals are counted.
      {"exponent quantities", with(with(required_line(), "quantity", "1.2345e3"), "stock_quantity", "1500e-3"),
       quantities(1234500, 1500)},
      {"integer extremes",
       with(with(with(required_line(), "position", std::numeric_limits<std::int64_t>::min()), "net_cents",
                 std::numeric_limits<std::int64_t>::max()),
            "tax_cents", -1),
       extremes},
  };
  for (const auto& c : cases) {
    // The reader takes a list, so each line is wrapped in an array of one.
    auto got = SaleLineRow::from_json(json::array({c.line}));
    // The result must be known to hold a value before it is dereferenced below. An ASSERT leaves
    // the test function at the first case that fails, whereas the EXPECT on the row lets later
    // cases run.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ(got->front(), c.want) << c.name;
  }
}

TEST(SaleLineRow, KeyNamedTwiceInTheTextCountsWithItsLaterValue) {
  std::string text = required_line().dump();
  // Position 1 is just after the opening brace, so the text reads "uuid":"earlier" first and
  // "uuid":"l1" further on. json::parse keeps the later value of a repeated key, so the choice is
  // made before from_json sees the object.
  text.insert(1, R"("uuid":"earlier",)");
  auto got = SaleLineRow::from_json(json::array({json::parse(text)}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->front().uuid, "l1");
}

TEST(SaleLineRow, ReadsArraysOf39To43ValuesWithDefaultsForTheLastFour) {
  // Builds the expected row by dropping trailing members that an array of `count` values does not
  // reach. With 41 values, deposit_for_line_uuid and age_confirmed_at are kept, while
  // age_confirmed_by_staff_uuid is reset and package_items cleared.
  const auto defaults_from = [](std::size_t count) {
    SaleLineRow r = full_row();
    if (count < 43) r.package_items.clear();
    if (count < 42) r.age_confirmed_by_staff_uuid.reset();
    if (count < 41) r.age_confirmed_at.reset();
    if (count < 40) r.deposit_for_line_uuid.reset();
    return r;
  };
  json nulls = as_array(full_line(), 43);
  // These are the positions in kKeyOrder of the 21 optional values, for instance 3 for item_uuid
  // and 41 for age_confirmed_by_staff_uuid. Position 42, package_items, keeps its list. Inserting
  // a key into the order shifts each later index here.
  for (const std::size_t i : {3, 4, 5, 7, 9, 11, 15, 20, 24, 25, 26, 27, 30, 31, 33, 36, 37, 38, 39, 40, 41})
    nulls[i] = nullptr;
  SaleLineRow no_options = full_row();
  // The chain runs from right to left, each member taking the empty value of the one after it. The
  // integer members have a chain of their own below, because an optional integer cannot be
  // assigned to an optional text.
  no_options.item_uuid = no_options.variant_uuid = no_options.item_unit_uuid = no_options.unit_symbol =
      no_options.item_kind = no_options.per_unit = no_options.offer_uuid = no_options.discount_reason =
          no_options.tax_code = no_options.scanned_barcode = no_options.note = no_options.membership_uuid =
              no_options.weight_source = no_options.scale_reading_uuid = no_options.weight_approved_by_staff_uuid =
                  no_options.deposit_for_line_uuid = no_options.age_confirmed_by_staff_uuid = std::nullopt;
  no_options.tax_rate_basis_points = no_options.taxable_cents = no_options.tax_cents = no_options.age_confirmed_at =
      std::nullopt;

  // 39 is the shortest array accepted and 43 the full length; 38 and 44 are covered among the
  // refusals.
  for (const std::size_t count : {39, 40, 41, 42, 43}) {
    auto got = SaleLineRow::from_json(json::array({as_array(full_line(), count)}));
    ASSERT_TRUE(got.has_value()) << count << ": " << got.error().message;
    EXPECT_EQ(got->front(), defaults_from(count)) << count;
  }
  // One list may mix the array form and the object form, and the rows come back in the order of
  // the input.
  auto got = SaleLineRow::from_json(json::array({nulls, required_line()}));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma inside them would otherwise split the macro's arguments.
  EXPECT_EQ(*got, (std::vector{no_options, required_row()}));
}

// An empty list is a success with no rows, unlike null or an object, which are refused as not
// being a sequence.
TEST(SaleLineRow, ReadsAnEmptyListAsNoLines) {
  auto got = SaleLineRow::from_json(json::array());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST(SaleLineRow, OneBadLineRefusesTheWholeList) {
  // Gives 44 values, one more than the table has. The surplus value is null, so even an empty
  // extra element must be refused.
  json too_long = as_array(full_line(), 43);
  too_long.push_back(nullptr);
  // Position 8 is name, which is required, and 39 values is an accepted length, so the null itself
  // is the only reason to refuse this line.
  json null_name = as_array(full_line(), 39);
  null_name[8] = nullptr;
  // Messages are compared in full, so their wording is part of what is fixed here. Nothing is
  // converted between types: 0 is not false, "1" is not 1, and 1.0 is not an integer even though
  // it is whole. 9223372036854775808 is one above the largest 64-bit signed value and is reported
  // as an invalid value, not an invalid type. The text " 1.0005 " appears in its message without
  // the blanks. In the last case a valid first line does not save the list from a bad second one.
  const struct {
    json lines;
    std::string_view message;
  } cases[] = {
      {json::object({{"lines", json::array()}}), "invalid type: map, expected a sequence"},
      {nullptr, "invalid type: null, expected a sequence"},
      {json::array({"l1"}), "invalid type: string \"l1\", expected struct SaleLineRow"},
      {json::array({7}), "invalid type: integer `7`, expected struct SaleLineRow"},
      {json::array({without(required_line(), "membership_covered")}), "missing field `membership_covered`"},
      {json::array({without(required_line(), "promotion_discount_cents")}), "missing field `promotion_discount_cents`"},
      // The first absent key in table order is named, wherever the object stops.
      {json::array({without(without(required_line(), "is_custom"), "name")}), "missing field `name`"},
      {json::array({json::object()}), "missing field `uuid`"},
      {json::array({with(required_line(), "name", nullptr)}), "invalid type: null, expected a string"},
      {json::array({with(required_line(), "item_uuid", 5)}), "invalid type: integer `5`, expected a string"},
      {json::array({with(required_line(), "embedded_price", 0)}), "invalid type: integer `0`, expected a boolean"},
      {json::array({with(required_line(), "tracks_stock", "true")}),
       "invalid type: string \"true\", expected a boolean"},
      {json::array({with(required_line(), "position", 1.0)}), "invalid type: floating point `1.0`, expected i64"},
      {json::array({with(required_line(), "position", "1")}), "invalid type: string \"1\", expected i64"},
      {json::array({with(required_line(), "price_cents", json::parse("9223372036854775808"))}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {json::array({with(required_line(), "tax_rate_basis_points", 1e3)}),
       "invalid type: floating point `1000.0`, expected i64"},
      {json::array({with(required_line(), "age_confirmed_at", "2024-01-01")}),
       "invalid type: string \"2024-01-01\", expected i64"},
      {json::array({with(required_line(), "quantity", 1.2345)}), "more than three decimal places: 1.2345"},
      {json::array({with(required_line(), "stock_quantity", " 1.0005 ")}), "more than three decimal places: 1.0005"},
      {json::array({with(required_line(), "stock_quantity", "1e-4")}), "more than three decimal places: 1e-4"},
      {json::array({with(required_line(), "quantity", nullptr)}),
       "invalid type: null, expected a quantity text or number"},
      {json::array({with(required_line(), "quantity", json::array({1}))}),
       "invalid type: sequence, expected a quantity text or number"},
      {json::array({with(required_line(), "quantity", "two")}), "not a number: two"},
      {json::array({with(required_line(), "package_items", nullptr)}), "invalid type: null, expected a sequence"},
      {json::array(
           {with(required_line(), "package_items", json::parse(R"([{"name":"Wash","quantity":1},{"name":"Wax"}])"))}),
       "missing field `quantity`"},
      {json::array({as_array(full_line(), 38)}), "invalid length 38, expected struct SaleLineRow with 43 elements"},
      {json::array({json::array()}), "invalid length 0, expected struct SaleLineRow with 43 elements"},
      {json::array({too_long}), "invalid length 44, expected fewer elements in array"},
      {json::array({null_name}), "invalid type: null, expected a string"},
      {json::array({required_line(), with(required_line(), "embedded_price", nullptr)}),
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto got = SaleLineRow::from_json(c.lines);
    // Success is ruled out first, because error() may only be read when there is no value. The
    // dumped input identifies the case, as these have no names.
    ASSERT_FALSE(got.has_value()) << c.lines.dump();
    EXPECT_EQ(got.error().message, c.message) << c.lines.dump();
  }
}

}  // namespace

}  // namespace sale_line_test
