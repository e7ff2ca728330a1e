/*
 * Builds the sale screen's read models from the local database. The public functions pass a lambda
 * to on_catalogue_reader, which opens the device and runs the lambda's reads on one pooled
 * connection, and database errors are mapped to the till's own on the way out. The two item grids
 * share grid_items_of and differ only in their filter. Item options are put together from a base
 * unit, the item's further sale units and its variants. Quantities and factors are in thousandths,
 * so 1000 means one base unit.
 */
#include "auth/catalogue_views.hpp"

#include <limits>
#include <utility>

#include "auth/business_day.hpp"
#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/catalogue_facts.hpp"
#include "db/catalogue_views.hpp"
#include "db/recent_sales.hpp"
#include "db/shifts.hpp"
#include "db/stock.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace screen_ops {

namespace {

constexpr std::int64_t kRecentSalesRows = 200;
constexpr std::int64_t kGridRows = 500;

using errors::PosError;

// Runs the reads on one reader of the opened device; the reader goes back to the pool on every path.
template <class F>
auto on_catalogue_reader(till::Till& till, F&& reads) {
  using Result = std::invoke_result_t<F&, db::Connection&>;
  // A device that cannot be opened is reported in the same expected type the reads return, so
  // callers handle a single kind of result.
  auto device = till.opened();
  if (!device) return Result(std::unexpected(std::move(device.error())));
  return (*device)->db.read(std::forward<F>(reads));
}

// "%" removed and the rest put between two; none for a query that is empty once trimmed.
std::optional<std::string> recent_sales_pattern(const std::optional<std::string>& query) {
  // A missing query and a blank one both give no pattern, which means no filtering by text.
  if (!query) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*query);
  if (trimmed.empty()) return std::nullopt;
  std::string pattern = "%";
  // The typed "%" is dropped because the pattern uses it as its own wildcard: "5%0" becomes
  // "%50%", and a lone "%" becomes "%%".
  for (char c : trimmed)
    if (c != '%') pattern += c;
  pattern += '%';
  return pattern;
}

std::expected<std::vector<CatalogueListItem>, PosError> grid_items_of(till::Till& till,
                                                                      repo::catalogue::GridFilter filter) {
  return on_catalogue_reader(
      till, [&](db::Connection& conn) -> std::expected<std::vector<CatalogueListItem>, PosError> {
        // The row limit is applied by the query, so the reads made for each row below run for at
        // most kGridRows items.
        VORLEK_TRY_AS(auto rows, repo::catalogue::grid_items(conn, filter, kGridRows), errors::from_db);
        std::vector<CatalogueListItem> items;
        items.reserve(rows.size());
        for (auto& row : rows) {
          // These three reads need row.uuid, so they must stay ahead of the push_back that moves
          // it out of the row. A failure in one of them drops the whole list rather than returning
          // a shorter one.
          VORLEK_TRY_AS(auto level, repo::stock::level(conn, row.uuid, std::nullopt), errors::from_db);
          VORLEK_TRY_AS(const bool restricted, repo::catalogue::is_age_restricted(conn, row.uuid), errors::from_db);
          VORLEK_TRY_AS(auto packages, repo::catalogue::package_items(conn, row.uuid), errors::from_db);
          // Stays empty when the item has no stock level, which keeps "no level recorded" apart
          // from a level of zero.
          std::optional<pricing::Quantity> stock;
          if (level) stock = level->on_hand();
          const bool is_service = row.kind == "service";
          items.push_back(CatalogueListItem{.item_uuid = std::move(row.uuid),
                                            .variant_uuid = std::nullopt,
                                            .name = std::move(row.name),
                                            .sku = std::move(row.sku),
                                            .barcode = std::move(row.barcode),
                                            .price_cents = row.price_cents,
                                            .category_name = std::move(row.category_name),
                                            .image_url = std::move(row.image_url),
                                            .unit_symbol = std::move(row.unit_symbol),
                                            .available_stock = stock,
                                            .tracks_stock = row.tracks_stock,
                                            .is_service = is_service,
                                            .age_restricted = restricted,
                                            .package_items = std::move(packages)});
        }
        return items;
      });
}

// price × factor / 1000 to the nearest cent, halves away from zero; the product cannot overflow, and a result beyond
// the 64-bit range is held at its end.
std::int64_t unit_price_of_factor(std::int64_t price_cents, std::int64_t factor_milli) {
  // Widened to 128 bits before multiplying, since two 64-bit values can exceed 64 bits.
  const __int128 product = static_cast<__int128>(price_cents) * factor_milli;
  // Integer division cuts toward zero, so the half has to carry the product's sign. 333 cents at
  // factor 250 gives 83250 + 500 = 83750, so 83; -1 cent at factor 1500 gives -1500 - 500 = -2000,
  // so -2.
  const __int128 half = product < 0 ? -500 : 500;
  const __int128 rounded = (product + half) / 1000;
  if (rounded > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (rounded < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// The unit an item is sold in when nothing else is chosen. For a price per kilogram the kilogram
// is used whatever unit the item carries; otherwise the item's own unit applies, with a piece that
// takes no decimals where the unit's fields are missing. Its factor of 1000 and the item's plain
// price are the reference for the other units.
SaleUnitOption options_base_unit(const repo::catalogue::OptionsItem& item, bool per_kg) {
  SaleUnitOption base{.item_unit_uuid = std::nullopt,
                      .name = "Kilogram",
                      .symbol = "kg",
                      .factor_milli = 1000,
                      .price_cents = item.price_cents,
                      .allows_decimals = true,
                      .is_default = true};
  if (per_kg) return base;
  base.name = item.unit_name.value_or("Piece");
  base.symbol = item.unit_symbol.value_or("pc");
  base.allows_decimals = item.unit_allows_decimals.value_or(0) != 0;
  return base;
}

}  // namespace

std::expected<std::vector<RecentSale>, PosError> recent_sales(till::Till& till,
                                                              const std::optional<std::string>& query) {
  // The clock is read only here; recent_sales_at takes the time as an argument, so its result can
  // be reproduced for a chosen moment.
  return recent_sales_at(till, query, time_util::now_ms());
}

std::expected<std::vector<RecentSale>, PosError> recent_sales_at(till::Till& till,
                                                                 const std::optional<std::string>& query,
                                                                 std::int64_t now_ms) {
  return on_catalogue_reader(till, [&](db::Connection& conn) -> std::expected<std::vector<RecentSale>, PosError> {
    VORLEK_TRY(const auto settings, settings::Settings::load(conn));
    // The day's start depends on the business's zone and its configured start time, so the
    // settings are loaded first, on the same connection.
    const std::int64_t since = business_day_start(settings.zone(), settings.business_day_starts_at, now_ms);
    VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), errors::from_db);
    // The open shift is passed next to the day's start because a shift that runs past that start
    // still has its earlier sales listed.
    const std::string shift_key = shift ? shift->uuid : std::string();
    VORLEK_TRY_AS(auto sales,
                  repo::sales::recent_sales(conn, since, shift_key, recent_sales_pattern(query), kRecentSalesRows),
                  errors::from_db);
    return sales;
  });
}

