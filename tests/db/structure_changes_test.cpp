/*
 * Checks the functions that turn JSON changes into rows for categories, sale units, units, scale
 * barcode formats and quick keys. Most tests run a table of JSON inputs through one apply function
 * and compare the stored row, joined into one text by SQL. They fix which key wins when several
 * name the same value, what is stored when none gives a usable one, and that an upsert replaces
 * the earlier row. Others follow the effects on related rows: a category rewrites the search rows
 * of its items, and deleting a layout deletes its quick keys.
 */
#include "db/structure_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/catalogue_search.hpp"
#include "db/change_records.hpp"
#include "tests/support/catalogue_fixture.hpp"

namespace structure_changes_test {

namespace {

using Json = nlohmann::json;
using OptText = std::optional<std::string>;
using namespace repo::changes;

class StructureChanges : public testing_support::CatalogueDb {
 protected:
  // Fails the test when the change is refused.
  template <class Apply>
  void apply(Apply&& operation, const Json& data, std::int64_t seq = 7) {
    // The apply functions share the arguments connection, data and sequence, so one helper serves
    // them all. The default sequence of 7 is why most expected rows below end in 7.
    auto r = operation(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Column 0 of the first row for the key, as SQLite's text; NULL (or no row) is none.
  OptText cell(std::string_view sql, std::string_view key) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    // A statement that cannot be prepared has already failed the test above; a failed bind or step
    // just reads as none, which then fails the caller's comparison unless it expects none.
    if (!stmt || !stmt->bind_all(key)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    return stmt->text(0);
  }

  std::vector<std::string> found_items(std::string_view text) {
    auto hits = repo::catalogue::search(conn, text, 20);
    EXPECT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::string> uuids;
    for (const auto& hit : hits.value_or(std::vector<SearchHit>{})) uuids.push_back(hit.item_uuid);
    // Sorted so that the tests depend on which items are found and not on how the search ranks
    // them.
    std::sort(uuids.begin(), uuids.end());
    return uuids;
  }
};

// In SQL, joining NULL to a text gives NULL, so the columns that may be NULL are replaced by a
// dash; otherwise one of them would make the whole row read as none. An empty text shows as
// nothing between two bars.
constexpr std::string_view kCategoryRow =
    "SELECT name || '|' || COALESCE(parent_uuid, '-') || '|' || position || '|' || COALESCE(colour, '-') || '|' || "
    "is_active || '|' || updated_seq || '|' || COALESCE(kitchen_station_uuid, '-') || '|' || "
    "COALESCE(kitchen_station_name, '-') FROM catalogue_categories WHERE uuid = ?1";

TEST_F(StructureChanges, CategoryPositionFallsBackToSortOrderThenZero) {
  struct Case {
    Json data;
    std::string row;
  };
  // A value that is no number is passed over, not stored as zero: position x gives way to
  // sort_order, whose text 4 is read as the number 4.
  const Case cases[] = {
      {{{"sort_order", 4}}, "Fruit|-|4|-|1|7|-|-"},
      {Json::object(), "Fruit|-|0|-|1|7|-|-"},
      {{{"position", 2}, {"sort_order", 4}}, "Fruit|-|2|-|1|7|-|-"},
      {{{"position", "x"}, {"sort_order", "4"}}, "Fruit|-|4|-|1|7|-|-"},
      {{{"parent_uuid", "food"}, {"colour", "#0f0"}, {"is_active", false}}, "Fruit|food|0|#0f0|0|7|-|-"},
  };
  // The cases share one row, so an upsert also has to replace what the previous case left:
  // position 2 from the third case becomes 4 in the fourth.
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "fruit";
    data["name"] = "Fruit";
    apply(apply_category, data);
    EXPECT_EQ(cell(kCategoryRow, "fruit"), c.row) << c.data.dump();
  }
}

TEST_F(StructureChanges, CategoryWithoutKitchenStationClearsTheStoredOne) {
  apply(apply_category,
        {{"uuid", "mains"}, {"name", "Mains"}, {"kitchen_station_uuid", "k1"}, {"kitchen_station_name", "Grill"}});
  EXPECT_EQ(cell(kCategoryRow, "mains"), "Mains|-|0|-|1|7|k1|Grill");
  // A change carries the whole row, so a key that is left out clears the stored value and does not
  // keep it.
  apply(apply_category, {{"uuid", "mains"}, {"name", "Mains"}}, 8);
  EXPECT_EQ(cell(kCategoryRow, "mains"), "Mains|-|0|-|1|8|-|-");
}

TEST_F(StructureChanges, RenamedCategoryRewritesTheSearchRowsOfEachOfItsItems) {
  add_category({.uuid = "drinks", .name = "Drinks"});
  add_item({.uuid = "cola", .name = "Cola", .category_uuid = "drinks"});
  add_item({.uuid = "juice", .name = "Juice", .category_uuid = "drinks"});
  add_item({.uuid = "old", .name = "Old", .category_uuid = "drinks", .is_active = false});
  add_item({.uuid = "bread", .name = "Bread"});
  // The inactive item is left out here; its search row is put in by hand below so that there is
  // something stale to remove.
  for (const auto* uuid : {"cola", "juice", "bread"}) ASSERT_TRUE(repo::catalogue::refresh_search_rows(conn, uuid));
  add_search_row({.item_uuid = "old", .name = "Old", .category_name = "Drinks"});  // left over from before

  apply(apply_category, {{"uuid", "drinks"}, {"name", "Beverages"}});
  EXPECT_EQ(found_items("beverages"), (std::vector<std::string>{"cola", "juice"}));
  // The old name must stop matching, so the rows have to be replaced and not just added to.
  EXPECT_TRUE(found_items("drinks").empty());
  // Rewriting drops the row of an inactive item and does not write it again under the new name.
  EXPECT_EQ(cell("SELECT count(*) FROM catalogue_search WHERE item_uuid = ?1", "old"), "0");
  // An item outside the category keeps its single row, so the rewrite is limited to the category's
  // own items.
  EXPECT_EQ(cell("SELECT count(*) FROM catalogue_search WHERE item_uuid = ?1", "bread"), "1");
}

TEST_F(StructureChanges, CategoryWithoutItemsWritesOnlyItsOwnRow) {
  add_item({.uuid = "bread", .name = "Bread"});
  add_search_row({.item_uuid = "bread", .name = "Bread"});
  apply(apply_category, {{"uuid", "empty"}, {"name", "Empty"}});
  EXPECT_EQ(cell("SELECT name FROM catalogue_categories WHERE uuid = ?1", "empty"), "Empty");
  // A category that no item points to must not lead to the search rows of items without a category
  // being cleared.
  EXPECT_EQ(cell("SELECT count(*) FROM catalogue_search WHERE item_uuid = ?1", "bread"), "1");
}

TEST_F(StructureChanges, SaleUnitFactorIsKeptInThousandths) {
  struct Case {
    Json data;
    std::int64_t factor_milli;
  };
  // factor_milli is taken as it is when it is a number, while factor is multiplied by 1000 and
  // must come out above zero. So 2.0005 becomes 2000.5 and rounds to 2001, and 0.0004 becomes 0.4,
  // rounds to 0 and falls back to 1000, a factor of one. Booleans and arrays count as no value.
  const Case cases[] = {
      {{{"factor_milli", 2500}, {"factor", "3"}}, 2500},
      {{{"factor_milli", "12000"}}, 12000},
      {{{"factor_milli", -5}}, -5},  // stored unchanged
      {{{"factor", "24"}}, 24000},
      {{{"factor", 24}}, 24000},
      {{{"factor", 0.5}}, 500},
      {{{"factor_milli", "abc"}, {"factor", "1.5"}}, 1500},
      {{{"factor", "2.0005"}}, 2001},  // more than three decimals are rounded
      {{{"factor", "0.0004"}}, 1000},  // rounds to zero
      {{{"factor", "abc"}}, 1000},
      {{{"factor", "0"}}, 1000},
      {{{"factor", -2}}, 1000},
      {{{"factor", true}}, 1000},
      {{{"factor", Json::array({2})}}, 1000},
      {Json::object(), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(item_unit_factor_milli(c.data), c.factor_milli) << c.data.dump();
}

// Item and unit are joined without a replacement for NULL, so the expected rows also show that a
// missing one is stored as the empty text, while a missing variant is NULL.
constexpr std::string_view kItemUnitRow =
    "SELECT item_uuid || '|' || COALESCE(variant_uuid, '-') || '|' || unit_uuid || '|' || factor_milli || '|' || "
    "COALESCE(price_cents, '-') || '|' || COALESCE(barcode, '-') || '|' || can_sell || '|' || is_default_sale || "
    "'|' || position || '|' || is_active || '|' || updated_seq FROM catalogue_item_units WHERE uuid = ?1";

TEST_F(StructureChanges, SaleUnitTakesTheFirstKeyThatGivesAValueElseItsDefault) {
  struct Case {
    Json data;
    std::string row;
  };
  // The second case gives both spellings of the item and variant keys, and the longer catalogue_
  // ones win. The third has only the short ones, and its dashes show that the price and barcode of
  // the second case are gone.
  const Case cases[] = {
      {Json::object(), "|-||1000|-|-|1|0|0|1|7"},
      {{{"catalogue_item_uuid", "i1"}, {"item_uuid", "i2"}, {"catalogue_variant_uuid", "v1"},
        {"variant_uuid", "v2"}, {"unit_uuid", "case"}, {"factor", "24"}, {"price_cents", 4800}, {"barcode", "123"},
        {"can_sell", false}, {"is_default_sale", true}, {"position", 3}},
       "i1|v1|case|24000|4800|123|0|1|3|1|7"},
      {{{"item_uuid", "i2"}, {"variant_uuid", "v2"}}, "i2|v2||1000|-|-|1|0|0|1|7"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "u1";
    apply(apply_item_unit, data);
    EXPECT_EQ(cell(kItemUnitRow, "u1"), c.row) << c.data.dump();
  }
}

TEST_F(StructureChanges, SaleUnitUpsertSwitchesItOnWhateverItSays) {
  // The flag in the data is ignored by the upsert; switching a unit off goes through deactivate.
  apply(apply_item_unit, {{"uuid", "u1"}, {"is_active", false}});
  EXPECT_EQ(cell("SELECT is_active FROM catalogue_item_units WHERE uuid = ?1", "u1"), "1");

  ASSERT_TRUE(deactivate(conn, ServerTable::CatalogueItemUnits, "u1", 8));
  // Starts from a row that is switched off, so the result shows that an upsert of an existing row
  // turns it on again as well as a first insert.
  apply(apply_item_unit, {{"uuid", "u1"}, {"is_active", false}}, 9);
  EXPECT_EQ(cell("SELECT is_active || '|' || updated_seq FROM catalogue_item_units WHERE uuid = ?1", "u1"), "1|9");
}

TEST_F(StructureChanges, UnitRowReplacedByEachUpsert) {
  apply(apply_unit, {{"uuid", "kg"}, {"name", "Kilogram"}, {"symbol", "kg"}, {"allows_decimals", "1"},
                     {"etims_quantity_unit_code", "KGM"}});
  constexpr std::string_view row =
      "SELECT name || '|' || symbol || '|' || allows_decimals || '|' || COALESCE(etims_quantity_unit_code, '-') || "
      "'|' || is_active || '|' || updated_seq FROM units WHERE uuid = ?1";
  EXPECT_EQ(cell(row, "kg"), "Kilogram|kg|1|KGM|1|7");
  // Sequence 3 is lower than the stored 7 and is written all the same: the function does not
  // compare sequences, so the order of changes is up to its caller. Missing name and symbol become
  // empty texts and the missing code becomes NULL.
  apply(apply_unit, {{"uuid", "kg"}, {"is_active", 0}}, 3);
  EXPECT_EQ(cell(row, "kg"), "||0|-|0|3");
}

TEST_F(StructureChanges, ScaleFormatIsPriceOnlyForExactlyPrice) {
  struct Case {
    Json data;
    std::string value_type;
  };
  // The comparison is exact, so PRICE in capitals means weight. value_kind is looked at only when
  // value_type is missing or null; any text in value_type settles the matter, even an empty one.
  const Case cases[] = {
      {{{"value_type", "price"}}, "price"},
      {{{"value_type", "PRICE"}}, "weight"},
      {{{"value_type", "amount"}}, "weight"},
      {Json::object(), "weight"},
      {{{"value_kind", "price"}}, "price"},
      {{{"value_type", nullptr}, {"value_kind", "price"}}, "price"},
      {{{"value_type", "weight"}, {"value_kind", "price"}}, "weight"},
      {{{"value_type", ""}, {"value_kind", "price"}}, "weight"},  // the empty text is a text
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "f1";
    apply(apply_scale_barcode_format, data);
    EXPECT_EQ(cell("SELECT value_type FROM scale_barcode_formats WHERE uuid = ?1", "f1"), c.value_type)
        << c.data.dump();
  }
}

TEST_F(StructureChanges, ScaleFormatRowIsReplacedByEachUpsert) {
  constexpr std::string_view row =
      "SELECT name || '|' || prefix || '|' || item_code_length || '|' || value_length || '|' || value_decimals || "
      "'|' || has_value_check_digit || '|' || is_active || '|' || updated_seq FROM scale_barcode_formats "
      "WHERE uuid = ?1";
  // With only a uuid the row gets its defaults: five digits for the item code, five for the value,
  // three decimals, no check digit and active.
  apply(apply_scale_barcode_format, {{"uuid", "f1"}});
  EXPECT_EQ(cell(row, "f1"), "||5|5|3|0|1|7");
  // Differs from the defaults in every column read back, so a column that the upsert forgot to
  // update would show. A length given as text is accepted.
  apply(apply_scale_barcode_format, {{"uuid", "f1"}, {"name", "Deli"}, {"prefix", "21"}, {"item_code_length", 4},
                                     {"value_length", "6"}, {"value_decimals", 2}, {"has_value_check_digit", true},
                                     {"is_active", false}},
        9);
  EXPECT_EQ(cell(row, "f1"), "Deli|21|4|6|2|1|0|9");
}

constexpr std::string_view kLayoutRow =
    "SELECT COALESCE(branch_uuid, '-') || '|' || name || '|' || columns || '|' || is_default || '|' || updated_seq "
    "FROM quick_key_layouts WHERE uuid = ?1";
// layout_uuid, page and position have no replacement for NULL, so they must be set for the row to
// be read at all.
constexpr std::string_view kQuickKeyRow =
    "SELECT layout_uuid || '|' || page || '|' || position || '|' || COALESCE(item_uuid, '-') || '|' || "
    "COALESCE(variant_uuid, '-') || '|' || COALESCE(item_unit_uuid, '-') || '|' || COALESCE(category_uuid, '-') || "
    "'|' || COALESCE(label, '-') || '|' || COALESCE(colour, '-') || '|' || updated_seq FROM quick_keys "
    "WHERE uuid = ?1";

TEST_F(StructureChanges, QuickKeyLayoutBranchFallsBackToLocation) {
  struct Case {
    Json data;
    std::string row;
  };
  // location_uuid is used only without a branch_uuid; with neither the branch is NULL. The third
  // case has no name, so Bar from the second is replaced by the empty text.
  const Case cases[] = {
      {Json::object(), "-||5|0|7"},
      {{{"location_uuid", "b2"}, {"name", "Bar"}}, "b2|Bar|5|0|7"},
      {{{"branch_uuid", "b1"}, {"location_uuid", "b2"}, {"columns", 6}, {"is_default", true}}, "b1||6|1|7"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "l1";
    apply(apply_quick_key_layout, data);
    EXPECT_EQ(cell(kLayoutRow, "l1"), c.row) << c.data.dump();
  }
}

TEST_F(StructureChanges, QuickKeyTakesTheFirstKeyThatGivesAValueElseItsDefault) {
  struct Case {
    Json data;
    std::string row;
  };
  // Page starts at 1 and position at 0 when they are missing. Where both spellings are given,
  // layout_uuid wins over quick_key_layout_uuid and the catalogue_ keys win over the short ones.
  // The third case also shows page 2 of the second going back to 1.
  const Case cases[] = {
      {Json::object(), "|1|0|-|-|-|-|-|-|7"},
      {{{"quick_key_layout_uuid", "l1"}, {"page", 2}, {"position", 5}, {"item_uuid", "i1"}, {"variant_uuid", "v1"},
        {"item_unit_uuid", "u1"}, {"category_uuid", "c1"}, {"label", "Tea"}, {"colour", "#fff"}},
       "l1|2|5|i1|v1|u1|c1|Tea|#fff|7"},
      {{{"layout_uuid", "l0"}, {"quick_key_layout_uuid", "l1"}, {"catalogue_item_uuid", "i0"}, {"item_uuid", "i1"},
        {"catalogue_variant_uuid", "v0"}, {"variant_uuid", "v1"}, {"catalogue_item_unit_uuid", "u0"},
        {"item_unit_uuid", "u1"}, {"catalogue_category_uuid", "c0"}, {"category_uuid", "c1"}},
       "l0|1|0|i0|v0|u0|c0|-|-|7"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "k1";
    apply(apply_quick_key, data);
    EXPECT_EQ(cell(kQuickKeyRow, "k1"), c.row) << c.data.dump();
  }
}

TEST_F(StructureChanges, LayoutUpsertKeepsItsKeysAndLayoutDeleteRemovesThem) {
  apply(apply_quick_key_layout, {{"uuid", "l1"}, {"name", "Main"}});
  apply(apply_quick_key_layout, {{"uuid", "l2"}, {"name", "Bar"}});
  apply(apply_quick_key, {{"uuid", "k1"}, {"layout_uuid", "l1"}});
  apply(apply_quick_key, {{"uuid", "k2"}, {"layout_uuid", "l1"}, {"position", 1}});
  // A key on the other layout, there to show that deleting l1 reaches only its own keys.
  apply(apply_quick_key, {{"uuid", "k3"}, {"layout_uuid", "l2"}});

  // The layout has to be updated in place: an upsert that removed the row first, along with its
  // keys, would lose both of them here.
  apply(apply_quick_key_layout, {{"uuid", "l1"}, {"name", "Main floor"}}, 8);
  EXPECT_EQ(cell("SELECT count(*) FROM quick_keys WHERE layout_uuid = ?1", "l1"), "2");

  ASSERT_TRUE(delete_quick_key(conn, "k2"));
  EXPECT_EQ(cell("SELECT count(*) FROM quick_keys WHERE layout_uuid = ?1", "l1"), "1");

  ASSERT_TRUE(delete_quick_key_layout(conn, "l1"));
  // Counts the keys by the layout's uuid, since keys left behind would still carry it after the
  // layout is gone.
  EXPECT_EQ(cell("SELECT count(*) FROM quick_keys WHERE layout_uuid = ?1", "l1"), "0");
  EXPECT_EQ(cell("SELECT count(*) FROM quick_key_layouts WHERE uuid = ?1", "l1"), "0");
  EXPECT_EQ(cell("SELECT count(*) FROM quick_keys WHERE layout_uuid = ?1", "l2"), "1");
  // Deleting a layout that is not stored succeeds, so a delete for an unknown uuid is no error.
  EXPECT_TRUE(delete_quick_key_layout(conn, "never-sent"));
}

TEST_F(StructureChanges, FailingStatementIsReturnedAsTheStoreError) {
  exec("DROP TABLE catalogue_search");
  // Gives the category an item, so that applying it has search rows to rewrite and reaches the
  // dropped table.
  add_item({.uuid = "cola", .name = "Cola", .category_uuid = "drinks"});
  auto r = apply_category(conn, {{"uuid", "drinks"}, {"name", "Drinks"}}, 1);
  ASSERT_FALSE(r.has_value());
  // The error of the failing statement comes back to the caller as it is, even though it arises in
  // the search step and not in writing the category.
  EXPECT_TRUE(r.error().is<db::dberr::Sqlite>()) << r.error().message();
}

}  // namespace

}  // namespace structure_changes_test
