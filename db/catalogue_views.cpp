#include "db/catalogue_views.hpp"

#include <utility>

#include "db/rows.hpp"
#include "records/try.hpp"

namespace repo::catalogue {

namespace {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

constexpr std::string_view kCategoriesSql =
    "SELECT c.uuid, c.parent_uuid, c.name, "
    "(SELECT count(*) FROM catalogue_items i WHERE i.category_uuid = c.uuid "
    "AND i.is_active = 1 AND i.is_custom = 0) "
    "FROM catalogue_categories c WHERE c.is_active = 1 ORDER BY c.position, "
    "c.name";

constexpr std::string_view kGridSql =
    "SELECT i.uuid, i.name, i.sku, i.barcode, i.image_url, i.price_cents, "
    "c.name, u.symbol, i.tracks_stock, i.kind "
    "FROM catalogue_items i "
    "LEFT JOIN catalogue_categories c ON c.uuid = i.category_uuid "
    "LEFT JOIN units u ON u.uuid = i.stock_unit_uuid "
    "WHERE i.is_active = 1 AND i.is_custom = 0 AND (?1 = 0 OR "
    "COALESCE(i.category_uuid, '') = ?2) "
    "ORDER BY i.sort_order, i.name LIMIT ?3";

constexpr std::string_view kOptionsItemSql =
    "SELECT i.name, i.price_cents, i.pricing_type, i.price_unit, u.symbol, "
    "u.name, u.allows_decimals "
    "FROM catalogue_items i LEFT JOIN units u ON u.uuid = i.stock_unit_uuid "
    "WHERE i.uuid = ?1";

constexpr std::string_view kSaleUnitsSql =
    "SELECT iu.uuid, iu.factor_milli, iu.price_cents, iu.is_default_sale, "
    "u.name, u.symbol, u.allows_decimals "
    "FROM catalogue_item_units iu JOIN units u ON u.uuid = iu.unit_uuid "
    "WHERE iu.item_uuid = ?1 AND iu.is_active = 1 AND iu.can_sell = 1 AND "
    "iu.variant_uuid IS NULL "
    "ORDER BY iu.position, iu.factor_milli";

constexpr std::string_view kVariantsSql =
    "SELECT uuid, name, COALESCE(price_cents, ?2) FROM catalogue_variants "
    "WHERE item_uuid = ?1 AND is_active = 1 ORDER BY name";

}  // namespace

std::expected<std::vector<CategoryEntry>, db::DbError> category_entries(db::Connection& conn) {
  VORLEK_TRY(auto stmt, conn.prepare(kCategoriesSql));
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, OptText, std::string, std::int64_t>(stmt)));
  std::vector<CategoryEntry> entries;
  entries.reserve(rows.size());
  for (auto& [uuid, parent, name, count] : rows)
    entries.push_back(CategoryEntry{std::move(uuid), std::move(parent), std::move(name), count});
  return entries;
}

std::expected<std::vector<GridItem>, db::DbError> grid_items(db::Connection& conn, const GridFilter& filter,
                                                             std::int64_t limit) {
  VORLEK_TRY(auto stmt, conn.prepare(kGridSql));
  VORLEK_TRY_VOID(stmt.bind_all(filter.by_category, filter.category_uuid, limit));
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, std::string, OptText, OptText, OptText, std::int64_t, OptText,
                                          OptText, std::int64_t, std::string>(stmt)));
  std::vector<GridItem> items;
  items.reserve(rows.size());
  for (auto& [uuid, name, sku, barcode, image, price, category, symbol, tracks, kind] : rows)
    items.push_back(GridItem{std::move(uuid), std::move(name), std::move(sku), std::move(barcode), std::move(image),
                             price, std::move(category), std::move(symbol), tracks != 0, std::move(kind)});
  return items;
}

std::expected<std::optional<OptionsItem>, db::DbError> options_item(db::Connection& conn, std::string_view item_uuid) {
  return repo::query_one_row(
      conn, kOptionsItemSql,
      [](const db::Statement& stmt) -> std::expected<OptionsItem, db::DbError> {
        VORLEK_TRY(auto row,
                   (db::read_row<std::string, std::int64_t, std::string, OptText, OptText, OptText, OptInt>(stmt)));
        auto& [name, price, pricing_type, price_unit, symbol, unit_name, decimals] = row;
        return OptionsItem{
            std::move(name),      price,   std::move(pricing_type), std::move(price_unit), std::move(symbol),
            std::move(unit_name), decimals};
      },
      item_uuid);
}

std::expected<std::vector<SaleUnitRow>, db::DbError> item_sale_units(db::Connection& conn, std::string_view item_uuid) {
  VORLEK_TRY(auto stmt, conn.prepare(kSaleUnitsSql));
  VORLEK_TRY_VOID(stmt.bind_all(item_uuid));
  VORLEK_TRY(auto rows,
             (db::collect_rows<std::string, std::int64_t, OptInt, std::int64_t, std::string, std::string, std::int64_t>(
                 stmt)));
  std::vector<SaleUnitRow> units;
  units.reserve(rows.size());
  for (auto& [uuid, factor, price, is_default, name, symbol, decimals] : rows)
    units.push_back(SaleUnitRow{std::move(uuid), factor, price, is_default != 0, std::move(name), std::move(symbol),
                                decimals != 0});
  return units;
}

std::expected<std::vector<VariantOption>, db::DbError> item_variant_options(db::Connection& conn,
                                                                            std::string_view item_uuid,
                                                                            std::int64_t item_price_cents) {
  VORLEK_TRY(auto stmt, conn.prepare(kVariantsSql));
  VORLEK_TRY_VOID(stmt.bind_all(item_uuid, item_price_cents));
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, std::string, std::int64_t>(stmt)));
  std::vector<VariantOption> variants;
  variants.reserve(rows.size());
  for (auto& [uuid, name, price] : rows) variants.push_back(VariantOption{std::move(uuid), std::move(name), price});
  return variants;
}

}  // namespace repo::catalogue
