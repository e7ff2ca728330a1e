/*
 * Turns stored text into enum values. A text's position in its class's texts array becomes the
 * enum value, so array and enum must keep the same order.
 */
#include "records/catalogue_values.hpp"

namespace pricing::catalogue {
namespace {

template <std::size_t N>
std::optional<std::size_t> index_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return i;
  return std::nullopt;
}

}  // namespace

std::optional<ItemKind> ItemKind::parse(std::string_view text) {
  if (auto i = index_of(text, texts)) return ItemKind(static_cast<Value>(*i));
  return std::nullopt;
}

// Cannot fail, unlike the other two: "Range" or an empty text gives Fixed.
PricingType PricingType::parse(std::string_view text) {
  if (text == "range") return Range;
  if (text == "per_unit") return PerUnit;
  return Fixed;
}

std::optional<PriceUnit> PriceUnit::parse(std::string_view text) {
  if (auto i = index_of(text, texts)) return PriceUnit(static_cast<Value>(*i));
  return std::nullopt;
}

}  // namespace pricing::catalogue
