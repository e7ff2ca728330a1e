/*
 * Pins the conversion between decimal text and Quantity, which counts thousandths in a signed
 * 64-bit integer. The first tables cover reading: plain and scientific notation, rounding, the
 * ends of the range, and refusals with their kind and text. The last ones cover the full and short
 * written forms, and feed both back through parse_quantity to show that writing loses nothing.
 */
#include "records/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using pricing::Quantity;
using pricing::QuantityError;
using pricing::decimal::parse_quantity;
using pricing::decimal::quantity_short_text;
using pricing::decimal::quantity_text;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A text that must be read, with the result in thousandths: "1.5" is 1500.
struct ReadCase {
  std::string_view text;
  std::int64_t thousandths;
};

// The last case has far more decimals than a 64-bit integer has digits, yet it is a valid, tiny
// number: surplus decimals must round away and not count as overflow.
TEST(ParseQuantity, ReadsDecimalTextAsThousandths) {
  const ReadCase cases[] = {
      {"1.5", 1500},
      {" 2 ", 2000},
      {"-0.25", -250},
      {".5", 500},
      {"0", 0},
      {"-0", 0},
      {"+2", 2000},
      {"007.250", 7250},
      {"12", 12000},
      {"\t3\r\n", 3000},
      {"\u00a04\u3000", 4000},  // no-break and ideographic spaces
      {"0.000000000000000000000000000000001", 0},
  };
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text);
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error().message();
    EXPECT_EQ(q->thousandths, c.thousandths) << c.text;
  }
}

// The exponent is applied before rounding: "1.5e-3" is 1.5 thousandths and gives 2. A zero stays
// zero however large its exponent, so the size of the exponent alone must not lead to a refusal.
TEST(ParseQuantity, ReadsScientificNotation) {
  const ReadCase cases[] = {
      {"1e3", 1'000'000},
      {"1.5E3", 1'500'000},
      {"1e+3", 1'000'000},
      {".5e1", 5000},
      {"-2.5e-1", -250},
      {"1.5e-3", 2},
      {"-1.5e-3", -2},
      {"1e-4", 0},
      {"1e15", 1'000'000'000'000'000'000},
      {"0e99999999999999999999", 0},
      {"9223372036854775807e-3", kMax},
  };
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text);
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error().message();
    EXPECT_EQ(q->thousandths, c.thousandths) << c.text;
  }
}

// "1.0005" is 1000.5 thousandths and goes to 1001, while "1.00049999" stays at 1000. Only one
// rounding takes place: rounding digit by digit would turn the latter into 1.0005 and then 1.001.
TEST(ParseQuantity, RoundsToThousandthsHalfAwayFromZero) {
  const ReadCase cases[] = {
      {"1.0005", 1001},  {"-1.0005", -1001}, {"1.00049999", 1000}, {"-1.00049999", -1000},
      {"1.00051", 1001}, {"2.9995", 3000},   {"-2.9995", -3000},   {"0.0004", 0},
      {"-0.0004", 0},    {"0.0005", 1},      {"-0.0005", -1},      {"1.2345678", 1235},
  };
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text);
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error().message();
    EXPECT_EQ(q->thousandths, c.thousandths) << c.text;
  }
}

// The range applies to the rounded value, so a further digit 4 after the largest quantity still
// fits, while a 5 there is refused. The negative side reaches one thousandth further than the
// positive one.
TEST(ParseQuantity, ReadsTheLargestAndSmallestQuantities) {
  const ReadCase cases[] = {
      {"9223372036854775.807", kMax},
      {"9223372036854775.8074", kMax},
      {"-9223372036854775.808", kMin},
      {"-9223372036854775.8084", kMin},
  };
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text);
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error().message();
    EXPECT_EQ(q->thousandths, c.thousandths) << c.text;
  }
}

// `carried` is the text the error must hold: the input without surrounding white space, otherwise
// unchanged.
struct FailCase {
  std::string_view text;
  QuantityError::Kind kind;
  std::string_view carried;
};

