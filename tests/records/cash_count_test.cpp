/*
 * Pins how a CashCount is read from and written to JSON text, using tables of cases that run
 * through the same few checks. Reading is tested with texts that must give a value and with texts
 * that must give an exact message, place included. Writing is compared character by character and
 * the result is read again, so a change to key names, key order or null handling shows up in both
 * directions.
 */
#include "records/cash_count.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace {

// Leaving out the later arguments makes breakdown and note none, which is not equal to an empty
// map or an empty text.
CashCount count(std::int64_t cents, std::optional<std::map<std::string, std::int64_t>> breakdown = std::nullopt,
                std::optional<std::string> note = std::nullopt) {
  return CashCount{cents, std::move(breakdown), std::move(note)};
}

// An absent key and an explicit null both read as none, while `{}` gives a breakdown that is
// present but empty. Unknown keys such as `screen_total` are skipped. A key repeated inside the
// breakdown keeps its last amount, so 1 and then 5 for "100" gives 5. The array form goes by
// position.
TEST(CashCount, ReadsObjectsAndArraysOfTheThreeKeys) {
  const struct {
    std::string_view json;
    CashCount want;
  } cases[] = {
      {R"({"counted_cash_cents":150000})", count(150000)},
      {R"({"counted_cash_cents":0,"breakdown":null,"note":null})", count(0)},
      {R"({"counted_cash_cents":100,"breakdown":{}})", count(100, std::map<std::string, std::int64_t>{})},
      {R"( {"note":"short by 50","screen_total":"1,500.00","breakdown":{"1000":1,"50":2},"counted_cash_cents":110000} )",
       count(110000, std::map<std::string, std::int64_t>{{"1000", 1}, {"50", 2}}, "short by 50")},
      {R"({"counted_cash_cents":500,"breakdown":{"100":1,"100":5}})",
       count(500, std::map<std::string, std::int64_t>{{"100", 5}})},
      {R"([-100000000000,{"1":-3},"n"])",
       count(-100'000'000'000, std::map<std::string, std::int64_t>{{"1", -3}}, "n")},
      {"\n[1, null, null]\n", count(1)},
  };
  for (const auto& c : cases) {
    auto got = CashCount::from_json(c.json);
    // Stops before `*got` is touched on a failed read; the streamed error() is evaluated only when
    // the check fails.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Columns count from 1. A number of the wrong kind is placed at its last character: 22 characters
// come before `1500.50`, so its 7 characters end at column 29. A repeated key is placed at the
// colon after it, a missing key or wrong array length at the closing bracket. Unlike in the
// breakdown, a repeated top-level key is refused.
TEST(CashCount, RefusesBrokenTextsWithThePlace) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"note":"x"})", "missing field `counted_cash_cents` at line 1 column 12"},
      {R"({"counted_cash_cents":1500.50})", "invalid type: floating point `1500.50`, expected i64 at line 1 column 29"},
      {R"({"counted_cash_cents":15e2})", "invalid type: floating point `15e2`, expected i64 at line 1 column 26"},
      {R"({"counted_cash_cents":"1500"})", "invalid type: string \"1500\", expected i64 at line 1 column 28"},
      {R"({"counted_cash_cents":null})", "invalid type: null, expected i64 at line 1 column 26"},
      {R"({"counted_cash_cents":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
      {R"({"counted_cash_cents":1,"counted_cash_cents":2})",
       "duplicate field `counted_cash_cents` at line 1 column 45"},
      {R"({"counted_cash_cents":1,"note":null,"note":"x"})", "duplicate field `note` at line 1 column 43"},
      {R"({"counted_cash_cents":1,"breakdown":{"50":1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 45"},
      {R"({"counted_cash_cents":1,"breakdown":[1]})", "invalid type: sequence, expected a map at line 1 column 37"},
      {R"({"counted_cash_cents":1,"note":5})", "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"counted_cash_cents":1} x)", "trailing characters at line 1 column 26"},
      {R"({"counted_cash_cents":1}})", "trailing characters at line 1 column 25"},
      {R"([])", "invalid length 0, expected struct CashCount with 3 elements at line 1 column 2"},
      {R"([7])", "invalid length 1, expected struct CashCount with 3 elements at line 1 column 3"},
      {R"([1,null])", "invalid length 2, expected struct CashCount with 3 elements at line 1 column 8"},
      {R"([1,null,null,null])", "invalid length 4, expected struct CashCount with 3 elements at line 1 column 18"},
      {R"([1,null,null,"x",5])",
       "invalid length 5, expected struct CashCount with 3 elements at line 1 column 19"},
      {R"(150000)", "invalid type: integer `150000`, expected struct CashCount at line 1 column 6"},
      {R"({"counted_cash_cents":1)", "EOF while parsing an object at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto got = CashCount::from_json(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// The map orders its keys as text, so "1000" comes before "20" although the number is larger. None
// is written as null and an empty breakdown as `{}`, which keeps the two apart when read back.
TEST(CashCount, WritesCompactInDeclaredOrderWithBreakdownByKeyBytes) {
  const struct {
    CashCount count;
    std::string_view json;
  } cases[] = {
      {count(150000), R"({"counted_cash_cents":150000,"breakdown":null,"note":null})"},
      {count(0, std::map<std::string, std::int64_t>{}), R"({"counted_cash_cents":0,"breakdown":{},"note":null})"},
      {count(105000, std::map<std::string, std::int64_t>{{"50", 1}, {"1000", 1}, {"20", 0}, {"1", 2}, {"10", 3}},
             "drawer \"B\"\nrecount"),
       R"({"counted_cash_cents":105000,"breakdown":{"1":2,"10":3,"1000":1,"20":0,"50":1},"note":"drawer \"B\"\nrecount"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.count.to_json(), c.json);
    auto back = CashCount::from_json(c.count.to_json());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.count);
  }
}

}  // namespace
