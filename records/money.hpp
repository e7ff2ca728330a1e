#pragma once
// Exact integer arithmetic for money and quantities: products in 128 bits, quotients rounded half away
// from zero, and the two ways out of the signed 64-bit range (refused, or held at the edge).
#include <cstdint>
#include <limits>
#include <optional>

namespace money {

using Wide = __int128;

inline constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

// The largest amount anyone may hand the till, either way of zero: KES 1,000,000,000.00, far above any one
// price, float, count or payment of a shop, and small enough that 92 million such amounts still add up
// within 64 bits, so a shift's or a bill's sums cannot leave the range.
inline constexpr std::int64_t kMostCents = 100'000'000'000;

constexpr bool within_bound(std::int64_t cents) { return cents >= -kMostCents && cents <= kMostCents; }

// The exact quotient rounded to the nearest whole number, halves away from zero. `den` is not 0.
constexpr Wide div_round(Wide num, Wide den) {
  if (den < 0) num = -num, den = -den;
  const Wide whole = num / den;
  const Wide rest = num % den;  // takes the sign of num
  if (rest >= 0 ? 2 * rest >= den : -2 * rest >= den) return num < 0 ? whole - 1 : whole + 1;
  return whole;
}

constexpr bool fits(Wide value) { return value >= kSmallest && value <= kLargest; }

// None outside the signed 64-bit range.
constexpr std::optional<std::int64_t> narrow(Wide value) {
  if (!fits(value)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Held at the nearer edge of the signed 64-bit range.
constexpr std::int64_t saturate(Wide value) {
  if (value > kLargest) return kLargest;
  if (value < kSmallest) return kSmallest;
  return static_cast<std::int64_t>(value);
}

constexpr std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

constexpr std::optional<std::int64_t> sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

// Running sums of money refuse to wrap: false, and the sum unchanged, when the result leaves the range.
[[nodiscard]] constexpr bool add_to(std::int64_t& sum, std::int64_t value) {
  const auto grown = add(sum, value);
  if (grown) sum = *grown;
  return grown.has_value();
}
[[nodiscard]] constexpr bool take_from(std::int64_t& amount, std::int64_t value) {
  const auto left = sub(amount, value);
  if (left) amount = *left;
  return left.has_value();
}

// Cut toward zero to a multiple of 100 cents.
constexpr std::int64_t whole_shillings_down(std::int64_t cents) { return cents / 100 * 100; }

}  // namespace money
