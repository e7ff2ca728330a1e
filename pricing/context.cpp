/*
 * Finds catalogue items and permissions by exact text, giving nullptr or false when nothing
 * matches.
 */
#include "pricing/context.hpp"

#include <utility>

namespace pricing {

namespace catalogue {

const CatalogueItem* PricingCatalogue::item(std::string_view uuid) const {
  auto found = items_.find(uuid);
  return found == items_.end() ? nullptr : &found->second;
}

void PricingCatalogue::insert(CatalogueItem item) {
  // Copied out first, because the item holding it is moved in the same call.
  std::string key = item.uuid;
  items_.insert_or_assign(std::move(key), std::move(item));
}

}  // namespace catalogue

bool PermissionSet::holds(std::string_view permission) const {
  return session.contains(permission) || approvals.contains(permission);
}

}  // namespace pricing
