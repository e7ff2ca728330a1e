#pragma once
// Whether an item is sold by weight, and in which unit its quantity counts.
#include <optional>

#include "records/catalogue_item.hpp"

namespace catalogue_ops {

enum class WeightUnit { Kilograms, Grams };

// Kilograms for an item priced per kg; otherwise from the stock unit's symbol ("g", or "kg" on a unit that
// allows decimals). None: not sold by weight.
std::optional<WeightUnit> weight_unit(const CatalogueItem& item);

}  // namespace catalogue_ops
