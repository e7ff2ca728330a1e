/*
 * Checks how a cart's birthday treat, the kind nested in it and an age check are read from parsed
 * JSON and written back. Reading takes an object or a positional array, and for the treat and the
 * age check also null, which succeeds with an empty optional. Refusals are compared by their full
 * message, so the wording is part of what these tests hold fixed. Since the input is parsed before
 * the readers see it, messages carry no line or column.
 */
#include "records/birthday_treat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace birthday_treat_test {

namespace {

using nlohmann::json;

// Any int64 is a valid percent for the reader: the cases below accept -5 and the largest int64
// alike.
BirthdayTreatKind percent_off(std::int64_t percent) { return {BirthdayTreatKind::PercentOff{percent}}; }

// An empty optional stands for a free item that names no catalogue item, whether the key is
// missing or null.
BirthdayTreatKind free_item(std::optional<std::string> item) { return {BirthdayTreatKind::FreeItem{std::move(item)}}; }

// Fills in grant "g1", no free line and no fixed pairs, so that each case states only what
// differs. The default description has to stay equal to the one in the JSON texts below.
CartBirthdayTreat treat(BirthdayTreatKind kind, std::string description = "Birthday 10% off") {
  return CartBirthdayTreat{"g1", std::move(description), std::move(kind), std::nullopt, {}};
}

struct Refusal {
  // Inside the struct this name hides the json alias; the test bodies are outside it, so
  // json::parse there still means the library type.
  std::string_view json;
  std::string_view message;
};

// Keys that belong to the other kind are ignored even with a wrong type, as with "percent":"x" on
// a free item. The repeated key gives "i2" because json::parse keeps the last value, so the reader
// never meets the first one. In the array form the tag comes first and the fields follow in order.
TEST(BirthdayTreatKind, ReadsEitherKindWhereverTheTagStandsAndTheArrayForm) {
  const struct {
    std::string_view json;
    BirthdayTreatKind want;
  } cases[] = {
      {R"({"kind":"percent_off","percent":10})", percent_off(10)},
      {R"({"percent":-5,"kind":"percent_off"})", percent_off(-5)},
      {R"({"kind":"percent_off","percent":9223372036854775807,"catalogue_item_uuid":7})",
       percent_off(std::numeric_limits<std::int64_t>::max())},
      {R"({"kind":"free_item"})", free_item(std::nullopt)},
      {R"({"kind":"free_item","catalogue_item_uuid":null})", free_item(std::nullopt)},
      {R"({"catalogue_item_uuid":"i1","percent":"x","kind":"free_item"})", free_item("i1")},
      {R"({"kind":"free_item","catalogue_item_uuid":"i1","catalogue_item_uuid":"i2"})", free_item("i2")},
      {R"(["percent_off",10])", percent_off(10)},
      {R"(["free_item",null])", free_item(std::nullopt)},
      {R"(["free_item","i1"])", free_item("i1")},
  };
  for (const auto& c : cases) {
    auto got = BirthdayTreatKind::from_json(json::parse(c.json));
    // Must be an ASSERT: dereferencing the result of a refused case below would be undefined.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// A whole number outside int64 is an invalid value, while a fraction or a string is an invalid
// type. In the array form the tag isn't counted, so ["free_item"] has length 0 and
// ["percent_off",10,11] has length 2. That form needs the item spelled out, as null if there is
// none, though the object form may omit it.
TEST(BirthdayTreatKind, RefusesBadKindsWithTheReadersTexts) {
  const Refusal cases[] = {
      {R"({"kind":"percent_off","percent":10.5})", "invalid type: floating point `10.5`, expected i64"},
      {R"({"kind":"percent_off","percent":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"percent_off","percent":"10"})", "invalid type: string \"10\", expected i64"},
      {R"({"kind":"percent_off"})", "missing field `percent`"},
      {R"({"kind":"PercentOff","percent":10})", "unknown variant `PercentOff`, expected `percent_off` or `free_item`"},
      {R"({"percent":10})", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"free_item","catalogue_item_uuid":5})", "invalid type: integer `5`, expected a string"},
      {"[]", "missing field `kind`"},
      {R"(["free_item"])", "invalid length 0, expected struct variant BirthdayTreatKind::FreeItem with 1 element"},
      {R"(["percent_off"])", "invalid length 0, expected struct variant BirthdayTreatKind::PercentOff with 1 element"},
      {R"(["percent_off",10,11])", "invalid length 2, expected 1 element in sequence"},
      {R"("percent_off")", "invalid type: string \"percent_off\", expected internally tagged enum BirthdayTreatKind"},
  };
  for (const auto& c : cases) {
    auto got = BirthdayTreatKind::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// Missing and null differ by field. A missing description becomes "" and missing pairs become an
// empty list, but null is refused for both; the free line may be missing or null. In the array
// form the last two elements may be left out.
TEST(CartBirthdayTreat, ReadsTheFrontendFormShortArraysAndNullAsNoTreat) {
  CartBirthdayTreat free_cake = treat(free_item("cake"), "Free cake");
  free_cake.free_line_uuid = "l2";
  CartBirthdayTreat with_pairs = treat(percent_off(10));
  // The smallest int64 checks that an amount is read over the full range without passing through a
  // double.
  with_pairs.fixed_line_offs = {{"l1", 150}, {"l2", std::numeric_limits<std::int64_t>::min()}};
  const struct {
    std::string_view json;
    // The optional is the value being read, not a sign of failure: "null" gives a successful
    // result that holds nothing.
    std::optional<CartBirthdayTreat> want;
  } cases[] = {
      {"null", std::nullopt},
      {R"({"grant_uuid":"g1","description":"Birthday 10% off","kind":{"kind":"percent_off","percent":10},
           "free_line_uuid":null})",
       treat(percent_off(10))},
      {R"({"kind":{"kind":"percent_off","percent":10},"grant_uuid":"g1"})", treat(percent_off(10), "")},
      {R"({"grant_uuid":"g1","description":"Free cake","kind":{"kind":"free_item","catalogue_item_uuid":"cake"},
           "free_line_uuid":"l2","fixed_line_offs":[],"applied":true})",
       free_cake},
      // A free item whose line is not there yet still reads; pricing decides what to do with it.
      {R"({"grant_uuid":"g1","description":"Free cake","kind":{"kind":"free_item","catalogue_item_uuid":"cake"}})",
       treat(free_item("cake"), "Free cake")},
      {R"({"grant_uuid":"g1","description":"Birthday 10% off","kind":{"kind":"percent_off","percent":10},
           "fixed_line_offs":[["l1",150],["l2",-9223372036854775808]]})",
       with_pairs},
      {R"(["g1","Birthday 10% off",{"kind":"percent_off","percent":10}])", treat(percent_off(10))},
      {R"(["g1","Free cake",["free_item","cake"],"l2"])", free_cake},
      {R"(["g1","Birthday 10% off",["percent_off",10],null,[["l1",150],["l2",-9223372036854775808]]])",
       with_pairs},
  };
  for (const auto& c : cases) {
    auto got = CartBirthdayTreat::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    // This compares optional with optional, so it also catches a treat that was wrongly read as
    // none.
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Each pair must be an array of exactly two elements, the line first and the amount second, so
// [150,"l1"] fails at its first element. When several required fields are missing, the grant is
// reported first: {"description":"x"} lacks the kind too.
TEST(CartBirthdayTreat, RefusesBadTreatsAndBadPairs) {
  const Refusal cases[] = {
      {R"({"description":"x"})", "missing field `grant_uuid`"},
      {R"({"grant_uuid":"g1","description":"x"})", "missing field `kind`"},
      {R"({"grant_uuid":"g1","description":null,"kind":["percent_off",1]})", "invalid type: null, expected a string"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":null})",
       "invalid type: null, expected a sequence"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"free_line_uuid":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"grant_uuid":"g1","kind":{"kind":"percent"}})",
       "unknown variant `percent`, expected `percent_off` or `free_item`"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[["l1",1,2]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[["l1"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[[150,"l1"]]})",
       "invalid type: integer `150`, expected a string"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[["l1",1.5]]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"grant_uuid":"g1","kind":["percent_off",1],"fixed_line_offs":[{"l1":1}]})",
       "invalid type: map, expected a tuple of size 2"},
      {R"(["g1","x"])", "invalid length 2, expected struct CartBirthdayTreat with 5 elements"},
      {R"(["g1","x",["percent_off",1],null,[],0])", "invalid length 6, expected fewer elements in array"},
      {R"("g1")", "invalid type: string \"g1\", expected struct CartBirthdayTreat"},
  };
  for (const auto& c : cases) {
    auto got = CartBirthdayTreat::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    // The whole message is compared, including how the offending value is printed, since a mere
    // refusal could come from the wrong field.
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// The pairs are written in every form, the parked sale's included, so they survive a park and recall.
TEST(CartBirthdayTreat, WritesAllFiveKeysInByteOrderAndReadsBackTheSame) {
  CartBirthdayTreat with_pairs = treat(percent_off(10));
  with_pairs.free_line_uuid = "l9";
  // The pairs are deliberately not in sorted order: they must come out as given, "l2" before "l1",
  // although the object's keys are sorted.
  with_pairs.fixed_line_offs = {{"l2", 300}, {"l1", -1}};
  const struct {
    // This member hides the treat() helper only within the struct; the initialisers below still
    // call the function.
    std::optional<CartBirthdayTreat> treat;
    std::string_view json;
  } cases[] = {
      {std::nullopt, "null"},
      {treat(percent_off(10)),
       R"({"description":"Birthday 10% off","fixed_line_offs":[],"free_line_uuid":null,"grant_uuid":"g1",)"
       R"("kind":{"kind":"percent_off","percent":10}})"},
      {treat(free_item(std::nullopt), "Free cake"),
       R"({"description":"Free cake","fixed_line_offs":[],"free_line_uuid":null,"grant_uuid":"g1",)"
       R"("kind":{"catalogue_item_uuid":null,"kind":"free_item"}})"},
      {with_pairs,
       R"({"description":"Birthday 10% off","fixed_line_offs":[["l2",300],["l1",-1]],"free_line_uuid":"l9",)"
       R"("grant_uuid":"g1","kind":{"kind":"percent_off","percent":10}})"},
  };
  for (const auto& c : cases) {
    // Absent parts are written out as null or [] and not skipped, so a plain percent treat still
    // has all five keys.
    const json written = CartBirthdayTreat::to_value(c.treat);
    EXPECT_EQ(written.dump(), c.json);
    // Reads the written value itself, not its dumped text, so the round trip doesn't depend on
    // parsing.
    auto back = CartBirthdayTreat::from_json(written);
    ASSERT_TRUE(back.has_value()) << c.json << ": " << back.error().message;
    EXPECT_EQ(*back, c.treat) << c.json;
  }
}

// Unlisted keys such as "note" are ignored. On writing, "confirmed_at" comes before
// "confirmed_by_staff_uuid" because the keys are sorted by byte, whatever the order of the fields.
TEST(AgeCheck, ReadsObjectArrayOrNullAndWritesConfirmedAtFirst) {
  const AgeCheck check{"s1", 1'700'000'000'000};
  const struct {
    std::string_view json;
    std::optional<AgeCheck> want;
  } cases[] = {
      {"null", std::nullopt},
      {R"({"confirmed_by_staff_uuid":"s1","confirmed_at":1700000000000})", check},
      {R"({"confirmed_at":1700000000000,"note":"x","confirmed_by_staff_uuid":"s1"})", check},
      {R"(["s1",1700000000000])", check},
  };
  for (const auto& c : cases) {
    auto got = AgeCheck::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
  EXPECT_EQ(AgeCheck::to_value(check).dump(), R"({"confirmed_at":1700000000000,"confirmed_by_staff_uuid":"s1"})");
  EXPECT_EQ(AgeCheck::to_value(std::nullopt).dump(), "null");
}

// The time must be an integer token: 1.5e12 is refused though it is whole, and is printed as
// 1500000000000.0 because parsing has already dropped its spelling. Both elements of the array
// form are required, so lengths 1 and 3 are refused.
TEST(AgeCheck, RefusesMissingOrMistypedValues) {
  const Refusal cases[] = {
      {R"({"confirmed_by_staff_uuid":"s1"})", "missing field `confirmed_at`"},
      {R"({"confirmed_at":1})", "missing field `confirmed_by_staff_uuid`"},
      {R"({"confirmed_by_staff_uuid":"s1","confirmed_at":1.5e12})",
       "invalid type: floating point `1500000000000.0`, expected i64"},
      {R"({"confirmed_by_staff_uuid":"s1","confirmed_at":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"confirmed_by_staff_uuid":null,"confirmed_at":1})", "invalid type: null, expected a string"},
      {R"(["s1"])", "invalid length 1, expected struct AgeCheck with 2 elements"},
      {R"(["s1",1,2])", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct AgeCheck"},
  };
  for (const auto& c : cases) {
    auto got = AgeCheck::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

}  // namespace

}  // namespace birthday_treat_test
