#include "db/item_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "db/catalogue_search.hpp"
#include "tests/support/catalogue_fixture.hpp"

namespace item_changes_test {

namespace {

using Json = nlohmann::json;
using OptText = std::optional<std::string>;
using namespace repo::changes;

class ItemChanges : public testing_support::CatalogueDb {
 protected:
  void item(const Json& data, std::int64_t seq = 7) {
    auto r = apply_catalogue_item(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  void variant(const Json& data, std::int64_t seq = 7) {
    auto r = apply_catalogue_variant(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Column 0 of the first row for the key, as SQLite's text; NULL (or no row) is none.
  OptText cell(std::string_view sql, std::string_view key) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt || !stmt->bind_all(key)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    return stmt->text(0);
  }

  // Index rows of the item as "variant|name", "|name" for the item's own.
  std::vector<std::string> search_rows(std::string_view item_uuid) {
    auto stmt = conn.prepare("SELECT variant_uuid, name FROM catalogue_search WHERE item_uuid = ?1 ORDER BY rowid");
    std::vector<std::string> rows;
    if (!stmt || !stmt->bind_all(item_uuid)) return rows;
    while (stmt->step().value_or(false)) rows.push_back(stmt->text(0) + "|" + stmt->text(1));
    return rows;
  }
};

// One item column after applying the item's data; the column's SQL names the item by ?1.
struct ColumnCase {
  const char* what;
  Json data;
  std::string_view sql;
  OptText stored;
};

constexpr std::string_view kKind = "SELECT kind FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kPricingType = "SELECT pricing_type FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kThreshold = "SELECT low_stock_threshold FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kDeposit = "SELECT deposit_quantity FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kSearchText = "SELECT search_text FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kGroups = "SELECT modifier_groups FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kVehicles = "SELECT vehicle_prices FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kPackages = "SELECT package_items FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kCategory = "SELECT category_uuid FROM catalogue_items WHERE uuid = ?1";
constexpr std::string_view kTax = "SELECT tax_code FROM catalogue_items WHERE uuid = ?1";

TEST_F(ItemChanges, ItemFieldsTakeTheirMappingOrDefault) {
  const ColumnCase cases[] = {
      {"package kind", {{"kind", "package"}}, kKind, "service"},
      {"service kind", {{"kind", "service"}}, kKind, "service"},
      {"product kind", {{"kind", "product"}}, kKind, "product"},
      {"no kind", Json::object(), kKind, "product"},
      {"kind compared exactly", {{"kind", "Service"}}, kKind, "product"},
      {"no pricing type", Json::object(), kPricingType, "fixed"},
      {"pricing type unchecked", {{"pricing_type", "by_the_hour"}}, kPricingType, "by_the_hour"},
      {"threshold null", {{"low_stock_threshold", nullptr}}, kThreshold, std::nullopt},
      {"no threshold", Json::object(), kThreshold, std::nullopt},
      {"threshold 5", {{"low_stock_threshold", 5}}, kThreshold, "5.000"},
      {"threshold abc", {{"low_stock_threshold", "abc"}}, kThreshold, "0.000"},
      {"threshold array", {{"low_stock_threshold", Json::array({1})}}, kThreshold, "0.000"},
      {"threshold four decimals rounded", {{"low_stock_threshold", "1.2345"}}, kThreshold, "1.235"},
      {"deposit 0", {{"deposit_quantity", 0}}, kDeposit, "1"},
      {"deposit 1", {{"deposit_quantity", 1}}, kDeposit, "1"},
      {"deposit -3", {{"deposit_quantity", -3}}, kDeposit, "1"},
      {"deposit text 4", {{"deposit_quantity", "4"}}, kDeposit, "4"},
      {"no deposit", Json::object(), kDeposit, "1"},
      {"search text", {{"name", "Milk 1L"}, {"sku", "AB-12"}}, kSearchText, "milk 1l ab-12"},
      {"search text of every code", {{"name", "Tea"}, {"sku", "T1"}, {"barcode", "500"}, {"plu_code", 42}},
       kSearchText, "tea t1 500 42"},
      {"empty code keeps its piece", {{"name", "Tea"}, {"barcode", ""}, {"plu_code", "9"}}, kSearchText, "tea  9"},
      {"no name", {{"sku", "X"}}, kSearchText, " x"},
      {"groups by sort order",
       {{"modifier_groups",
         {{{"modifier_group_uuid", "B"}, {"sort_order", 2}}, {{"sort_order", 0}},
          {{"modifier_group_uuid", "A"}, {"sort_order", 1}}, "C"}}},
       kGroups, R"(["A","B"])"},
      {"equal sort orders keep their order",
       {{"modifier_groups", {{{"modifier_group_uuid", "B"}}, {{"modifier_group_uuid", "A"}}}}}, kGroups,
       R"(["B","A"])"},
      {"groups not an array", {{"modifier_groups", {{"modifier_group_uuid", "A"}}}}, kGroups, "[]"},
      {"vehicle prices", {{"vehicle_prices", {{"saloon", "1500"}, {"truck", "abc"}}}}, kVehicles,
       R"({"saloon":1500})"},
      {"vehicle prices sorted", {{"vehicle_prices", {{"van", 900}, {"bus", 2000.5}}}}, kVehicles,
       R"({"bus":2001,"van":900})"},
      {"vehicle prices not an object", {{"vehicle_prices", Json::array({1500})}}, kVehicles, "{}"},
      {"package items",
       {{"package_items", {{{"name", "Wax"}, {"quantity", 2}}, {{"name", "  "}}, "Rinse"}}},
       kPackages, R"([{"service_id":null,"service_uuid":null,"name":"Wax","quantity":2,"vehicle_types":[]}])"},
      {"package items not an array", {{"package_items", {{"name", "Wax"}}}}, kPackages, "[]"},
      {"category key", {{"category_uuid", "c1"}, {"catalogue_category_uuid", "c2"}}, kCategory, "c1"},
      {"category fallback key", {{"catalogue_category_uuid", "c2"}}, kCategory, "c2"},
      {"tax type before tax code", {{"tax_type", "B"}, {"tax_code", "A"}}, kTax, "B"},
      {"tax code", {{"tax_code", "A"}}, kTax, "A"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "i1";
    item(data);
    EXPECT_EQ(cell(c.sql, "i1"), c.stored) << c.what;
  }
}

TEST_F(ItemChanges, UpsertReplacesTheWholeRowWhateverItsSequence) {
  item({{"uuid", "i1"}, {"name", "Tea"}, {"sku", "T1"}, {"price_cents", 500}, {"tracks_stock", true},
        {"kitchen_station_uuid", "k1"}, {"kitchen_station_name", "Bar"}, {"modifier_groups",
        {{{"modifier_group_uuid", "A"}}}}},
       20);
  item({{"uuid", "i1"}, {"name", "Green tea"}}, 5);
  auto row = cell(
      "SELECT name || '|' || COALESCE(sku, '-') || '|' || price_cents || '|' || tracks_stock || '|' || updated_seq "
      "|| '|' || COALESCE(kitchen_station_uuid, '-') || '|' || COALESCE(kitchen_station_name, '-') || '|' || "
      "modifier_groups FROM catalogue_items WHERE uuid = ?1",
      "i1");
  EXPECT_EQ(row, "Green tea|-|0|0|5|-|-|[]");
}

TEST_F(ItemChanges, ItemWithoutDataGetsTheEmptyUuidAndEveryDefault) {
  item(Json::object(), 3);
  auto row = cell(
      "SELECT kind || '|' || name || '|' || price_cents || '|' || pricing_type || '|' || tracks_stock || '|' || "
      "earns_points || '|' || counts_as_visit || '|' || is_active || '|' || is_custom || '|' || sort_order || '|' || "
      "age_restricted || '|' || is_deposit || '|' || deposit_quantity || '|' || package_items || '|' || "
      "vehicle_prices || '|' || modifier_groups || '|' || search_text || '|' || updated_seq || '|' || "
      "COALESCE(description, sku, barcode, plu_code, price_unit, max_price_cents, min_charge_cents, stock_unit_uuid, "
      "low_stock_threshold, tax_code, image_url, deposit_item_uuid, category_uuid, '-') "
      "FROM catalogue_items WHERE uuid = ?1",
      "");
  EXPECT_EQ(row, "product||0|fixed|0|1|1|1|0|0|0|0|1|[]|{}|[]||3|-");
}

TEST_F(ItemChanges, ItemSearchRowsFollowTheItemAndItsCategory) {
  add_category({.uuid = "dairy", .name = "Dairy"});
  item({{"uuid", "milk"}, {"name", "Milk 1L"}, {"category_uuid", "dairy"}});
  auto found = repo::catalogue::search(conn, "dairy", 10);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].item_uuid, "milk");

  item({{"uuid", "milk"}, {"name", "Milk 1L"}, {"is_active", false}});
  EXPECT_TRUE(search_rows("milk").empty());
}

TEST_F(ItemChanges, VariantAttributesAreStoredAsJsonText) {
  struct Case {
    const char* what;
    Json data;
    std::string attributes;
  };
  const Case cases[] = {
      {"missing", Json::object(), "{}"},
      {"null", {{"attributes", nullptr}}, "{}"},
      {"object", {{"attributes", {{"size", "L"}, {"colour", "red"}}}}, R"({"colour":"red","size":"L"})"},
      {"text", {{"attributes", "red"}}, R"("red")"},
      {"array", {{"attributes", {1, 2}}}, "[1,2]"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "v1";
    data["catalogue_item_uuid"] = "shirt";
    variant(data);
    EXPECT_EQ(cell("SELECT attributes FROM catalogue_variants WHERE uuid = ?1", "v1"), c.attributes) << c.what;
  }
}

TEST_F(ItemChanges, VariantUpsertRewritesItsItemsSearchRows) {
  item({{"uuid", "shirt"}, {"name", "Shirt"}});
  variant({{"uuid", "large"}, {"catalogue_item_uuid", "shirt"}, {"name", "Large"}, {"price_cents", "1500"},
           {"tax_type", "B"}},
          9);
  EXPECT_EQ(search_rows("shirt"), (std::vector<std::string>{"|Shirt", "large|Shirt Large"}));
  EXPECT_EQ(cell("SELECT item_uuid || '|' || name || '|' || price_cents || '|' || tax_code || '|' || is_active || "
                 "'|' || updated_seq FROM catalogue_variants WHERE uuid = ?1",
                 "large"),
            "shirt|Large|1500|B|1|9");

  variant({{"uuid", "large"}, {"catalogue_item_uuid", "shirt"}, {"name", "Large"}, {"is_active", false}});
  EXPECT_EQ(search_rows("shirt"), (std::vector<std::string>{"|Shirt"}));
  EXPECT_EQ(cell("SELECT price_cents FROM catalogue_variants WHERE uuid = ?1", "large"), std::nullopt);
}

TEST_F(ItemChanges, VariantWithoutItemIsStoredUnderTheEmptyItemAndTouchesNoSearchRows) {
  item({{"uuid", "shirt"}, {"name", "Shirt"}});
  add_search_row({.item_uuid = "other", .name = "Stale"});
  variant({{"uuid", "v1"}, {"name", "Loose"}});
  EXPECT_EQ(cell("SELECT item_uuid FROM catalogue_variants WHERE uuid = ?1", "v1"), "");
  EXPECT_EQ(search_rows("shirt"), (std::vector<std::string>{"|Shirt"}));
  EXPECT_EQ(search_rows("other"), (std::vector<std::string>{"|Stale"}));
}

TEST_F(ItemChanges, DeletingAnItemKeepsItsVariantsButDropsEverySearchRow) {
  item({{"uuid", "shirt"}, {"name", "Shirt"}});
  variant({{"uuid", "large"}, {"catalogue_item_uuid", "shirt"}, {"name", "Large"}});
  ASSERT_EQ(search_rows("shirt").size(), 2u);

  ASSERT_TRUE(delete_catalogue_item(conn, "shirt", 30).has_value());
  EXPECT_TRUE(search_rows("shirt").empty());
  EXPECT_EQ(cell("SELECT is_active || '|' || updated_seq FROM catalogue_items WHERE uuid = ?1", "shirt"), "0|30");
  EXPECT_EQ(cell("SELECT is_active || '|' || updated_seq FROM catalogue_variants WHERE uuid = ?1", "large"), "1|7");
}

TEST_F(ItemChanges, DeletingAVariantDropsOnlyItsSearchRow) {
  item({{"uuid", "shirt"}, {"name", "Shirt"}});
  variant({{"uuid", "large"}, {"catalogue_item_uuid", "shirt"}, {"name", "Large"}});
  variant({{"uuid", "small"}, {"catalogue_item_uuid", "shirt"}, {"name", "Small"}});

  ASSERT_TRUE(delete_catalogue_variant(conn, "large", 31).has_value());
  EXPECT_EQ(search_rows("shirt"), (std::vector<std::string>{"|Shirt", "small|Shirt Small"}));
  EXPECT_EQ(cell("SELECT is_active || '|' || updated_seq FROM catalogue_variants WHERE uuid = ?1", "large"), "0|31");

  EXPECT_TRUE(delete_catalogue_variant(conn, "never-sent", 32).has_value());
  EXPECT_EQ(search_rows("shirt").size(), 2u);
}

TEST_F(ItemChanges, ValueThatCannotBeWrittenAsJsonFailsBeforeAnyWrite) {
  Json bad_vehicles = {{"uuid", "i1"}, {"name", "Wash"}};
  bad_vehicles["vehicle_prices"]["\xFF"] = 100;
  auto r = apply_catalogue_item(conn, bad_vehicles, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Json>()) << r.error().message();
  EXPECT_EQ(cell("SELECT name FROM catalogue_items WHERE uuid = ?1", "i1"), std::nullopt);

  auto v = apply_catalogue_variant(conn, {{"uuid", "v1"}, {"attributes", {{"size", "\xC3"}}}}, 1);
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().is<db::dberr::Json>()) << v.error().message();
  EXPECT_EQ(cell("SELECT name FROM catalogue_variants WHERE uuid = ?1", "v1"), std::nullopt);
}

TEST_F(ItemChanges, FailingSearchRowsEndTheChangeWithTheStoreError) {
  exec("DROP TABLE catalogue_search");
  auto r = apply_catalogue_item(conn, {{"uuid", "i1"}}, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Sqlite>()) << r.error().message();
}

}  // namespace

}  // namespace item_changes_test