std::expected<std::vector<CategoryEntry>, PosError> categories(till::Till& till) {
  return on_catalogue_reader(till, [](db::Connection& conn) -> std::expected<std::vector<CategoryEntry>, PosError> {
    VORLEK_TRY_AS(auto entries, repo::catalogue::category_entries(conn), errors::from_db);
    return entries;
  });
}

std::expected<std::vector<CatalogueListItem>, PosError> category_items(
    till::Till& till, const std::optional<std::string>& category_uuid) {
  // by_category is true even when no category is given: that asks for the items filed under none,
  // not for the whole catalogue as all_items does.
  return grid_items_of(till,
                       repo::catalogue::GridFilter{.by_category = true, .category_uuid = category_uuid.value_or("")});
}

std::expected<std::vector<CatalogueListItem>, PosError> all_items(till::Till& till) {
  return grid_items_of(till, repo::catalogue::GridFilter{});
}

std::expected<ItemOptions, PosError> item_options(till::Till& till, std::string_view item_uuid) {
  return on_catalogue_reader(till, [&](db::Connection& conn) -> std::expected<ItemOptions, PosError> {
    VORLEK_TRY_AS(const auto found, repo::catalogue::options_item(conn, item_uuid), errors::from_db);
    if (!found) return std::unexpected(PosError(errors::kinds::NotFound{std::string(item_uuid)}));
    const repo::catalogue::OptionsItem& item = *found;

    // Both fields must agree; a price per unit in any other unit is handled as an ordinary unit
    // price.
    const bool per_kg = item.pricing_type == "per_unit" && item.price_unit == "kg";
    const SaleUnitOption base = options_base_unit(item, per_kg);
    // The base unit goes in first and is marked default, so the list of units is never empty.
    // sold_by_weight looks at the base symbol, so an item whose own unit is "g" or "kg" counts as
    // sold by weight even when priced_per_kg is false.
    ItemOptions options{.item_uuid = std::string(item_uuid),
                        .name = item.name,
                        .allows_decimals = base.allows_decimals,
                        .sold_by_weight = base.symbol == "g" || base.symbol == "kg",
                        .priced_per_kg = per_kg,
                        .units = {base},
                        .variants = {}};

    VORLEK_TRY_AS(auto rows, repo::catalogue::item_sale_units(conn, item_uuid), errors::from_db);
    for (auto& row : rows) {
      // It would repeat the base unit.
      if (row.factor_milli == 1000 && !row.price_cents) continue;
      // A price set on the unit wins, even a price of zero, because only its absence leads to the
      // computed one. At 250 cents per base unit, a unit of factor 12000 without its own price
      // costs 250 × 12000 / 1000 = 3000 cents.
      const std::int64_t price = row.price_cents.value_or(unit_price_of_factor(item.price_cents, row.factor_milli));
      std::string name = row.unit_name;
      // A unit equal to one base unit gets this far only with its own price and keeps its plain
      // name. Others have their size added in base units, so that two packs of different sizes can
      // be told apart.
      if (row.factor_milli != 1000)
        name += " of " + pricing::decimal::quantity_short_text(pricing::Quantity{row.factor_milli}) + " " + base.symbol;
      // The last unit marked default wins; the base unit stays default when none is.
      if (row.is_default_sale)
        for (auto& unit : options.units) unit.is_default = false;
      options.units.push_back(SaleUnitOption{.item_unit_uuid = std::move(row.uuid),
                                             .name = std::move(name),
                                             .symbol = std::move(row.unit_symbol),
                                             .factor_milli = row.factor_milli,
                                             .price_cents = price,
                                             .allows_decimals = row.unit_allows_decimals,
                                             .is_default = row.is_default_sale});
    }

    VORLEK_TRY_AS(options.variants, repo::catalogue::item_variant_options(conn, item_uuid, item.price_cents),
                  errors::from_db);
    return options;
  });
}

std::expected<std::vector<ScaleBarcodeFormat>, PosError> scale_barcode_formats(till::Till& till) {
  return on_catalogue_reader(
      till, [](db::Connection& conn) -> std::expected<std::vector<ScaleBarcodeFormat>, PosError> {
        VORLEK_TRY_AS(auto formats, repo::catalogue::scale_barcode_formats(conn), errors::from_db);
        return formats;
      });
}

}  // namespace screen_ops
