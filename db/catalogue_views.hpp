#pragma once
// The catalogue as the retail sale screen browses it: active categories with their item counts, the item grid rows, and
// the rows behind one item's sale options (its stock unit, units of sale and variants).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/catalogue_view_records.hpp"

namespace repo::catalogue {

// One item of the grid as its row holds it, with its category's name and its stock unit's symbol.
struct GridItem {
  std::string uuid;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> image_url;
  std::int64_t price_cents = 0;
  std::optional<std::string> category_name;  // none without a category or its row
  std::optional<std::string> unit_symbol;    // none without a stock unit or its row
  bool tracks_stock = false;
  std::string kind;  // as stored

  bool operator==(const GridItem&) const = default;
};

// Which items a grid shows.
struct GridFilter {
  bool by_category = false;
  std::string category_uuid;  // "" for the items without a category
};

// What item_options reads of the item row and its stock unit.
struct OptionsItem {
  std::string name;
  std::int64_t price_cents = 0;
  std::string pricing_type;
  std::optional<std::string> price_unit;
  std::optional<std::string> unit_symbol;
  std::optional<std::string> unit_name;
  std::optional<std::int64_t> unit_allows_decimals;
};

// One active, sellable unit of sale of the item itself (not of a variant), with its unit.
struct SaleUnitRow {
  std::string uuid;
  std::int64_t factor_milli = 1000;
  std::optional<std::int64_t> price_cents;
  bool is_default_sale = false;
  std::string unit_name;
  std::string unit_symbol;
  bool unit_allows_decimals = false;
};

// Active categories by position, then name; item_count counts the active, non-custom items filed directly under each.
std::expected<std::vector<CategoryEntry>, db::DbError> category_entries(db::Connection& conn);

// Active, non-custom items by sort_order, then name, at most `limit`.
std::expected<std::vector<GridItem>, db::DbError> grid_items(db::Connection& conn, const GridFilter& filter,
                                                             std::int64_t limit);

// None when the item has no row.
std::expected<std::optional<OptionsItem>, db::DbError> options_item(db::Connection& conn, std::string_view item_uuid);

// By position, then factor.
std::expected<std::vector<SaleUnitRow>, db::DbError> item_sale_units(db::Connection& conn, std::string_view item_uuid);

// Active variants by name, each priced at its own price or else `item_price_cents`.
std::expected<std::vector<VariantOption>, db::DbError> item_variant_options(db::Connection& conn,
                                                                            std::string_view item_uuid,
                                                                            std::int64_t item_price_cents);

}  // namespace repo::catalogue
