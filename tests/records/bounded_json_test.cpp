/*
 * Checks the limits the JSON reader puts on its input: nesting depth, numbers beyond a double and
 * money amounts beyond a fixed range. Payment is a one-field record whose Table entry routes its
 * amount through json::Cents, and the amount is read both from text and from a parsed value. The
 * two routes must agree on the result and on the message, except that the text route adds a
 * position.
 */
#include "records/bounded_json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace {

struct Payment {
  std::int64_t amount_cents = 0;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses json, so the unnamed
// namespace is closed around it; it must also come before from_text<Payment> is first used.
template <>
struct json::Table<Payment> {
  static constexpr std::string_view name = "struct Payment";
  // Reading through json::Cents applies the range check while the member stays a plain int64_t.
  static constexpr auto fields = std::tuple{json::field_as<json::Cents>("amount_cents", &Payment::amount_cents)};
};

namespace {

// nested(2) gives "[[]]", so the first refused opening bracket stands at column kMaxDepth + 1, the
// 129 in the messages below.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseValue, RefusesNestingBeyondTheDeepestAndNumbersBeyondADouble) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {"at the deepest", nested(json::kMaxDepth), ""},
      {"one deeper", nested(json::kMaxDepth + 1), "recursion limit exceeded at line 1 column 129"},
      {"objects one deeper", std::string(json::kMaxDepth, '[') + "{\"a\":1}" + std::string(json::kMaxDepth, ']'),
       "recursion limit exceeded at line 1 column 129"},
      {"a hundred thousand deep", nested(100'000), "recursion limit exceeded at line 1 column 129"},
      {"a number beyond a double", R"({"amount":1e400})", "invalid value: a number beyond the range of a double"},
      {"trailing text", "[1] [2]", "trailing characters at line 1 column 5"},
      {"a byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"white space around", " {\"a\":[1,2.5,\"x\"]}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = json::parse_value(c.text);
    if (c.error.empty()) {
      // An accepted text must also give the same value as json::Value::parse; the ASSERT stops the
      // test before a failed result is dereferenced.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(*parsed, json::Value::parse(c.text));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// The limit is inclusive: 100000000000 reads, one cent more does not. 9223372036854775807 still
// fits an i64 and so gets the range message, while one higher gets the plain i64 message.
TEST(Cents, AmountsBeyondTheLargestOneEitherWayAreRefusedAndOtherFaultsReadAsForAnI64) {
  const std::string beyond = "expected an amount of at most 100000000000 cents either way of zero";
  const struct {
    std::string amount;
    std::optional<std::int64_t> read;
    std::string error;  // without the position
  } cases[] = {
      {"100000000000", 100'000'000'000, ""},
      {"-100000000000", -100'000'000'000, ""},
      {"0", 0, ""},
      {"100000000001", std::nullopt, "invalid value: integer `100000000001`, " + beyond},
      {"-100000000001", std::nullopt, "invalid value: integer `-100000000001`, " + beyond},
      {"9223372036854775807", std::nullopt, "invalid value: integer `9223372036854775807`, " + beyond},
      {"9223372036854775808", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
      {"\"5\"", std::nullopt, "invalid type: string \"5\", expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const std::string text = "{\"amount_cents\":" + c.amount + "}";
    const auto from_text = json::from_text<Payment>(text);
    const auto from_value = json::from_value<Payment>(json::Value::parse(text));
    if (c.read) {
      ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
      ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
      EXPECT_EQ(from_text->amount_cents, *c.read);
      EXPECT_EQ(from_value->amount_cents, *c.read);
      continue;
    }
    ASSERT_FALSE(from_text.has_value());
    ASSERT_FALSE(from_value.has_value());
    // The column is that of the amount's last character: the prefix is 16 characters long, so the
    // 12-digit 100000000001 ends at column 28.
    EXPECT_EQ(from_text.error().message,
              c.error + " at line 1 column " + std::to_string(std::string("{\"amount_cents\":").size() + c.amount.size()));
    EXPECT_EQ(from_value.error().message, c.error);
  }
}

}  // namespace
