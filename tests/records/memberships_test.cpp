#include "records/memberships.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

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
  const MembershipFreeze leap_day{2024y / February / 29d, 2024y / February / 29d};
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

}  // namespace
