#include "db/catalogue_items.hpp"

#include <tuple>
#include <utility>

#include "db/catalogue_facts.hpp"
#include "db/rows.hpp"

namespace repo::catalogue {
namespace {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

std::optional<pricing::tax::TaxType> tax_type(const OptText& code) {
  if (!code) return std::nullopt;
  return pricing::tax::TaxType::from_code(*code);
}

std::expected<std::vector<CatalogueVariant>, db::DbError> load_variants(db::Connection& conn,
                                                                        std::string_view item_uuid) {
  auto stmt = conn.prepare(
      "SELECT uuid, name, price_cents, tax_code, is_active FROM catalogue_variants WHERE item_uuid = ?1 "
      "ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::string, OptInt, OptText, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<CatalogueVariant> variants;
  variants.reserve(rows->size());
  for (auto& [uuid, name, price, code, active] : *rows)
    variants.push_back(CatalogueVariant{std::move(uuid), std::move(name), price, tax_type(code), active != 0});
  return variants;
}

std::expected<std::vector<ItemUnit>, db::DbError> load_sale_units(db::Connection& conn, std::string_view item_uuid) {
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
  for (auto& [uuid, variant, factor, price, can_sell, unit_uuid, name, symbol, decimals] : *rows) {
    units.push_back(ItemUnit{std::move(uuid), std::move(variant), factor, price, can_sell != 0,
                             Unit{std::move(unit_uuid), std::move(name), std::move(symbol), decimals != 0}});
  }
  return units;
}

}  // namespace

std::expected<std::optional<CatalogueItem>, db::DbError> load_item(db::Connection& conn, std::string_view item_uuid) {
  auto row = repo::query_one_row(
      conn,
      "SELECT uuid, kind, name, price_cents, pricing_type, price_unit, max_price_cents, min_charge_cents, tax_code, "
      "is_active, is_custom, tracks_stock, sku, stock_unit_uuid, age_restricted, is_deposit, deposit_item_uuid, "
      "deposit_quantity, package_items FROM catalogue_items WHERE uuid = ?1",
      [](const db::Statement& s) {
        return db::read_row<std::string, std::string, std::string, std::int64_t, std::string, OptText, OptInt, OptInt,
                            OptText, std::int64_t, std::int64_t, std::int64_t, OptText, OptText, std::int64_t,
                            std::int64_t, OptText, std::int64_t, std::string>(s);
      },
      item_uuid);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<CatalogueItem>{};
  auto& [uuid, kind, name, price, pricing_type, price_unit, max_price, min_charge, tax_code, active, custom, tracks,
         sku, stock_unit_uuid, age_restricted, is_deposit, deposit_item, deposit_quantity, package_items] = **row;

  auto variants = load_variants(conn, item_uuid);
  if (!variants) return std::unexpected(variants.error());
  auto units = load_sale_units(conn, item_uuid);
  if (!units) return std::unexpected(units.error());
  auto stock_unit = load_unit(conn, stock_unit_uuid);
  if (!stock_unit) return std::unexpected(stock_unit.error());

  CatalogueItem item;
  item.uuid = std::move(uuid);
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
  item.stock_unit = std::move(*stock_unit);
  item.age_restricted = age_restricted != 0;
  item.is_deposit = is_deposit != 0;
  item.deposit_item_uuid = std::move(deposit_item);
  item.deposit_quantity = deposit_quantity < 2 ? 1 : deposit_quantity;
  item.package_items = parse_package_items(package_items);
  item.variants = std::move(*variants);
  item.units = std::move(*units);
  return item;
}

std::expected<std::optional<Unit>, db::DbError> load_unit(db::Connection& conn,
                                                          const std::optional<std::string>& unit_uuid) {
  if (!unit_uuid) return std::optional<Unit>{};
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
  auto seq = repo::query_one_row(
      conn,
      "SELECT COALESCE(max(seq), 0) FROM ("
      "SELECT max(updated_seq) AS seq FROM catalogue_items "
      "UNION ALL SELECT max(updated_seq) FROM catalogue_variants "
      "UNION ALL SELECT max(updated_seq) FROM offers "
      "UNION ALL SELECT max(updated_seq) FROM catalogue_item_units)",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!seq) return std::unexpected(seq.error());
  return seq->value_or(0);
}

}  // namespace repo::catalogue
