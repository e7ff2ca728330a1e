#pragma once
// A migrated test database with helpers that store catalogue rows with plain SQL, each row with
// defaults for every column a test does not care about.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct ItemRow {
  std::string uuid;
  std::string name = "Item";
  std::string kind = "product";
  std::int64_t price_cents = 0;
  std::string pricing_type = "fixed";
  OptText price_unit{};
  OptInt max_price_cents{};
  OptInt min_charge_cents{};
  OptText category_uuid{};
  OptText sku{};
  OptText barcode{};
  OptText plu_code{};
  OptText tax_code{};
  OptText stock_unit_uuid{};
  bool tracks_stock = false;
  bool is_active = true;
  bool is_custom = false;
  std::int64_t sort_order = 0;
  OptText image_url{};
  bool age_restricted = false;
  bool is_deposit = false;
  OptText deposit_item_uuid{};
  std::int64_t deposit_quantity = 1;
  std::string package_items = "[]";
  std::int64_t updated_seq = 1;
};

struct VariantRow {
  std::string uuid;
  std::string item_uuid;
  std::string name = "Variant";
  OptText sku{};
  OptText barcode{};
  OptText plu_code{};
  OptInt price_cents{};
  OptText tax_code{};
  bool is_active = true;
  std::int64_t updated_seq = 1;
};

struct UnitRow {
  std::string uuid;
  std::string name = "Piece";
  std::string symbol = "pc";
  bool allows_decimals = false;
  bool is_active = true;
  std::int64_t updated_seq = 1;
};

struct ItemUnitRow {
  std::string uuid;
  std::string item_uuid;
  std::string unit_uuid;
  OptText variant_uuid{};
  std::int64_t factor_milli = 1000;
  OptInt price_cents{};
  OptText barcode{};
  bool can_sell = true;
  bool is_default_sale = false;
  std::int64_t position = 0;
  bool is_active = true;
  std::int64_t updated_seq = 1;
};

struct CategoryRow {
  std::string uuid;
  std::string name = "Category";
  OptText parent_uuid{};
  std::int64_t position = 0;
  bool is_active = true;
  std::int64_t updated_seq = 1;
};

// A catalogue_search row as the index holds it; variant_uuid "" is the item's own row.
struct SearchRow {
  std::string item_uuid;
  std::string variant_uuid{};
  std::string name{};
  OptText sku{};
  OptText barcode{};
  OptText category_name{};
};

// The same rows stored on any migrated connection (a till's own database); each fails the test when refused.
void store_item(db::Connection& conn, const ItemRow& row);
void store_variant(db::Connection& conn, const VariantRow& row);
void store_unit(db::Connection& conn, const UnitRow& row);
void store_item_unit(db::Connection& conn, const ItemUnitRow& row);
void store_category(db::Connection& conn, const CategoryRow& row);
void store_search_row(db::Connection& conn, const SearchRow& row);

class CatalogueDb : public ::testing::Test {
 protected:
  void SetUp() override;

  // Each fails the test when the row is refused.
  void add_item(const ItemRow& row);
  void add_variant(const VariantRow& row);
  void add_unit(const UnitRow& row);
  void add_item_unit(const ItemUnitRow& row);
  void add_category(const CategoryRow& row);
  void add_search_row(const SearchRow& row);
  // Runs fixed SQL (an UPDATE or DELETE a test needs); fails the test on error.
  void exec(std::string_view sql);
  // The first column of the first row as text (NULL as "null", an integer in decimal), "none" without a
  // row; fails the test when the query does.
  std::string value(std::string_view sql);

  TempDir dir;
  db::Connection conn;
};

}  // namespace testing_support
