#pragma once
// Quantities: signed counts of thousandths of a unit (or of a kilogram), read from and written as
// decimal text. All of it is integer arithmetic; no floating point ever touches a quantity.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pricing {

// 1000 is one piece, 1500 one and a half. Sums are left to the callers on `thousandths`, so each can
// check for overflow the way its own errors need.
struct Quantity {
  std::int64_t thousandths = 0;

  friend constexpr bool operator==(Quantity, Quantity) = default;
  friend constexpr auto operator<=>(Quantity, Quantity) = default;
};

inline constexpr Quantity ONE_PIECE{1000};

struct QuantityError {
  enum class Kind { NotANumber, OutOfRange };
  Kind kind = Kind::NotANumber;
  std::string text;  // the text read, trimmed

  // "not a number: <text>" or "out of range: <text>".
  std::string message() const;
};

}  // namespace pricing

namespace pricing::decimal {

// Decimal text ("1.5", " -0.25 ", ".5", "+2", "1.5e3") to thousandths, rounded half away from zero.
std::expected<Quantity, QuantityError> parse_quantity(std::string_view text);

// Full form, always three decimals: "1.500", "-0.250", "0.000". The JSON and stored form.
std::string quantity_text(Quantity q);

// The full form without trailing zeros and then without a trailing point: "1.5", "12", "-0.25". For people.
std::string quantity_short_text(Quantity q);

}  // namespace pricing::decimal
