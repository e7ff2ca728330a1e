/*
 * Builds display views from stored quick keys in two steps: view_of moves the stored fields across
 * with neutral item facts, then quick_key_views fills in those facts for keys that name an item.
 * The views are gathered in a local list that is handed over only after the last read has
 * succeeded.
 */
#include "core/quick_key_views.hpp"

#include <utility>

namespace catalogue_ops {

namespace {

QuickKeyView view_of(QuickKey&& key) {
  return QuickKeyView{.uuid = std::move(key.uuid),
                      .page = key.page,
                      .position = key.position,
                      .item_uuid = std::move(key.item_uuid),
                      .variant_uuid = std::move(key.variant_uuid),
                      .item_unit_uuid = std::move(key.item_unit_uuid),
                      .category_uuid = std::move(key.category_uuid),
                      .label = std::move(key.label),
                      .colour = std::move(key.colour),
                      .price_cents = key.price_cents,
                      .is_active = key.is_active,
                      .age_restricted = false,
                      .package_items = {}};
}

}  // namespace

std::expected<std::vector<QuickKeyView>, errors::PosError> quick_key_views(db::Connection& conn,
                                                                           std::vector<QuickKey> keys) {
  std::vector<QuickKeyView> views;
  views.reserve(keys.size());
  for (QuickKey& key : keys) {
    // The key's texts are moved out here, so the reads below must take the item's uuid from the
    // view and no longer from the key.
    QuickKeyView view = view_of(std::move(key));
    if (view.item_uuid) {
      // Two reads for each key with an item; a key that has only a category, for example, costs
      // none.
      auto restricted = repo::catalogue::is_age_restricted(conn, *view.item_uuid);
      if (!restricted) return std::unexpected(errors::PosError::from_db_error(std::move(restricted.error())));
      auto packages = repo::catalogue::package_items(conn, *view.item_uuid);
      if (!packages) return std::unexpected(errors::PosError::from_db_error(std::move(packages.error())));
      view.age_restricted = *restricted;
      view.package_items = std::move(*packages);
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace catalogue_ops
