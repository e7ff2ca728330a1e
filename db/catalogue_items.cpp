/*
 * Reads catalogue items together with their variants, sale units and stock unit, either singly or
 * in batches, and finds the highest change number in the catalogue. Both ways of loading build
 * their records with the same row helpers, so an item comes out alike from either. Values are
 * unpacked by position, which ties the column order of each SELECT to the tuple types. The batch
 * path reads the items first, then attaches their variants and sale units, then fills in the stock
 * units. The first database error ends a load, and no partial result is returned.
 */
#include "db/catalogue_items.hpp"

#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/catalogue_facts.hpp"
#include "db/rows.hpp"
#include "db/sql_places.hpp"

namespace repo::catalogue {
namespace {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// A NULL code gives no tax type; for other text the result of from_code is passed on as it is.
std::optional<pricing::tax::TaxType> tax_type(const OptText& code) {
  if (!code) return std::nullopt;
  return pricing::tax::TaxType::from_code(*code);
}

// A variant's and a sale unit's columns, as their readers take them.
using VariantRow = std::tuple<std::string, std::string, OptInt, OptText, std::int64_t>;
using SaleUnitRow =
    std::tuple<std::string, OptText, std::int64_t, OptInt, std::int64_t, std::string, std::string, std::string,
               std::int64_t>;

// Moves the strings out of the row, so the row must not be read afterwards. A NULL price stays
// empty and does not become 0, which keeps "no price of its own" apart from "free".
CatalogueVariant variant_from(VariantRow& row) {
  auto& [uuid, name, price, code, active] = row;
  return CatalogueVariant{std::move(uuid), std::move(name), price, tax_type(code), active != 0};
}

// The first five values belong to the sale unit and the last four to the unit it is measured in.
// Both queries that feed this must select them in that order. As with variants, a NULL price stays
// empty and the row's strings are used up.
ItemUnit sale_unit_from(SaleUnitRow& row) {
  auto& [uuid, variant, factor, price, can_sell, unit_uuid, name, symbol, decimals] = row;
  return ItemUnit{std::move(uuid), std::move(variant), factor, price, can_sell != 0,
                  Unit{std::move(unit_uuid), std::move(name), std::move(symbol), decimals != 0}};
}

// This list, ItemRow, the types in read_item_row and the names unpacked in item_from share one
// order of 19 columns. A new column has to go into all four at the same place: neighbours of the
// same type, such as is_active, is_custom and tracks_stock, would otherwise swap without a compile
// error.
constexpr std::string_view kItemColumns =
    "uuid, kind, name, price_cents, pricing_type, price_unit, max_price_cents, min_charge_cents, tax_code, "
    "is_active, is_custom, tracks_stock, sku, stock_unit_uuid, age_restricted, is_deposit, deposit_item_uuid, "
    "deposit_quantity, package_items";
using ItemRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::string, OptText, OptInt, OptInt,
                           OptText, std::int64_t, std::int64_t, std::int64_t, OptText, OptText, std::int64_t,
                           std::int64_t, OptText, std::int64_t, std::string>;

std::expected<ItemRow, db::DbError> read_item_row(const db::Statement& s) {
  return db::read_row<std::string, std::string, std::string, std::int64_t, std::string, OptText, OptInt, OptInt,
                      OptText, std::int64_t, std::int64_t, std::int64_t, OptText, OptText, std::int64_t,
                      std::int64_t, OptText, std::int64_t, std::string>(s);
}

// The item without its variants and sale units; the stock unit's uuid stays in `stock_unit_uuid`.
CatalogueItem item_from(ItemRow& row, OptText& stock_unit_uuid) {
  // These names are references into the caller's row, so the moves below empty it.
  auto& [uuid, kind, name, price, pricing_type, price_unit, max_price, min_charge, tax_code, active, custom, tracks,
         sku, stock_unit, age_restricted, is_deposit, deposit_item, deposit_quantity, package_items] = row;
  CatalogueItem item;
  item.uuid = std::move(uuid);
  // A kind that does not parse becomes Product, so the item still loads.
  item.kind = pricing::catalogue::ItemKind::parse(kind).value_or(pricing::catalogue::ItemKind::Product);
  item.name = std::move(name);
  item.price_cents = price;
  item.pricing_type = pricing::catalogue::PricingType::parse(pricing_type);
  if (price_unit) item.price_unit = pricing::catalogue::PriceUnit::parse(*price_unit);
  item.max_price_cents = max_price;
  item.min_charge_cents = min_charge;
  item.tax_type = tax_type(tax_code);
  item.is_active = active != 0;
  item.is_custom = custom != 0;
  item.tracks_stock = tracks != 0;
  item.sku = std::move(sku);
  item.age_restricted = age_restricted != 0;
  item.is_deposit = is_deposit != 0;
  item.deposit_item_uuid = std::move(deposit_item);
  // Anything below 2 becomes 1, so 0 and negative numbers cannot reach later arithmetic: 0 gives
  // 1, 6 stays 6.
  item.deposit_quantity = deposit_quantity < 2 ? 1 : deposit_quantity;
  item.package_items = parse_package_items(package_items);
  // Handed out separately because the item carries the loaded Unit, not its uuid, and reading that
  // takes another query.
  stock_unit_uuid = std::move(stock_unit);
  return item;
}

std::expected<std::vector<CatalogueVariant>, db::DbError> load_variants(db::Connection& conn,
                                                                        std::string_view item_uuid) {
  // load_items orders by rowid too, so an item's variants have the same order by either path.
  // Inactive variants are included and carry their flag.
  auto stmt = conn.prepare(
      "SELECT uuid, name, price_cents, tax_code, is_active FROM catalogue_variants WHERE item_uuid = ?1 "
      "ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::string, OptInt, OptText, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<CatalogueVariant> variants;
  variants.reserve(rows->size());
  for (auto& row : *rows) variants.push_back(variant_from(row));
  return variants;
}

std::expected<std::vector<ItemUnit>, db::DbError> load_sale_units(db::Connection& conn, std::string_view item_uuid) {
  // The inner join leaves out a sale unit whose unit row is missing, and inactive ones are
  // filtered out. Rows with can_sell = 0 do come back, with the flag unset. The rowid settles
  // equal positions, so the order is repeatable.
  auto stmt = conn.prepare(
      "SELECT iu.uuid, iu.variant_uuid, iu.factor_milli, iu.price_cents, iu.can_sell, "
      "u.uuid, u.name, u.symbol, u.allows_decimals "
      "FROM catalogue_item_units iu JOIN units u ON u.uuid = iu.unit_uuid "
      "WHERE iu.item_uuid = ?1 AND iu.is_active = 1 ORDER BY iu.position, iu.rowid");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, OptText, std::int64_t, OptInt, std::int64_t, std::string, std::string,
                               std::string, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ItemUnit> units;
  units.reserve(rows->size());
  for (auto& row : *rows) units.push_back(sale_unit_from(row));
  return units;
}

// Items are read this many at a time, by one statement whose unused places hold NULL (which matches no
// uuid), so that carts of any size share the few statements the cache keeps.
constexpr std::size_t kItemsPerQuery = 16;

// "(?1, ?2, ... ?16)"
const std::string& uuid_places() {
  // Built once, on first use. The SQL of load_items and the loop in bind_uuids both depend on
  // kItemsPerQuery, so the number of places and of bound values change together.
  static const std::string places = db::numbered_places(kItemsPerQuery);
  return places;
}

// Binds up to kItemsPerQuery uuids from `at` to ?1..?16, NULL after the last.
std::expected<void, db::DbError> bind_uuids(db::Statement& stmt, std::span<const std::string> uuids,
                                            std::size_t at) {
  // Every place is bound on every call, so no uuid from an earlier batch can linger in a reused
  // statement. With 20 uuids and at = 16, ?1 to ?4 get uuids[16] to uuids[19] and ?5 to ?16 get
  // NULL.
  for (std::size_t i = 0; i < kItemsPerQuery; ++i) {
    const int place = static_cast<int>(i + 1);
    auto bound = at + i < uuids.size() ? stmt.bind(place, uuids[at + i]) : stmt.bind(place, nullptr);
    if (!bound) return bound;
  }
  return {};
}

}  // namespace

std::expected<std::optional<CatalogueItem>, db::DbError> load_item(db::Connection& conn, std::string_view item_uuid) {
  static const std::string sql = "SELECT " + std::string(kItemColumns) + " FROM catalogue_items WHERE uuid = ?1";
  auto row = repo::query_one_row(conn, sql, read_item_row, item_uuid);
  if (!row) return std::unexpected(row.error());
  // An absent item is a normal result, not an error, and ends here before the other queries run.
  if (!*row) return std::optional<CatalogueItem>{};
  OptText stock_unit_uuid;
  CatalogueItem item = item_from(**row, stock_unit_uuid);

  auto variants = load_variants(conn, item_uuid);
  if (!variants) return std::unexpected(variants.error());
  auto units = load_sale_units(conn, item_uuid);
  if (!units) return std::unexpected(units.error());
  // No check for a missing uuid is needed: load_unit then returns none without a query. A uuid
  // that no unit has also leaves the item without a stock unit.
  auto stock_unit = load_unit(conn, stock_unit_uuid);
  if (!stock_unit) return std::unexpected(stock_unit.error());

  item.stock_unit = std::move(*stock_unit);
  item.variants = std::move(*variants);
  item.units = std::move(*units);
  return item;
}

std::expected<std::vector<CatalogueItem>, db::DbError> load_items(db::Connection& conn,
                                                                  std::span<const std::string> item_uuids) {
  static const std::string items_sql =
      "SELECT " + std::string(kItemColumns) + " FROM catalogue_items WHERE uuid IN " + uuid_places();
  // item_uuid comes first here and in units_sql because one result mixes rows of several items,
  // and each row has to find its own.
  static const std::string variants_sql =
      "SELECT item_uuid, uuid, name, price_cents, tax_code, is_active FROM catalogue_variants WHERE item_uuid IN " +
      uuid_places() + " ORDER BY rowid";
  static const std::string units_sql =
      "SELECT iu.item_uuid, iu.uuid, iu.variant_uuid, iu.factor_milli, iu.price_cents, iu.can_sell, "
      "u.uuid, u.name, u.symbol, u.allows_decimals "
      "FROM catalogue_item_units iu JOIN units u ON u.uuid = iu.unit_uuid "
      "WHERE iu.item_uuid IN " + uuid_places() + " AND iu.is_active = 1 ORDER BY iu.position, iu.rowid";

  std::vector<std::string> wanted;
  {
    // Drops repeats and keeps the order of first appearance. IN would return a row once within a
    // batch, but a uuid repeated in two batches would be loaded twice. The views point into
    // item_uuids, which outlives the set.
    std::unordered_set<std::string_view> seen;
    for (const std::string& uuid : item_uuids)
      if (seen.insert(uuid).second) wanted.push_back(uuid);
  }

  std::vector<CatalogueItem> items;
  std::vector<OptText> stock_unit_uuids;  // beside items
  // For 40 wanted uuids this runs with at = 0, 16 and 32, the last round binding 8. With no uuids
  // it does not run, and the result is empty.
  for (std::size_t at = 0; at < wanted.size(); at += kItemsPerQuery) {
    auto stmt = conn.prepare(items_sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = bind_uuids(*stmt, wanted, at); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto row = read_item_row(*stmt);
      if (!row) return std::unexpected(row.error());
      // Grows in step with items, so index i means the same item in both; the stock unit pass at
      // the end relies on this.
      OptText& stock_unit_uuid = stock_unit_uuids.emplace_back();
      items.push_back(item_from(*row, stock_unit_uuid));
    }
  }

  // Variants and sale units go to their item in the order their query gives, as each item's own would.
  std::vector<std::string> held;
  // Lists only the items that were found, so uuids without an item are not asked for again below.
  held.reserve(items.size());
  std::unordered_map<std::string_view, CatalogueItem*> by_uuid;
  // Must wait until items is complete: the map holds pointers to its elements and views of their
  // uuids, and a later push_back could move them. Nothing below adds, removes or reorders items.
  for (CatalogueItem& item : items) {
    held.push_back(item.uuid);
    by_uuid.emplace(item.uuid, &item);
  }
  for (std::size_t at = 0; at < held.size(); at += kItemsPerQuery) {
    auto variants = conn.prepare(variants_sql);
    if (!variants) return std::unexpected(variants.error());
    if (auto b = bind_uuids(*variants, held, at); !b) return std::unexpected(b.error());
    auto variant_rows =
        db::collect_rows<std::string, std::string, std::string, OptInt, OptText, std::int64_t>(*variants);
    if (!variant_rows) return std::unexpected(variant_rows.error());
    // Each held uuid is in exactly one batch, so all variants of an item arrive in one result and
    // keep their rowid order, even with other items' rows in between.
    for (auto& [item_uuid, uuid, name, price, code, active] : *variant_rows) {
      VariantRow variant{std::move(uuid), std::move(name), price, std::move(code), active};
      // at() relies on the query returning only item uuids bound for this batch, each of them a
      // key of the map; it throws on an unknown one.
      by_uuid.at(item_uuid)->variants.push_back(variant_from(variant));
    }

    auto units = conn.prepare(units_sql);
    if (!units) return std::unexpected(units.error());
    if (auto b = bind_uuids(*units, held, at); !b) return std::unexpected(b.error());
    auto unit_rows = db::collect_rows<std::string, std::string, OptText, std::int64_t, OptInt, std::int64_t,
                                      std::string, std::string, std::string, std::int64_t>(*units);
    if (!unit_rows) return std::unexpected(unit_rows.error());
    for (auto& [item_uuid, uuid, variant, factor, price, can_sell, unit_uuid, name, symbol, decimals] : *unit_rows) {
      // Leaves off the leading item_uuid, so that the rest has the layout sale_unit_from takes.
      SaleUnitRow unit{std::move(uuid),      std::move(variant), factor,           price,   can_sell,
                       std::move(unit_uuid), std::move(name),    std::move(symbol), decimals};
      by_uuid.at(item_uuid)->units.push_back(sale_unit_from(unit));
    }
  }

  // Most items share a handful of stock units: each is read once.
  std::unordered_map<std::string, std::optional<Unit>> stock_units;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OptText& unit_uuid = stock_unit_uuids[i];
    if (!unit_uuid) continue;
    auto known = stock_units.find(*unit_uuid);
    if (known == stock_units.end()) {
      auto unit = load_unit(conn, unit_uuid);
      if (!unit) return std::unexpected(unit.error());
      // A uuid that no unit has is remembered as none, so it is not looked up again for the next
      // item either.
      known = stock_units.emplace(*unit_uuid, std::move(*unit)).first;
    }
    // Copied, not moved, because later items may share the same unit.
    items[i].stock_unit = known->second;
  }
  return items;
}

std::expected<std::optional<Unit>, db::DbError> load_unit(db::Connection& conn,
                                                          const std::optional<std::string>& unit_uuid) {
  if (!unit_uuid) return std::optional<Unit>{};
  // The result goes back as it is: none when no unit has the uuid, an error when the query or the
  // reading of a column fails.
  return repo::query_one_row(
      conn, "SELECT uuid, name, symbol, allows_decimals FROM units WHERE uuid = ?1",
      [](const db::Statement& s) -> std::expected<Unit, db::DbError> {
        auto row = db::read_row<std::string, std::string, std::string, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        auto& [uuid, name, symbol, decimals] = *row;
        return Unit{std::move(uuid), std::move(name), std::move(symbol), decimals != 0};
      },
      *unit_uuid);
}

std::expected<std::int64_t, db::DbError> catalogue_seq(db::Connection& conn) {
  // Each inner SELECT gives one row, NULL for an empty table. The outer max skips NULLs, and
  // COALESCE turns "all NULL" into 0. Maxima of 12, NULL, 40 and 7 give 40.
  auto seq = repo::query_one_row(
      conn,
      "SELECT COALESCE(max(seq), 0) FROM ("
      "SELECT max(updated_seq) AS seq FROM catalogue_items "
      "UNION ALL SELECT max(updated_seq) FROM catalogue_variants "
      "UNION ALL SELECT max(updated_seq) FROM offers "
      "UNION ALL SELECT max(updated_seq) FROM catalogue_item_units)",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!seq) return std::unexpected(seq.error());
  // An aggregate without GROUP BY yields a row even over empty tables, so the 0 here is only a
  // formal fallback.
  return seq->value_or(0);
}

}  // namespace repo::catalogue
