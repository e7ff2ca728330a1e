/*
 * Follows membership uses and freezes through their two JSON forms. An incoming change goes
 * through from_change, which drops elements it cannot use instead of failing. The kept elements
 * are written by to_json_text as the stored column text, and from_json_text reads that text
 * strictly, returning an error with line and column. For freezes the days stay plain text until
 * that last step, so a bad day can be stored and fail later. The tests cover each step alone and
 * then the round trip.
 */
#include "records/memberships.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace memberships_test {

namespace {

using namespace std::chrono;

// A null or absent item_uuid gives nullopt, unknown keys are skipped, and used_at may be negative
// or the largest int64. An element may also be an array in the order item_uuid, used_at.
TEST(MembershipUses, ReadStoredColumnTextsInEitherKeyOrder) {
  const struct {
    std::string_view json;
    std::vector<MembershipUse> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"item_uuid":"i1","used_at":1718000000000}])", {{"i1", 1718000000000}}},
      {R"([{"used_at":1718000000000,"item_uuid":null},{"used_at":-1}])",
       {{std::nullopt, 1718000000000}, {std::nullopt, -1}}},
      {R"( [{"used_at":5,"item_uuid":"i1","catalogue_item_uuid":"skipped"}] )", {{"i1", 5}}},
      {R"([["i1",9223372036854775807],[null,0]])",
       {{"i1", std::numeric_limits<std::int64_t>::max()}, {std::nullopt, 0}}},
  };
  for (const auto& c : cases) {
    auto got = MembershipUse::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Columns count from 1 and point to where reading stopped. A wrong value is reported at its last
// character, a missing field at the closing brace, and a repeated key at the colon after its
// second use. In {"used_at":1,"used_at":2} inside a list, the second key ends at column 23, so the
// error names 24.
TEST(MembershipUses, RefuseBrokenColumnTextsWithThePlace) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"([{"item_uuid":"i1"}])", "missing field `used_at` at line 1 column 19"},
      {R"([{"used_at":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 15"},
      {R"([{"used_at":"2024-06-10T10:00:00Z"}])",
       "invalid type: string \"2024-06-10T10:00:00Z\", expected i64 at line 1 column 34"},
      {R"([{"used_at":1,"used_at":2}])", "duplicate field `used_at` at line 1 column 24"},
      {R"([["i1"]])", "invalid length 1, expected struct MembershipUse with 2 elements at line 1 column 7"},
      {R"(["i1"])", "invalid type: string \"i1\", expected struct MembershipUse at line 1 column 5"},
      {R"([{"used_at":1}]x)", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto got = MembershipUse::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(MembershipFreezes, ReadStoredColumnTextsInEitherKeyOrder) {
  const MembershipFreeze january{2024y / January / 1d, 2024y / January / 31d};
  // A freeze may start and end on the same day, and 29 February is accepted in a leap year.
  const MembershipFreeze leap_day{2024y / February / 29d, 2024y / February / 29d};
  // The array form puts starts_on first, the reverse of the stored object's key order, so swapping
  // the two would exchange the days without any parse error.
  const struct {
    std::string_view json;
    std::vector<MembershipFreeze> want;
  } cases[] = {
      {"[]", {}},
      // The stored form, keys in byte order.
      {R"([{"ends_on":"2024-01-31","starts_on":"2024-01-01"}])", {january}},
      {R"([{"starts_on":"2024-01-01","ends_on":"2024-01-31","reason":{"by":"manager"}}])", {january}},
      {R"([["2024-01-01","2024-01-31"],["2024-02-29","2024-02-29"]])", {january, leap_day}},
  };
  for (const auto& c : cases) {
    auto got = MembershipFreeze::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// The back office may send any text or number as a day; the stored freeze is refused only when read.
TEST(MembershipFreezes, RefuseDaysThatAreNotCalendarDates) {
  // A bad day fails in one of three ways: text without dashes has invalid characters, 2023-02-29
  // is well formed but out of range, and a full date followed by a time is trailing input. The
  // place is the closing quote of the day, such as column 24 for a first value filling columns 13
  // to 24.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"([{"ends_on":"2024-01-31","starts_on":"20240101"}])", "input contains invalid characters at line 1 column 47"},
      {R"([{"ends_on":"2023-02-29","starts_on":"2023-02-01"}])", "input is out of range at line 1 column 24"},
      {R"([{"ends_on":"2024-01-31T00:00:00","starts_on":"2024-01-01"}])", "trailing input at line 1 column 33"},
      {R"([{"ends_on":"2024-01-31","starts_on":20240101}])",
       "invalid type: integer `20240101`, expected a formatted date string at line 1 column 45"},
      {R"([{"ends_on":"2024-01-31","starts_on":null}])",
       "invalid type: null, expected a formatted date string at line 1 column 41"},
      {R"([{"starts_on":"2024-01-01"}])", "missing field `ends_on` at line 1 column 27"},
      {R"([{"starts_on":"2024-01-01","starts_on":"2024-01-02"}])", "duplicate field `starts_on` at line 1 column 39"},
      {R"([["2024-01-01"]])", "invalid length 1, expected struct MembershipFreeze with 2 elements at line 1 column 15"},
      {R"([true])", "invalid type: boolean `true`, expected struct MembershipFreeze at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto got = MembershipFreeze::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// Unlike the stored form, a change names the item by catalogue_item_uuid and may give used_at as a
// date-time string. 13:00:00.250+03:00 is 10:00:00.250 UTC, hence ten_o_clock + 250. A numeric
// item id becomes text, "7". Elements with a fractional, null, absent or too large time are
// dropped, as are elements that are not objects, so the long row keeps just its last element.
TEST(MembershipUses, FromChangeKeepsElementsWithAReadableUseTime) {
  constexpr std::int64_t ten_o_clock = 1718013600000;  // 2024-06-10T10:00:00Z
  const struct {
    std::string_view change;
    std::vector<MembershipUse> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"catalogue_item_uuid":"i1","used_at":"2024-06-10T13:00:00.250+03:00"}])", {{"i1", ten_o_clock + 250}}},
      {R"([{"used_at":1718013600000},{"used_at":-1,"catalogue_item_uuid":7}])",
       {{std::nullopt, ten_o_clock}, {"7", -1}}},
      // Only "catalogue_item_uuid" names the item.
      {R"([{"item_uuid":"i1","used_at":5},{"catalogue_item_uuid":null,"used_at":6}])",
       {{std::nullopt, 5}, {std::nullopt, 6}}},
      {R"([{"used_at":1.5},{"used_at":"yesterday"},{"used_at":null},{"catalogue_item_uuid":"i1"},)"
       R"("2024-06-10T10:00:00Z",["i1",5],5,{"used_at":18446744073709551615},{"used_at":"2024-06-10T10:00:00Z"}])",
       {{std::nullopt, ten_o_clock}}},
      {R"({"used_at":5})", {}},
      {"null", {}},
  };
  // from_change returns a plain vector with no error side, so a change that is not an array shows
  // up as an empty list.
  for (const auto& c : cases)
    EXPECT_EQ(MembershipUse::from_change(nlohmann::json::parse(c.change)), c.want) << c.change;
}

// An absent item is written as an explicit null instead of being left out, and reads back as
// nullopt.
TEST(MembershipUses, StoredTextHasKeysSortedAndReadsBack) {
  const struct {
    std::vector<MembershipUse> uses;
    std::string_view json;
  } cases[] = {
      {{}, "[]"},
      {{{"i1", 1718013600000}, {std::nullopt, -1}},
       R"([{"item_uuid":"i1","used_at":1718013600000},{"item_uuid":null,"used_at":-1}])"},
  };
  for (const auto& c : cases) {
    const std::string text = MembershipUse::to_json_text(c.uses);
    EXPECT_EQ(text, c.json);
    // Reading the written text again ties writer and reader together: a key renamed in just one of
    // them fails here.
    auto back = MembershipUse::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.uses);
  }
}

// Both days must be present and not null, but their content is not examined: "", " x " and "soon"
// pass unchanged, and the number 20240101 becomes text. Array elements are dropped here although
// from_json_text accepts them.
TEST(MembershipFreezes, FromChangeKeepsElementsWithBothDaysUnchecked) {
  const struct {
    std::string_view change;
    std::vector<MembershipFreezeTexts> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"starts_on":"2024-01-01","ends_on":"2024-01-31","reason":"travel"}])", {{"2024-01-01", "2024-01-31"}}},
      {R"([{"starts_on":20240101,"ends_on":"soon"},{"starts_on":"","ends_on":" x "}])",
       {{"20240101", "soon"}, {"", " x "}}},
      {R"([{"starts_on":"2024-01-01"},{"ends_on":"2024-01-31"},{"starts_on":null,"ends_on":"2024-01-31"},)"
       R"(["2024-01-01","2024-01-31"],"2024-01-01",null])",
       {}},
      {R"({"starts_on":"2024-01-01","ends_on":"2024-01-31"})", {}},
      {"null", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MembershipFreeze::from_change(nlohmann::json::parse(c.change)), c.want) << c.change;
}

