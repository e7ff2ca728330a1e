/*
 * Pins the reading of decimal text into an ExactDecimal, which rounds nothing: a number either
 * fits exactly or is refused. Reading is checked through exact_text, so the kept digits are
 * visible, followed by comparison and conversion to double.
 */
#include "records/exact_decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pricing::decimal::exact_text;
using pricing::decimal::parse_exact;

// Trailing zeros survive, as in "12.50", and an exponent is worked into the digits. Eighteen
// decimals are accepted and nineteen refused. Unlike parse_quantity, white space is not trimmed
// and "5." is allowed.
TEST(ExactDecimal, ReadsPlainAndScientificTextKeepingItsDigits) {
  struct Case {
    std::string text;
    std::optional<std::string> read;  // as exact_text writes it; none when refused
  };
  const Case cases[] = {
      {"10", "10"},
      {"12.50", "12.50"},
      {"+2.5", "2.5"},
      {"-0.015", "-0.015"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1e2", "100"},
      {"1.5E2", "150"},
      {"1.5e-2", "0.015"},
      {"125e-1", "12.5"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0.000000000000000001", "0.000000000000000001"},
      // Refused: white space, no digits, two points, letters, out of range.
      {" 10", std::nullopt},
      {"10 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"ten", std::nullopt},
      {"1e", std::nullopt},
      {"e2", std::nullopt},
      {"1e2.5", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"0.0000000000000000001", std::nullopt},
      {"1e19", std::nullopt},
      {"1e-19", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_exact(c.text);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.text;
    // Refused cases have nothing to write; the check above has already matched the refusal.
    if (read) {
      EXPECT_EQ(exact_text(*read), *c.read) << c.text;
    }
  }
}

// Equality goes by value although the digits are kept: 12.5 equals 12.500 despite their different
// texts.
TEST(ExactDecimal, ComparesByValueAndConvertsToDouble) {
  EXPECT_EQ(*parse_exact("12.5"), *parse_exact("12.500"));
  EXPECT_NE(*parse_exact("12.5"), *parse_exact("12.05"));
  EXPECT_EQ(*parse_exact("1e2"), (pricing::ExactDecimal{100, 0}));
  EXPECT_DOUBLE_EQ(pricing::decimal::to_double(*parse_exact("-12.25")), -12.25);
}

}  // namespace
