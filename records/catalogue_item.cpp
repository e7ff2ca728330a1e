/*
 * Looks up an item's variants and sale units by linear search. The returned pointer leads into the
 * item's own vector, so it must not outlive it.
 */
#include "records/catalogue_item.hpp"

#include <algorithm>

const CatalogueVariant* CatalogueItem::variant(std::string_view uuid) const {
  auto found = std::ranges::find(variants, uuid, &CatalogueVariant::uuid);
  return found == variants.end() ? nullptr : &*found;
}

const ItemUnit* CatalogueItem::unit(std::string_view uuid) const {
  auto found = std::ranges::find(units, uuid, &ItemUnit::uuid);
  return found == units.end() ? nullptr : &*found;
}
