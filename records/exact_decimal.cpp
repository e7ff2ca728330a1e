/*
 * Reads decimal text into 64-bit `units` plus a count of decimals, and turns that pair back into
 * text or a double. Plain notation is tried first; the scientific reader reuses the plain one for
 * its mantissa, then moves the point through `scale`. Intermediate sums and products run in 128
 * bits, so a result is range-checked before it is narrowed.
 */
#include "records/exact_decimal.hpp"

#include <charconv>
#include <limits>

namespace pricing {
namespace {

using Wide = __int128;

constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();

Wide power_of_ten(unsigned n) {
  Wide p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]digits[.digits], with at least one digit on either side of the point.
std::optional<ExactDecimal> parse_plain(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  Wide units = 0;
  unsigned scale = 0;
  bool point = false;
  bool any_digit = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    any_digit = true;
    units = units * 10 + (c - '0');
    // One past kMax still passes because the sign is applied later: -9223372036854775808 has that
    // magnitude, and the check after the loop refuses it when positive. Testing at each digit also
    // keeps a long text from overflowing `units`.
    if (units > kMax + 1) return std::nullopt;
    if (point && ++scale > ExactDecimal::kMaxScale) return std::nullopt;
  }
  if (!any_digit) return std::nullopt;
  if (negative) units = -units;
  if (units > kMax || units < kMin) return std::nullopt;
  return ExactDecimal{static_cast<std::int64_t>(units), static_cast<std::uint8_t>(scale)};
}

std::optional<ExactDecimal> parse_scientific(std::string_view text) {
  const auto e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  auto mantissa = parse_plain(text.substr(0, e));
  if (!mantissa) return std::nullopt;

  std::string_view exponent_text = text.substr(e + 1);
  bool negative = false;
  if (!exponent_text.empty() && (exponent_text.front() == '+' || exponent_text.front() == '-')) {
    negative = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty()) return std::nullopt;
  int exponent = 0;
  for (char c : exponent_text) {
    if (!is_digit(c)) return std::nullopt;
    exponent = exponent * 10 + (c - '0');
    // Far beyond anything the digits of an int64 with 18 decimals can take.
    if (exponent > 100) return std::nullopt;
  }
  if (negative) exponent = -exponent;

  // The exponent comes off the scale: 1.25e1 is 125 with scale 2 - 1 = 1, so 12.5. A negative
  // scale becomes trailing zeros: 1.5e3 gives 1 - 3 = -2, so 15 * 100 = 1500 with scale 0.
  const int scale = static_cast<int>(mantissa->scale) - exponent;
  if (scale > ExactDecimal::kMaxScale) return std::nullopt;
  if (scale >= 0) return ExactDecimal{mantissa->units, static_cast<std::uint8_t>(scale)};
  if (-scale > 19) return std::nullopt;
  const Wide units = Wide{mantissa->units} * power_of_ten(static_cast<unsigned>(-scale));
  if (units > kMax || units < kMin) return std::nullopt;
  return ExactDecimal{static_cast<std::int64_t>(units), 0};
}

}  // namespace

bool operator==(ExactDecimal a, ExactDecimal b) {
  const unsigned scale = a.scale > b.scale ? a.scale : b.scale;
  // Both sides are brought to the larger scale: 12.5 against 12.50 compares 125 * 10 with 1250.
  return Wide{a.units} * power_of_ten(scale - a.scale) == Wide{b.units} * power_of_ten(scale - b.scale);
}

}  // namespace pricing

namespace pricing::decimal {

std::optional<ExactDecimal> parse_exact(std::string_view text) {
  if (auto plain = parse_plain(text)) return plain;
  return parse_scientific(text);
}

std::string exact_text(ExactDecimal d) {
  const bool negative = d.units < 0;
  // The magnitude of the least int64 does not fit in an int64.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(d.units) : static_cast<std::uint64_t>(d.units);
  std::string digits = std::to_string(magnitude);
  // Zeros in front leave a digit before the point: -15 with scale 3 goes from "15" to "0015", then
  // "-0.015".
  if (digits.size() <= d.scale) digits.insert(0, d.scale + 1 - digits.size(), '0');
  if (d.scale > 0) digits.insert(digits.size() - d.scale, 1, '.');
  return negative ? "-" + digits : digits;
}

double to_double(ExactDecimal d) {
  const std::string text = exact_text(d);
  double v = 0;
  // Reading the text rounds once; converting `units` and then dividing could round twice.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace pricing::decimal