// The kind separates malformed text from a well-formed number that does not fit. "1e15" is 10^18
// thousandths and can be read, but "1e16" would be 10^19 and is out of range.
TEST(ParseQuantity, RefusesWithTheTrimmedText) {
  constexpr auto kNaN = QuantityError::Kind::NotANumber;
  constexpr auto kRange = QuantityError::Kind::OutOfRange;
  const FailCase cases[] = {
      {"", kNaN, ""},
      {"   ", kNaN, ""},
      {" abc ", kNaN, "abc"},
      {"1,5", kNaN, "1,5"},
      {".", kNaN, "."},
      {"1.2.3", kNaN, "1.2.3"},
      {"5.", kNaN, "5."},
      {"-", kNaN, "-"},
      {"--1", kNaN, "--1"},
      {"+-1", kNaN, "+-1"},
      {"- 1", kNaN, "- 1"},
      {"1 000", kNaN, "1 000"},
      {"1_000", kNaN, "1_000"},
      {"0x10", kNaN, "0x10"},
      {"1.5 kg", kNaN, "1.5 kg"},
      {"inf", kNaN, "inf"},
      {"e3", kNaN, "e3"},
      {"1e", kNaN, "1e"},
      {"1e+", kNaN, "1e+"},
      {"1e3.5", kNaN, "1e3.5"},
      {"1e3e4", kNaN, "1e3e4"},
      {"9223372036854776", kRange, "9223372036854776"},
      {"9223372036854775.808", kRange, "9223372036854775.808"},
      {"9223372036854775.8075", kRange, "9223372036854775.8075"},
      {"-9223372036854775.809", kRange, "-9223372036854775.809"},
      {"-9223372036854775.8085", kRange, "-9223372036854775.8085"},
      {"99999999999999999999999999", kRange, "99999999999999999999999999"},
      {" 1e16 ", kRange, "1e16"},
      {"-1e99999999999999999999", kRange, "-1e99999999999999999999"},
  };
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text);
    ASSERT_FALSE(q.has_value()) << c.text << " read as " << q->thousandths;
    EXPECT_EQ(q.error().kind, c.kind) << c.text;
    EXPECT_EQ(q.error().text, c.carried) << c.text;
  }
}

TEST(QuantityError, DisplaysKindAndText) {
  EXPECT_EQ((QuantityError{QuantityError::Kind::NotANumber, "abc"}.message()), "not a number: abc");
  EXPECT_EQ((QuantityError{QuantityError::Kind::OutOfRange, "1e16"}.message()), "out of range: 1e16");
}

struct TextCase {
  std::int64_t thousandths;
  std::string_view full;
  std::string_view short_form;
};

// Shared by the writing and the read-back test, so a new row is checked in both. The short form
// drops zeros only after the point: 10000 is "10", not "1". The smallest value has no positive
// counterpart in 64 bits, so its digits cannot be had by plainly negating it.
constexpr TextCase kTextCases[] = {
    {1500, "1.500", "1.5"},
    {-250, "-0.250", "-0.25"},
    {0, "0.000", "0"},
    {12000, "12.000", "12"},
    {1, "0.001", "0.001"},
    {-1, "-0.001", "-0.001"},
    {1000, "1.000", "1"},
    {10, "0.010", "0.01"},
    {100, "0.100", "0.1"},
    {-1500, "-1.500", "-1.5"},
    {10000, "10.000", "10"},
    {2250, "2.250", "2.25"},
    {kMax, "9223372036854775.807", "9223372036854775.807"},
    {kMin, "-9223372036854775.808", "-9223372036854775.808"},
};

TEST(QuantityText, WritesFullAndShortForms) {
  for (const auto& c : kTextCases) {
    EXPECT_EQ(quantity_text(Quantity{c.thousandths}), c.full) << c.thousandths;
    EXPECT_EQ(quantity_short_text(Quantity{c.thousandths}), c.short_form) << c.thousandths;
  }
}

// Comparing the result directly with a Quantity is true only if the read succeeded, so no separate
// has_value check is needed.
TEST(QuantityText, BothFormsReadBackToTheSameQuantity) {
  for (const auto& c : kTextCases) {
    EXPECT_EQ(parse_quantity(c.full), Quantity{c.thousandths}) << c.full;
    EXPECT_EQ(parse_quantity(c.short_form), Quantity{c.thousandths}) << c.short_form;
  }
}

}  // namespace
