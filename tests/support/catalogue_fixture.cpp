#include "tests/support/catalogue_fixture.hpp"

#include "db/catalogue_search.hpp"
#include "db/rows.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {
namespace {

void expect_stored(const std::expected<std::int64_t, db::DbError>& r) {
  if (!r) ADD_FAILURE() << r.error().message();
}

}  // namespace

void CatalogueDb::SetUp() {
  conn = open_migrated_test_db(dir / "catalogue.db");
}

void store_item(db::Connection& conn, const ItemRow& r) {
  expect_stored(conn.execute(
      "INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, price_unit, max_price_cents, "
      "min_charge_cents, category_uuid, sku, barcode, plu_code, tax_code, stock_unit_uuid, tracks_stock, is_active, "
      "is_custom, sort_order, image_url, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, "
      "package_items, updated_seq, counts_as_visit, search_text) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25, 0, '')",
      r.uuid, r.name, r.kind, r.price_cents, r.pricing_type, r.price_unit, r.max_price_cents, r.min_charge_cents,
      r.category_uuid, r.sku, r.barcode, r.plu_code, r.tax_code, r.stock_unit_uuid, r.tracks_stock, r.is_active,
      r.is_custom, r.sort_order, r.image_url, r.age_restricted, r.is_deposit, r.deposit_item_uuid,
      r.deposit_quantity, r.package_items, r.updated_seq));
}

void store_variant(db::Connection& conn, const VariantRow& r) {
  expect_stored(conn.execute(
      "INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, sku, barcode, plu_code, price_cents, "
      "tax_code, is_active, updated_seq) VALUES (?1, ?2, ?3, '{}', ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      r.uuid, r.item_uuid, r.name, r.sku, r.barcode, r.plu_code, r.price_cents, r.tax_code, r.is_active,
      r.updated_seq));
}

void store_unit(db::Connection& conn, const UnitRow& r) {
  expect_stored(conn.execute(
      "INSERT INTO units (uuid, name, symbol, allows_decimals, is_active, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      r.uuid, r.name, r.symbol, r.allows_decimals, r.is_active, r.updated_seq));
}

void store_item_unit(db::Connection& conn, const ItemUnitRow& r) {
  expect_stored(conn.execute(
      "INSERT INTO catalogue_item_units (uuid, item_uuid, variant_uuid, unit_uuid, factor_milli, price_cents, "
      "barcode, can_sell, is_default_sale, position, is_active, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      r.uuid, r.item_uuid, r.variant_uuid, r.unit_uuid, r.factor_milli, r.price_cents, r.barcode, r.can_sell,
      r.is_default_sale, r.position, r.is_active, r.updated_seq));
}

void store_category(db::Connection& conn, const CategoryRow& r) {
  expect_stored(conn.execute(
      "INSERT INTO catalogue_categories (uuid, parent_uuid, name, position, is_active, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      r.uuid, r.parent_uuid, r.name, r.position, r.is_active, r.updated_seq));
}

void store_search_row(db::Connection& conn, const SearchRow& r) {
  // As the store keeps the rows: owned by the item, at the next rowid.
  expect_stored(conn.execute("INSERT INTO catalogue_search_owners (item_uuid) VALUES (?1)", r.item_uuid));
  expect_stored(conn.execute(
      "INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name, sku, barcode, category_name) "
      "VALUES (last_insert_rowid(), ?1, ?2, ?3, ?4, ?5, ?6)",
      r.item_uuid, r.variant_uuid, r.name, r.sku, r.barcode, r.category_name));
}

void CatalogueDb::add_item(const ItemRow& r) { store_item(conn, r); }
void CatalogueDb::add_variant(const VariantRow& r) { store_variant(conn, r); }
void CatalogueDb::add_unit(const UnitRow& r) { store_unit(conn, r); }
void CatalogueDb::add_item_unit(const ItemUnitRow& r) { store_item_unit(conn, r); }
void CatalogueDb::add_category(const CategoryRow& r) { store_category(conn, r); }
void CatalogueDb::add_search_row(const SearchRow& r) { store_search_row(conn, r); }

void CatalogueDb::exec(std::string_view sql) {
  auto r = conn.execute_batch(sql);
  if (!r) ADD_FAILURE() << sql << ": " << r.error().message();
}

std::string CatalogueDb::value(std::string_view sql) {
  auto row = repo::query_one_row(conn, sql, [](const db::Statement& s) -> std::expected<std::string, db::DbError> {
    if (s.column_type(0) == SQLITE_NULL) return std::string("null");
    if (s.column_type(0) == SQLITE_INTEGER) return std::to_string(s.integer(0));
    return s.text(0);
  });
  if (!row) {
    ADD_FAILURE() << sql << ": " << row.error().message();
    return "none";
  }
  return row->value_or("none");
}

}  // namespace testing_support
