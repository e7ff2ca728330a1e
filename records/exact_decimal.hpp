#pragma once
// An exact decimal number for values the back office sends as text ("10", "12.5", "1e2"), such as an
// offer's value. It keeps the digits it was given: "12.50" stays 12.50.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pricing {

struct ExactDecimal {
  std::int64_t units = 0;  // the digits without the point: 12.50 is 1250 ...
  std::uint8_t scale = 0;  // ... with 2 digits after the point

  static constexpr std::uint8_t kMaxScale = 18;

  // Equal in value whatever the scale: 12.5 == 12.50.
  friend bool operator==(ExactDecimal a, ExactDecimal b);
};

}  // namespace pricing

namespace pricing::decimal {

// Plain notation (an optional sign, digits with at most one point) or, when the text holds an "e" or
// "E", scientific notation (a plain mantissa, "e" or "E", an optionally signed exponent: 1.5e2 is 150).
// No white space anywhere. None for any other text and for a value beyond 18 digits after the point or
// beyond the signed 64-bit range of its digits.
std::optional<ExactDecimal> parse_exact(std::string_view text);

// Plain notation with the value's own scale: "12.50", "-0.015", "100".
std::string exact_text(ExactDecimal d);

// The nearest double, for arithmetic that is done in floating point.
double to_double(ExactDecimal d);

}  // namespace pricing::decimal
