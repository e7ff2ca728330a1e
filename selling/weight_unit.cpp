/*
 * Decides from an item's price unit, then from its stock unit's symbol, whether a scale weight can
 * be its quantity; symbols are compared trimmed and in ASCII lower case, so " KG " counts as "kg".
 */
#include "selling/weight_unit.hpp"

#include <string>
#include <string_view>

namespace catalogue_ops {

namespace {

std::string trimmed_lower(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<WeightUnit> weight_unit(const CatalogueItem& item) {
  if (item.price_unit == pricing::catalogue::PriceUnit::Kg) return WeightUnit::Kilograms;
  if (!item.stock_unit) return std::nullopt;
  const std::string symbol = trimmed_lower(item.stock_unit->symbol);
  if (symbol == "g") return WeightUnit::Grams;
  // A weight such as 1.234 kg does not fit a unit without decimals.
  if (symbol == "kg" && item.stock_unit->allows_decimals) return WeightUnit::Kilograms;
  return std::nullopt;
}

}  // namespace catalogue_ops
