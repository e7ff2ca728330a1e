#include "records/decimal.hpp"

#include "records/utf8_text.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

namespace pricing {

std::string QuantityError::message() const {
  switch (kind) {
    case Kind::NotANumber:
      return "not a number: " + text;
    case Kind::OutOfRange:
      return "out of range: " + text;
  }
  return text;
}

}  // namespace pricing

namespace pricing::decimal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An exact decimal: the digits `whole` then `fraction`, with the point moved `exponent` places right.
struct Decimal {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
  std::int64_t exponent = 0;
};

// [+|-] digits [. digits], or [+|-] . digits. At least one digit.
std::optional<Decimal> read_plain(std::string_view s) {
  Decimal d;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    d.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  d.whole = s.substr(0, i);
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    d.fraction = s.substr(start, i - start);
    if (d.fraction.empty()) return std::nullopt;
  }
  if (i != s.size() || (d.whole.empty() && d.fraction.empty())) return std::nullopt;
  return d;
}

// <plain decimal> (e|E) [+|-] digits.
std::optional<Decimal> read_scientific(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  auto d = read_plain(s.substr(0, e));
  if (!d) return std::nullopt;
  std::string_view exp = s.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    negative = exp.front() == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return std::nullopt;
  // Any shift this large already moves every digit out of range or below a thousandth.
  constexpr std::int64_t kCap = 1'000'000'000'000;
  std::int64_t value = 0;
  for (char c : exp) {
    if (!is_digit(c)) return std::nullopt;
    if (value < kCap) value = value * 10 + (c - '0');
  }
  d->exponent = negative ? -value : value;
  return d;
}

// Thousandths of the decimal, rounded half away from zero; nothing when they do not fit 64 bits.
std::optional<Quantity> quantity_from_decimal(const Decimal& d) {
  const auto digit_count = static_cast<std::int64_t>(d.whole.size() + d.fraction.size());
  const auto digit = [&](std::int64_t i) -> unsigned {
    if (i < 0 || i >= digit_count) return 0;
    const auto at = static_cast<std::size_t>(i);
    return static_cast<unsigned>((at < d.whole.size() ? d.whole[at] : d.fraction[at - d.whole.size()]) - '0');
  };
  // Digits [0, kept) are the whole thousandths; the digit at `kept` decides the rounding.
  const std::int64_t kept = static_cast<std::int64_t>(d.whole.size()) + d.exponent + 3;

  // Rounding works on the magnitude, which is what half away from zero means; the sign comes last.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the smallest quantity
  std::uint64_t magnitude = 0;
  for (std::int64_t i = 0; i < kept; ++i) {
    if (i >= digit_count && magnitude == 0) break;  // zeros padded onto zero
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) || __builtin_add_overflow(magnitude, digit(i), &magnitude) ||
        magnitude > kLimit)
      return std::nullopt;
  }
  if (digit(kept) >= 5) ++magnitude;

  if (d.negative) {
    if (magnitude > kLimit) return std::nullopt;
    return Quantity{static_cast<std::int64_t>(0 - magnitude)};
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return Quantity{static_cast<std::int64_t>(magnitude)};
}

}  // namespace

std::expected<Quantity, QuantityError> parse_quantity(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  auto d = read_plain(trimmed);
  if (!d) d = read_scientific(trimmed);
  if (!d) return std::unexpected(QuantityError{QuantityError::Kind::NotANumber, std::string(trimmed)});
  auto q = quantity_from_decimal(*d);
  if (!q) return std::unexpected(QuantityError{QuantityError::Kind::OutOfRange, std::string(trimmed)});
  return *q;
}

std::string quantity_text(Quantity q) {
  // Through unsigned, so the smallest quantity has a magnitude too.
  const auto raw = static_cast<std::uint64_t>(q.thousandths);
  const std::uint64_t magnitude = q.thousandths < 0 ? 0 - raw : raw;
  const auto rest = static_cast<unsigned>(magnitude % 1000);
  std::string out = q.thousandths < 0 ? "-" : "";
  out += std::to_string(magnitude / 1000);
  out += '.';
  out += static_cast<char>('0' + rest / 100);
  out += static_cast<char>('0' + rest / 10 % 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

std::string quantity_short_text(Quantity q) {
  std::string out = quantity_text(q);
  while (out.back() == '0') out.pop_back();
  while (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace pricing::decimal
