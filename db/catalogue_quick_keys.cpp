/*
 * Picks one quick-key layout and fills it with its keys, each resolved through joins to the item,
 * variant, sale unit or category it points to. The layout row is read first, and its own uuid then
 * selects the keys, so a layout asked for by uuid and one chosen for a branch share the second
 * step.
 */
#include "db/catalogue_quick_keys.hpp"

#include <tuple>
#include <utility>

#include "db/rows.hpp"

namespace repo::catalogue {
namespace {

using OptText = std::optional<std::string>;

// Leaves the key list empty; quick_key_layout fills it once the layout is known.
std::expected<QuickKeyLayout, db::DbError> read_layout(const db::Statement& s) {
  auto row = db::read_row<std::string, std::string, std::int64_t>(s);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, name, columns] = *row;
  return QuickKeyLayout{std::move(uuid), std::move(name), columns, {}};
}

std::expected<std::vector<QuickKey>, db::DbError> load_keys(db::Connection& conn, std::string_view layout_uuid) {
  // The left joins keep a key whose target is gone: without a label of its own it gets an empty
  // one, its price may be NULL, and it counts as inactive. A key with an item_uuid takes its
  // active state from the item alone, even if it also names a category. With no sale unit price, a
  // variant price of 450 and an item price of 400, the key shows 450.
  auto stmt = conn.prepare(
      "SELECT k.uuid, k.page, k.position, k.item_uuid, k.variant_uuid, k.item_unit_uuid, k.category_uuid, "
      "COALESCE(k.label, i.name, c.name, ''), k.colour, COALESCE(iu.price_cents, v.price_cents, i.price_cents), "
      "CASE WHEN k.item_uuid IS NOT NULL THEN COALESCE(i.is_active, 0) ELSE COALESCE(c.is_active, 0) END "
      "FROM quick_keys k "
      "LEFT JOIN catalogue_items i ON i.uuid = k.item_uuid "
      "LEFT JOIN catalogue_variants v ON v.uuid = k.variant_uuid "
      "LEFT JOIN catalogue_item_units iu ON iu.uuid = k.item_unit_uuid "
      "LEFT JOIN catalogue_categories c ON c.uuid = k.category_uuid "
      "WHERE k.layout_uuid = ?1 ORDER BY k.page, k.position");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(layout_uuid); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::int64_t, std::int64_t, OptText, OptText, OptText, OptText,
                               std::string, OptText, std::optional<std::int64_t>, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<QuickKey> keys;
  keys.reserve(rows->size());
  for (auto& [uuid, page, position, item, variant, item_unit, category, label, colour, price, active] : *rows) {
    keys.push_back(QuickKey{std::move(uuid), page, position, std::move(item), std::move(variant),
                            std::move(item_unit), std::move(category), std::move(label), std::move(colour), price,
                            active != 0});
  }
  return keys;
}

}  // namespace

std::expected<std::optional<QuickKeyLayout>, db::DbError> quick_key_layout(
    db::Connection& conn, const std::optional<std::string>& layout_uuid, std::string_view branch_uuid) {
  // (branch_uuid IS NULL) is 0 for the branch's own layouts and 1 for shared ones, so a branch's
  // own layout wins even when only the shared one is marked default.
  auto layout = layout_uuid
                    ? repo::query_one_row(conn, "SELECT uuid, name, columns FROM quick_key_layouts WHERE uuid = ?1",
                                          read_layout, *layout_uuid)
                    : repo::query_one_row(conn,
                                          "SELECT uuid, name, columns FROM quick_key_layouts "
                                          "WHERE branch_uuid = ?1 OR branch_uuid IS NULL "
                                          "ORDER BY (branch_uuid IS NULL), is_default DESC, name LIMIT 1",
                                          read_layout, branch_uuid);
  // An error and "no layout" both go back unchanged, before a uuid is needed for the keys.
  if (!layout || !*layout) return layout;
  auto keys = load_keys(conn, (*layout)->uuid);
  if (!keys) return std::unexpected(keys.error());
  (*layout)->keys = std::move(*keys);
  return layout;
}

}  // namespace repo::catalogue
