/*
 * Pins how redemption records pass between JSON and C++: the shapes that are read, the exact text
 * of each refusal and, for CartRedemption, the JSON written back. Each test walks a table of
 * texts; nlohmann parses a text first, then from_json turns the parsed value into a vector of
 * records or an error. Reading is all or nothing, so one bad element leaves no partial list.
 * CartRedemption accepts any subset of its keys, while SaleRedemptionRow insists on all but its
 * three optional ones.
 */
#include "records/redemptions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace redemptions_test {

namespace {

using nlohmann::json;

// The arguments follow the field order, which is also the order of the array form:
// `["r1","p1",3,"f1"]` is cart_redemption("r1", "p1", 3, "f1"). Three of them share one type, so
// swapped arguments would still compile.
CartRedemption cart_redemption(std::optional<std::string> reward, std::optional<std::string> stamp,
                               std::optional<std::uint64_t> line, std::optional<std::string> free_line) {
  return CartRedemption{std::move(reward), std::move(stamp), line, std::move(free_line)};
}

// Only the values that the cases vary most simply are arguments. JSON meant to match an unchanged
// row has to carry "s1", "Free coffee", "reward", 250, 100 and false; tests that need other values
// set the fields afterwards.
SaleRedemptionRow row(std::string uuid, std::optional<std::string> reward, std::optional<std::int64_t> line) {
  // The ten values are positional, in the order of the array form. The discount of 250 stands
  // before the 100 points, and as both are integers a swap would go unnoticed by the compiler.
  return SaleRedemptionRow{
      std::move(uuid), "s1", std::move(reward), std::nullopt, "Free coffee", "reward", line, 250, 100, false};
}

// An absent key, a null and a value left off the end of an array all read as no value. Keys match
// by exact case, so `Reward_uuid` is skipped as unknown although its 7 would be refused under the
// real name. With a repeated key the last one counts, because nlohmann's parser has already
// dropped the earlier value before from_json runs.
TEST(CartRedemption, ReadsAnySubsetOfItsKeysAsObjectOrShortArray) {
  const CartRedemption none{};
  const struct {
    std::string_view json;
    std::vector<CartRedemption> want;
  } cases[] = {
      {"[]", {}},
      {"[{}]", {none}},
      {R"([{"reward_uuid":"r1","line_index":0}])", {cart_redemption("r1", std::nullopt, 0, std::nullopt)}},
      {R"([{"free_line_uuid":"f1","line_index":2,"stamp_progress_uuid":"p1","reward_uuid":null}])",
       {cart_redemption(std::nullopt, "p1", 2, "f1")}},
      {R"([{"reward_uuid":null,"stamp_progress_uuid":null,"line_index":null,"free_line_uuid":null}])", {none}},
      {R"([{"line_index":18446744073709551615}])",
       {cart_redemption(std::nullopt, std::nullopt, std::numeric_limits<std::uint64_t>::max(), std::nullopt)}},
      {R"([{"reward_uuid":"r1","extra":{"a":[1,{"b":null}]},"Reward_uuid":7,"more":[true,2.5]}])",
       {cart_redemption("r1", std::nullopt, std::nullopt, std::nullopt)}},
      {R"([{"reward_uuid":"first","reward_uuid":"last"}])",
       {cart_redemption("last", std::nullopt, std::nullopt, std::nullopt)}},
      // Identifiers are taken as plain text, well formed or not.
      {R"([{"reward_uuid":"not a uuid"},{}])",
       {cart_redemption("not a uuid", std::nullopt, std::nullopt, std::nullopt), none}},
      {R"([[]])", {none}},
      {R"([["r1"],["r1","p1",3,"f1"]])",
       {cart_redemption("r1", std::nullopt, std::nullopt, std::nullopt), cart_redemption("r1", "p1", 3, "f1")}},
      {R"([[null,null,1]])", {cart_redemption(std::nullopt, std::nullopt, 1, std::nullopt)}},
  };
  for (const auto& c : cases) {
    auto got = CartRedemption::from_json(json::parse(c.json));
    // ASSERT leaves the test at once, which matters because the next line dereferences the result,
    // and that is undefined for an expected holding an error. The message after << is evaluated
    // only when the check fails.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// The wording separates range from type: -1 is an integer outside u64, hence "invalid value",
// while 1.5 and "2" are the wrong type altogether. A null is fine for a key but not for a whole
// element, and an array may be shorter than the four fields but not longer.
TEST(CartRedemption, OneBadElementRefusesTheWholeList) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"redemptions":[]})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"line_index":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"line_index":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"line_index":"2"}])", "invalid type: string \"2\", expected u64"},
      {R"([{"reward_uuid":"r1"},{"line_index":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"reward_uuid":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"free_line_uuid":false}])", "invalid type: boolean `false`, expected a string"},
      {R"(["r1"])", "invalid type: string \"r1\", expected struct CartRedemption"},
      {R"([null])", "invalid type: null, expected struct CartRedemption"},
      {R"([["r1","p1",0,"f1","x"]])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto got = CartRedemption::from_json(json::parse(c.json));
    // Reading error() from a result that holds a value would be undefined, so a row that is
    // unexpectedly accepted has to end the test here.
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// The order comes from nlohmann::json, whose default object sorts its keys, so `free_line_uuid` is
// written first although it is the last field. The array form still goes by field order.
TEST(CartRedemption, WritesEveryKeyInByteOrderWithNullForNone) {
  const struct {
    std::vector<CartRedemption> list;
    std::string_view json;
  } cases[] = {
      {{}, "[]"},
      {{CartRedemption{}},
       R"([{"free_line_uuid":null,"line_index":null,"reward_uuid":null,"stamp_progress_uuid":null}])"},
      {{cart_redemption("r1", std::nullopt, 0, std::nullopt),
        cart_redemption("r\"2", "p1", std::numeric_limits<std::uint64_t>::max(), "f1")},
       R"([{"free_line_uuid":null,"line_index":0,"reward_uuid":"r1","stamp_progress_uuid":null},)"
       R"({"free_line_uuid":"f1","line_index":18446744073709551615,"reward_uuid":"r\"2","stamp_progress_uuid":"p1"}])"},
  };
  for (const auto& c : cases) {
    const json written = CartRedemption::to_value(c.list);
    EXPECT_EQ(written.dump(), c.json);
    // The round trip starts from the value and not from its text, so it checks that to_value and
    // from_json agree with each other, including the largest u64 and the escaped quote.
    auto back = CartRedemption::from_json(written);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.list) << c.json;
  }
}