// A day sent as a number is stored as its text and only refused once the column is read.
TEST(MembershipFreezes, StoredTextPutsEndsOnFirstAndUncheckedDaysFailOnlyWhenRead) {
  const auto sent = MembershipFreeze::from_change(nlohmann::json::parse(
      R"([{"starts_on":"2024-01-01","ends_on":"2024-01-31"},{"starts_on":"2024-02-29","ends_on":"2024-02-29"}])"));
  // Takes the unchecked day texts from from_change; calendar dates first appear when
  // from_json_text reads the result.
  const std::string text = MembershipFreeze::to_json_text(sent);
  EXPECT_EQ(text, R"([{"ends_on":"2024-01-31","starts_on":"2024-01-01"},)"
                  R"({"ends_on":"2024-02-29","starts_on":"2024-02-29"}])");
  auto back = MembershipFreeze::from_json_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // The parentheses around the vector keep the macro from splitting its braces at the commas.
  EXPECT_EQ(*back, (std::vector<MembershipFreeze>{{2024y / January / 1d, 2024y / January / 31d},
                                                   {2024y / February / 29d, 2024y / February / 29d}}));

  const auto number_day =
      MembershipFreeze::from_change(nlohmann::json::parse(R"([{"starts_on":20240101,"ends_on":"2024-01-31"}])"));
  const std::string odd = MembershipFreeze::to_json_text(number_day);
  // The number is now a quoted string, so the later refusal concerns its characters and not its
  // JSON type.
  EXPECT_EQ(odd, R"([{"ends_on":"2024-01-31","starts_on":"20240101"}])");
  auto refused = MembershipFreeze::from_json_text(odd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "input contains invalid characters at line 1 column 47");
  // No freezes are stored as an empty list, which from_json_text reads back as no freezes.
  EXPECT_EQ(MembershipFreeze::to_json_text({}), "[]");
}

}  // namespace

}  // namespace memberships_test
