#include "devices/scale_barcode.hpp"

#include <algorithm>
#include <limits>

#include "records/utf8_text.hpp"

namespace scale_barcode {

namespace {

using Wide = __int128;

constexpr std::size_t code_length = 13;

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

Wide power_of_ten(std::int64_t exponent) {
  Wide p = 1;
  for (std::int64_t i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// numerator / denominator for a numerator of 0 or more and a positive denominator, halves going up.
Wide divide_half_up(Wide numerator, Wide denominator) { return (2 * numerator + denominator) / (2 * denominator); }

// v / 10^exponent rounded half up, for 0 <= v < 10^12. Beyond 10^13 the quotient is 0 whatever v is, which
// also keeps the power within 128 bits for any number of decimals.
Wide shift_down(Wide v, std::int64_t exponent) {
  if (exponent > 13) return 0;
  return divide_half_up(v, power_of_ten(exponent));
}

bool fits_i64(Wide v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

std::optional<ValueType> value_type_of(const ScaleBarcodeFormat& format) {
  if (format.value_type == "weight") return ValueType::Weight;
  if (format.value_type == "price") return ValueType::Price;
  return std::nullopt;
}

bool applies(const ScaleBarcodeFormat& format, std::string_view code) {
  if (!format.is_active) return false;
  const std::string_view prefix = format.prefix;
  if (prefix.size() != 2 || prefix[0] != '2' || !all_digits(prefix) || !code.starts_with(prefix)) return false;
  if (format.item_code_length < 0 || format.value_length < 0) return false;
  // Decimals and value type outside what the table allows leave nothing to convert the value with.
  if (format.value_decimals < 0 || !value_type_of(format)) return false;
  const std::int64_t check = format.has_value_check_digit ? 1 : 0;
  // Each length is at most 12 here, so the sum cannot overflow.
  return format.item_code_length <= 12 && format.value_length <= 12 &&
         2 + format.item_code_length + check + format.value_length == 12;
}

std::string without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// Value digits read as grams (weight, in kilograms with `decimals` decimals) or cents (price, in currency
// units); none when the result leaves the int64 range.
std::optional<std::int64_t> convert(ValueType type, Wide v, std::int64_t decimals) {
  Wide result = 0;
  if (type == ValueType::Weight) {
    result = decimals <= 3 ? v * power_of_ten(3 - decimals) : shift_down(v, decimals - 3);
  } else {
    result = decimals <= 2 ? v * power_of_ten(2 - decimals) : shift_down(v, decimals - 2);
  }
  if (!fits_i64(result)) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

}  // namespace

bool is_valid_ean13(std::string_view code) {
  if (code.size() != code_length || !all_digits(code)) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return code[12] - '0' == (10 - sum % 10) % 10;
}

Parsed parse(std::string_view raw, std::span<const ScaleBarcodeFormat> formats) {
  const std::string_view code = utf8::trim(raw);
  if (code.size() != code_length || !all_digits(code)) return NoMatch{};
  const auto format = std::ranges::find_if(formats, [&](const auto& f) { return applies(f, code); });
  if (format == formats.end()) return NoMatch{};
  if (!is_valid_ean13(code)) return BadCheckDigit{};

  const auto item_length = static_cast<std::size_t>(format->item_code_length);
  const std::string_view item_code = code.substr(2, item_length);
  const std::size_t value_start = 2 + item_length + (format->has_value_check_digit ? 1 : 0);
  const std::string_view digits = code.substr(value_start, static_cast<std::size_t>(format->value_length));
  if (digits.empty()) return NoMatch{};
  Wide v = 0;
  for (char c : digits) v = v * 10 + (c - '0');

  const ValueType type = *value_type_of(*format);
  const auto value = convert(type, v, format->value_decimals);
  if (!value) return NoMatch{};
  return ScaleBarcode{type, *value, format->uuid, std::string(item_code), without_leading_zeros(item_code)};
}

std::optional<std::int64_t> grams_from_price(std::int64_t price_cents, std::int64_t price_per_kg_cents) {
  if (price_cents < 0 || price_per_kg_cents <= 0) return std::nullopt;
  const Wide grams = divide_half_up(Wide{price_cents} * 1000, price_per_kg_cents);
  if (!fits_i64(grams)) return std::nullopt;
  return static_cast<std::int64_t>(grams);
}

}  // namespace scale_barcode