// The array form carries all ten values, with null for an optional one; only the object form may
// leave such a key out. The case with `points_spent` given as 7 and then as 100 reads as 100,
// since the parser keeps the last value.
TEST(SaleRedemptionRow, ReadsObjectsWithOptionalKeysAbsentOrNullAndFullArrays) {
  SaleRedemptionRow full = row("d1", "r1", 3);
  full.stamp_progress_uuid = "p1";
  full.redeemed_offline = true;
  // The signed fields are taken over their whole range without a check on meaning: the lowest i64
  // as a line position, the highest as a discount and a negative number of points all read back
  // unchanged.
  SaleRedemptionRow extremes = row("d2", std::nullopt, std::numeric_limits<std::int64_t>::min());
  extremes.discount_cents = std::numeric_limits<std::int64_t>::max();
  extremes.points_spent = -5;
  const struct {
    std::string_view json;
    std::vector<SaleRedemptionRow> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"Free coffee","kind":"reward","discount_cents":250,
            "points_spent":100,"redeemed_offline":false}])",
       {row("d1", std::nullopt, std::nullopt)}},
      {R"([{"redeemed_offline":true,"points_spent":100,"discount_cents":250,"line_position":3,"kind":"reward",
            "title":"Free coffee","stamp_progress_uuid":"p1","reward_uuid":"r1","sale_uuid":"s1","uuid":"d1",
            "extra":[{"x":1}]}])",
       {full}},
      {R"([{"uuid":"d1","sale_uuid":"s1","reward_uuid":null,"stamp_progress_uuid":null,"title":"Free coffee",
            "kind":"reward","line_position":null,"discount_cents":250,"points_spent":100,"redeemed_offline":false}])",
       {row("d1", std::nullopt, std::nullopt)}},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"Free coffee","kind":"reward","discount_cents":250,
            "points_spent":7,"redeemed_offline":false,"points_spent":100}])",
       {row("d1", std::nullopt, std::nullopt)}},
      {R"([["d1","s1","r1","p1","Free coffee","reward",3,250,100,true],
           ["d2","s1",null,null,"Free coffee","reward",-9223372036854775808,9223372036854775807,-5,false]])",
       {full, extremes}},
  };
  for (const auto& c : cases) {
    auto got = SaleRedemptionRow::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Numbers are judged by how they are written, so 1e2 is a floating point `100.0` and refused
// although it is whole. 9223372036854775808 is one above the largest i64 and therefore a bad
// value, not a bad type. In the list of two arrays the first row is complete and the second has 9
// values, which shows that a good row before the bad one is not returned.
TEST(SaleRedemptionRow, OneBadRowRefusesTheWholeList) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"uuid":"d1"})", "invalid type: map, expected a sequence"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"redeemed_offline":false}])",
       "missing field `points_spent`"},
      {R"([{"sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"points_spent":0,"redeemed_offline":false}])",
       "missing field `uuid`"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"points_spent":0}])",
       "missing field `redeemed_offline`"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"points_spent":0,
            "redeemed_offline":1}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"points_spent":0,
            "redeemed_offline":"false"}])",
       "invalid type: string \"false\", expected a boolean"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":null,"kind":"k","discount_cents":0,"points_spent":0,
            "redeemed_offline":false}])",
       "invalid type: null, expected a string"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":2.5,"points_spent":0,
            "redeemed_offline":false}])",
       "invalid type: floating point `2.5`, expected i64"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":0,"points_spent":1e2,
            "redeemed_offline":false}])",
       "invalid type: floating point `100.0`, expected i64"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","discount_cents":9223372036854775808,
            "points_spent":0,"redeemed_offline":false}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"uuid":"d1","sale_uuid":"s1","title":"t","kind":"k","line_position":"2","discount_cents":0,
            "points_spent":0,"redeemed_offline":false}])",
       "invalid type: string \"2\", expected i64"},
      {R"([["d1","s1",null,null,"t","k",null,0,0,false],["d2","s1",null,null,"t","k",null,0,0]])",
       "invalid length 9, expected struct SaleRedemptionRow with 10 elements"},
      // The optional values are not defaulted: they must be there, as null.
      {R"([["d1","s1",null,null,"t","k",null]])",
       "invalid length 7, expected struct SaleRedemptionRow with 10 elements"},
      {R"([["d1","s1",null,null,"t","k",null,0,0,false,null]])", "invalid length 11, expected fewer elements in array"},
      {R"([7])", "invalid type: integer `7`, expected struct SaleRedemptionRow"},
  };
  for (const auto& c : cases) {
    auto got = SaleRedemptionRow::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    // The whole message is compared, with no position to cut off, because from_json works on an
    // already parsed value that no longer knows its place in the text.
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

}  // namespace

}  // namespace redemptions_test
