#pragma once
// The EAN-13 labels that labelling scales print: an item code and the weight or price of the packed goods,
// laid out by one of the business's scale barcode formats.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "db/catalogue_scale_formats.hpp"

namespace scale_barcode {

enum class ValueType { Weight, Price };

// What a label holds.
struct ScaleBarcode {
  ValueType value_type = ValueType::Weight;
  std::int64_t value = 0;  // grams for a weight, cents for a price
  std::string format_uuid;
  std::string item_code;          // as printed, leading zeros kept
  std::string item_code_trimmed;  // without leading zeros; "0" when nothing is left

  bool operator==(const ScaleBarcode&) const = default;
};

// The code has the shape of a format but its EAN-13 check digit is wrong: it cannot be trusted.
struct BadCheckDigit {
  bool operator==(const BadCheckDigit&) const = default;
};

// No format fits: the code is an ordinary code.
struct NoMatch {
  bool operator==(const NoMatch&) const = default;
};

using Parsed = std::variant<ScaleBarcode, BadCheckDigit, NoMatch>;

// Exactly 13 ASCII digits whose last is the EAN-13 check digit of the first twelve.
bool is_valid_ean13(std::string_view code);

// The first format (in the order given) that fits the trimmed code decides: its check digit, then its
// item code and value. Formats that are inactive, have a prefix other than "20".."29" or lengths that do
// not fill the 12 digits before the check digit are passed over.
Parsed parse(std::string_view code, std::span<const ScaleBarcodeFormat> formats);

// The grams a price buys at a price per kilogram, rounded half up; none for a negative price, a price per
// kilogram of 0 or less, or grams beyond the int64 range.
std::optional<std::int64_t> grams_from_price(std::int64_t price_cents, std::int64_t price_per_kg_cents);

}  // namespace scale_barcode
