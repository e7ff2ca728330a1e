/*
 * Runs the catalogue read commands by name through a command rig and checks what a till answers
 * for its categories, item grids, quick keys, item options and search. A fixture writes rows on
 * its own connection, and the calls then read them back through the rig. Several tests compare the
 * raw JSON text, so that key order and nulls count as well as values. The later tests use rigs
 * without an open device, or with the till claimed exclusively, to fix the order of refusals:
 * arguments first, then the state of the device.
 */
#include "commands/catalogue_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/catalogue_search.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/command_rig.hpp"

namespace catalogue_commands_test {

namespace {

using nlohmann::json;
using testing_support::CategoryRow;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;
using testing_support::ItemRow;
using testing_support::ItemUnitRow;
using testing_support::UnitRow;
using testing_support::VariantRow;

// A till that was never enrolled: no device is open.
CommandRigOptions without_device() {
  CommandRigOptions options;
  options.enrolled = false;
  return options;
}

// The names of a list answer, in order.
std::vector<std::string> names_of(const json& items) {
  // The lookup with at() throws when an entry has no name, so a malformed answer fails the test
  // instead of yielding a shorter list.
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.at("name").get<std::string>());
  return names;
}

// An enrolled till whose catalogue the test stores on its own connection.
class CatalogueReads : public ::testing::Test {
 protected:
  void add_item(const ItemRow& row) { testing_support::store_item(conn, row); }
  void add_category(const CategoryRow& row) { testing_support::store_category(conn, row); }
  void add_unit(const UnitRow& row) { testing_support::store_unit(conn, row); }
  void add_item_unit(const ItemUnitRow& row) { testing_support::store_item_unit(conn, row); }
  void add_variant(const VariantRow& row) { testing_support::store_variant(conn, row); }
  // Stores the item and then builds its search rows, because add_item alone leaves the index
  // untouched. The row must exist before the refresh. A failed ASSERT here leaves only this
  // helper, and the calling test goes on.
  void add_searchable(const ItemRow& row) {
    add_item(row);
    ASSERT_TRUE(repo::catalogue::refresh_search_rows(conn, row.uuid).has_value());
  }
  // Runs raw SQL for rows the fixture has no helper for. On failure the statement itself is
  // printed.
  void exec(const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql; }

  // The answer's JSON text as the call resolved it, keys in written order.
  std::string text_of(const std::string& command, json args = json::object()) {
    // A good answer is "ok " followed by the JSON, so dropping three characters leaves the text. A
    // refusal is returned whole, which makes the caller's comparison show it. EXPECT is used
    // because a fatal assertion needs a function returning void.
    const std::string answer = rig.call(command, std::move(args));
    EXPECT_TRUE(answer.starts_with("ok ")) << command << ": " << answer;
    return answer.starts_with("ok ") ? answer.substr(3) : answer;
  }

  // Must stay above conn: members are built in declaration order and conn is taken from the rig.
  // They are destroyed in reverse, so the connection goes before the rig does.
  CommandRig rig;
  db::Connection conn = rig.connection();
};

TEST_F(CatalogueReads, GridsAndCategoriesWriteEveryFieldInOrder) {
  // Dairy is expected with a count of 0 although its child Milk holds one item, so a count covers
  // only items filed directly under the category. The inactive Old must not appear in the answer
  // at all.
  add_category({.uuid = "cat-dairy", .name = "Dairy", .position = 1});
  add_category({.uuid = "cat-milk", .name = "Milk", .parent_uuid = "cat-dairy", .position = 2});
  add_category({.uuid = "cat-old", .name = "Old", .is_active = false});
  add_unit({.uuid = "u-l", .name = "Litre", .symbol = "l", .allows_decimals = true});
  // The stored package entry has neither service_id nor vehicle_types. The answer still writes
  // both, as null and as an empty list, so a reader finds the same keys whatever was stored.
  add_item({.uuid = "milk", .name = "Milk 500ml", .price_cents = 6000, .category_uuid = "cat-milk", .sku = "MLK",
            .barcode = "600100", .stock_unit_uuid = "u-l", .tracks_stock = true, .image_url = "https://img/milk.png",
            .age_restricted = true, .package_items = R"([{"service_uuid":"s-1","name":"Crate","quantity":2}])"});
  // Available stock is the stored quantity plus the local change: 10.000 and -2.500 give the
  // "7.500" expected below. The empty variant_uuid marks the row of the item itself.
  exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) VALUES "
       "('milk', '', '10.000', 1, '-2.500')");

  // Comparing text rather than parsed JSON is what makes the key order part of the check, since
  // parsed objects compare equal in any order.
  EXPECT_EQ(text_of("categories"),
            R"([{"category_uuid":"cat-dairy","parent_uuid":null,"name":"Dairy","item_count":0},)"
            R"({"category_uuid":"cat-milk","parent_uuid":"cat-dairy","name":"Milk","item_count":1}])");
  const std::string milk =
      R"([{"item_uuid":"milk","variant_uuid":null,"name":"Milk 500ml","sku":"MLK","barcode":"600100",)"
      R"("price_cents":6000,"category_name":"Milk","image_url":"https://img/milk.png","unit_symbol":"l",)"
      R"("available_stock":"7.500","tracks_stock":true,"is_service":false,"age_restricted":true,)"
      R"("package_items":[{"service_id":null,"service_uuid":"s-1","name":"Crate","quantity":2,"vehicle_types":[]}]}])";
  // Milk is the only item, so the category grid and the full grid must give exactly the same text.
  EXPECT_EQ(text_of("category_items", {{"categoryUuid", "cat-milk"}}), milk);
  EXPECT_EQ(text_of("all_items"), milk);
}

TEST_F(CatalogueReads, GridEntriesTellStockAndServicesAsStored) {
  // Names and uuids both run from a to f, so entry i of the answer belongs to case i. Stock may go
  // negative: 1.000 with -3.000 gives -2.000. At the top it holds: adding 1.000 to
  // 9223372036854775.807, the largest 64-bit count of thousandths, leaves it unchanged. The kind
  // is matched by exact case, so "Service" is not a service.
  const struct {
    ItemRow item;
    const char* stock;  // quantity and local change; none without a row
    const char* local;
    json available;
    bool is_service;
  } cases[] = {
      {{.uuid = "a", .name = "a no stock row"}, nullptr, nullptr, nullptr, false},
      {{.uuid = "b", .name = "b local sale"}, "10.000", "-2.500", "7.500", false},
      {{.uuid = "c", .name = "c sold below zero"}, "1.000", "-3.000", "-2.000", false},
      {{.uuid = "d", .name = "d beyond the range"}, "9223372036854775.807", "1.000", "9223372036854775.807", false},
      {{.uuid = "e", .name = "e service", .kind = "service"}, nullptr, nullptr, nullptr, true},
      {{.uuid = "f", .name = "f Service", .kind = "Service"}, nullptr, nullptr, nullptr, false},
  };
  // The store's own check allows only the two lower-case kinds; the read must not rely on it.
  exec("PRAGMA ignore_check_constraints = ON");
  // Cases with a null stock get no stock_levels row, and their available_stock must then be null,
  // which is different from a stored zero.
  for (const auto& c : cases) {
    add_item(c.item);
    if (c.stock)
      exec(std::string("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                       "VALUES ('") +
           c.item.uuid + "', '', '" + c.stock + "', 1, '" + c.local + "')");
  }
  // This item and the custom one after it must both be left out of the grid. They are not in the
  // cases table, so the size check below fails if either one appears.
  add_item({.uuid = "g", .name = "g switched off", .is_active = false});
  add_item({.uuid = "h", .name = "h custom", .is_custom = true});

  const json items = rig.ok("all_items");
  // Fatal on purpose: the loop indexes the answer by case number, and reading past the end of a
  // const JSON array is undefined.
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].item.name);
    EXPECT_EQ(items[i].at("available_stock"), cases[i].available);
    EXPECT_EQ(items[i].at("is_service"), cases[i].is_service);
  }
}

TEST_F(CatalogueReads, CategoryItemsWithoutACategoryListTheItemsFiledUnderNone) {
  add_category({.uuid = "cat-1", .name = "Bakery"});
  add_item({.uuid = "bread", .name = "Bread", .category_uuid = "cat-1"});
  add_item({.uuid = "loose", .name = "Loose sweets"});
  // A missing key, a null and an empty text all mean "no category" and list the loose item. A uuid
  // that matches nothing is a different case: it gives an empty list, neither an error nor the
  // loose items.
  const struct {
    const char* label;
    json args;
    std::vector<std::string> names;
  } cases[] = {
      {"absent", json::object(), {"Loose sweets"}},
      {"null", {{"categoryUuid", nullptr}}, {"Loose sweets"}},
      {"empty text", {{"categoryUuid", ""}}, {"Loose sweets"}},
      {"the category", {{"categoryUuid", "cat-1"}}, {"Bread"}},
      {"an unknown uuid", {{"categoryUuid", "cat-unknown"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(names_of(rig.ok("category_items", c.args)), c.names);
  }
  // The text is checked too, because names_of would also return no names for a JSON null. Only
  // "[]" is right here.
  EXPECT_EQ(text_of("category_items", {{"categoryUuid", "cat-unknown"}}), "[]");
}

TEST_F(CatalogueReads, GridsStopAtFiveHundredWhileTheCountSaysAll) {
  add_category({.uuid = "cat-big", .name = "Big"});
  // One transaction around the 600 inserts avoids a commit for each row. It has to be committed
  // before the rig is called, as the rows are written on the test's own connection.
  exec("BEGIN");
  // Starting at 1000 keeps every number at four digits, so order by name and order by sort_order
  // agree.
  for (int i = 0; i < 600; ++i)
    add_item({.uuid = "item-" + std::to_string(1000 + i), .name = "Item " + std::to_string(1000 + i),
              .category_uuid = "cat-big", .sort_order = i});
  exec("COMMIT");

  const json categories = rig.ok("categories");
  ASSERT_EQ(categories.size(), 1U);
  EXPECT_EQ(categories[0].at("item_count"), 600);
  const json listed = rig.ok("category_items", {{"categoryUuid", "cat-big"}});
  // The first 500 in order are 1000 to 1499, so the cut falls at the end of the list. The category
  // count above still says 600, which tells a reader that the grid is not complete. The check is
  // fatal because front() and back() need a filled array.
  ASSERT_EQ(listed.size(), 500U);
  EXPECT_EQ(listed.front().at("name"), "Item 1000");
  EXPECT_EQ(listed.back().at("name"), "Item 1499");
  EXPECT_EQ(rig.ok("all_items").size(), 500U);
}

TEST_F(CatalogueReads, QuickKeysAnswerTheEmptyLayoutWhenNoneIsStored) {
  // With no layout the answer is still a full object with null uuid, five columns and no pages, so
  // a reader needs no separate case for a missing layout.
  const std::string empty = R"({"layout_uuid":null,"name":"","columns":5,"pages":0,"keys":[]})";
  EXPECT_EQ(text_of("quick_keys"), empty);
  // Once a layout is stored, asking for an unknown one must still give the empty answer and not
  // fall back to Front.
  exec("INSERT INTO quick_key_layouts VALUES ('l-1', NULL, 'Front', 4, 0, 1)");
  EXPECT_EQ(text_of("quick_keys", {{"layoutUuid", "l-unknown"}}), empty);
}

TEST_F(CatalogueReads, QuickKeysCountPagesAndShowKeysWhoseItemIsGone) {
  add_category({.uuid = "cat-drinks", .name = "Drinks"});
  add_item({.uuid = "soda", .name = "Soda", .price_cents = 80});
  exec("INSERT INTO quick_key_layouts VALUES ('l-1', NULL, 'Front', 4, 0, 1)");
  // The keys sit on pages 1, 2 and 4, and the answer must say 4 pages: the highest page in use,
  // not the three that hold keys. Items named 'gone' are never stored. The first two keys have no
  // label of their own, so they show the item's name (Soda) or, with the item gone, the category's
  // (Drinks); the third keeps its own label, Old.
  exec("INSERT INTO quick_keys (uuid, layout_uuid, page, position, item_uuid, category_uuid, label, colour, "
       "updated_seq) VALUES "
       "('k-1', 'l-1', 1, 0, 'soda', NULL, NULL, '#ff0000', 1), "
       "('k-2', 'l-1', 2, 0, 'gone', 'cat-drinks', NULL, NULL, 1), "
       "('k-3', 'l-1', 4, 3, 'gone', NULL, 'Old', NULL, 1)");

  // A null layoutUuid picks the stored layout. Keys whose item is gone stay in the list with a
  // null price and is_available false, so their places on the page are kept.
  EXPECT_EQ(text_of("quick_keys", {{"layoutUuid", nullptr}}),
            R"({"layout_uuid":"l-1","name":"Front","columns":4,"pages":4,"keys":[)"
            R"({"key_uuid":"k-1","page":1,"position":0,"label":"Soda","colour":"#ff0000","item_uuid":"soda",)"
            R"("variant_uuid":null,"item_unit_uuid":null,"category_uuid":null,"price_cents":80,)"
            R"("is_available":true,"age_restricted":false,"package_items":[]},)"
            R"({"key_uuid":"k-2","page":2,"position":0,"label":"Drinks","colour":null,"item_uuid":"gone",)"
            R"("variant_uuid":null,"item_unit_uuid":null,"category_uuid":"cat-drinks","price_cents":null,)"
            R"("is_available":false,"age_restricted":false,"package_items":[]},)"
            R"({"key_uuid":"k-3","page":4,"position":3,"label":"Old","colour":null,"item_uuid":"gone",)"
            R"("variant_uuid":null,"item_unit_uuid":null,"category_uuid":null,"price_cents":null,)"
            R"("is_available":false,"age_restricted":false,"package_items":[]}]})");
}

TEST_F(CatalogueReads, ItemOptionsNameUnitsPricesAndTheDefault) {
  add_unit({.uuid = "u-box", .name = "Box", .symbol = "box"});
  add_unit({.uuid = "u-pack", .name = "Pack", .symbol = "pk"});
  add_unit({.uuid = "u-g", .name = "Gram", .symbol = "g", .allows_decimals = true});
  add_item({.uuid = "biscuit", .name = "Biscuit", .price_cents = 120});
  // The factor is in thousandths of the base unit, so 24000 is 24 pieces and the price becomes 120
  // * 24000 / 1000 = 2880. The pack below holds 2.5 pieces and costs 300.
  add_item_unit({.uuid = "iu-box", .item_uuid = "biscuit", .unit_uuid = "u-box", .factor_milli = 24000,
                 .is_default_sale = true, .position = 1});
  // Box and pack are both flagged as the default sale unit, yet the answer may mark just one. The
  // pack, with the later position, is expected to win, and the base piece loses its default too.
  add_item_unit({.uuid = "iu-pack", .item_uuid = "biscuit", .unit_uuid = "u-pack", .factor_milli = 2500,
                 .is_default_sale = true, .position = 2});
  // This row sets no factor of its own and must not show up among the units in the answer.
  add_item_unit({.uuid = "iu-same", .item_uuid = "biscuit", .unit_uuid = "u-pack", .position = 3});
  add_variant({.uuid = "v-choc", .item_uuid = "biscuit", .name = "Chocolate", .price_cents = 150});
  // Stored without a price, so the variant is expected to answer with the item's own 120.
  add_variant({.uuid = "v-plain", .item_uuid = "biscuit", .name = "Plain"});

  // The item names no stock unit, and its base entry then reads Piece with symbol pc, a null
  // item_unit_uuid and a factor of 1000. The larger units are described in that base symbol, as in
  // "Box of 24 pc".
  EXPECT_EQ(text_of("item_options", {{"itemUuid", "biscuit"}}),
            R"({"item_uuid":"biscuit","name":"Biscuit","allows_decimals":false,"sold_by_weight":false,)"
            R"("priced_per_kg":false,"units":[)"
            R"({"item_unit_uuid":null,"name":"Piece","symbol":"pc","factor_milli":1000,"price_cents":120,)"
            R"("allows_decimals":false,"is_default":false},)"
            R"({"item_unit_uuid":"iu-box","name":"Box of 24 pc","symbol":"box","factor_milli":24000,)"
            R"("price_cents":2880,"allows_decimals":false,"is_default":false},)"
            R"({"item_unit_uuid":"iu-pack","name":"Pack of 2.5 pc","symbol":"pk","factor_milli":2500,)"
            R"("price_cents":300,"allows_decimals":false,"is_default":true}],)"
            R"("variants":[{"variant_uuid":"v-choc","name":"Chocolate","price_cents":150},)"
            R"({"variant_uuid":"v-plain","name":"Plain","price_cents":120}]})");

  // Stock is kept in grams while the price is per kilogram, so the one unit offered must be the
  // kilogram at the full 80000. The item is also switched off, which hides it from the grids but
  // not from this command.
  add_item({.uuid = "beef", .name = "Beef", .price_cents = 80000, .pricing_type = "per_unit", .price_unit = "kg",
            .stock_unit_uuid = "u-g", .is_active = false});
  const json beef = rig.ok("item_options", {{"itemUuid", "beef"}});
  EXPECT_EQ(beef.at("sold_by_weight"), true);
  EXPECT_EQ(beef.at("priced_per_kg"), true);
  EXPECT_EQ(beef.at("allows_decimals"), true);
  EXPECT_EQ(beef.at("units"), json::parse(R"([{"item_unit_uuid":null,"name":"Kilogram","symbol":"kg",)"
                                          R"("factor_milli":1000,"price_cents":80000,"allows_decimals":true,)"
                                          R"("is_default":true}])"));
  // An item without variants answers an empty list, not null.
  EXPECT_EQ(beef.at("variants"), json::array());
}

TEST_F(CatalogueReads, ItemOptionsOfAnUnknownItemIsNotFoundNamingIt) {
  // The refusal carries the uuid that was asked for in detail.what, so a caller can tell which
  // item was missing.
  const json refused = rig.error("item_options", {{"itemUuid", "nowhere"}});
  EXPECT_EQ(refused.at("code"), "not_found");
  EXPECT_EQ(refused.at("detail").at("what"), "nowhere");
}

TEST_F(CatalogueReads, SearchMatchesEveryWordAsAPrefix) {
  add_searchable({.uuid = "milk-500", .name = "Milk 500ml", .price_cents = 6000});
  add_searchable({.uuid = "milk-1l", .name = "Milk 1l", .price_cents = 11000});
  // Switched off after it was indexed: its entry is still stored.
  add_searchable({.uuid = "milk-old", .name = "Milk 500ml old"});
  // Changed by plain SQL so that the search rows are not refreshed. The search must look at the
  // item's current state and not trust the index alone.
  exec("UPDATE catalogue_items SET is_active = 0 WHERE uuid = 'milk-old'");
  // Stored without its search rows, since the variants have to be in place before the refresh
  // below can index them.
  add_item({.uuid = "soap", .name = "Soap", .price_cents = 100});
  add_variant({.uuid = "soap-big", .item_uuid = "soap", .name = "Big", .price_cents = 180});
  add_variant({.uuid = "soap-small", .item_uuid = "soap", .name = "Small"});
  ASSERT_TRUE(repo::catalogue::refresh_search_rows(conn, "soap").has_value());

  // "500" is found only as the start of "500ml", which shows the prefix match. "Milk 1l" shares
  // the first word but has none that starts with 500, so one matching word is not enough.
  EXPECT_EQ(names_of(rig.ok("search_catalogue", {{"query", "Milk 500"}, {"limit", 40}})),
            std::vector<std::string>{"Milk 500ml"});
  // Each variant is a hit of its own, found by words from the item's name and the variant's
  // together. Big has its own price of 180, while Small has none and takes the item's 100.
  const json big = rig.ok("search_catalogue", {{"query", "soap big"}, {"limit", 40}});
  ASSERT_EQ(big.size(), 1U);
  EXPECT_EQ(big[0].at("variant_uuid"), "soap-big");
  EXPECT_EQ(big[0].at("price_cents"), 180);
  const json small = rig.ok("search_catalogue", {{"query", "soap small"}, {"limit", 40}});
  ASSERT_EQ(small.size(), 1U);
  EXPECT_EQ(small[0].at("variant_uuid"), "soap-small");
  EXPECT_EQ(small[0].at("price_cents"), 100);
}

TEST_F(CatalogueReads, SearchHoldsTheLimitBetweenOneAndTwoHundred) {
  exec("BEGIN");
  // The names are equal and only the uuids differ, so equal names must not be merged into one hit.
  // With 210 matches there are more than the upper bound of 200.
  for (int i = 0; i < 210; ++i) add_searchable({.uuid = "soap-" + std::to_string(i), .name = "Soap bar"});
  exec("COMMIT");
  // Limits outside the range are moved to the nearest bound, not refused: 0 gives 1 hit and 1000
  // gives 200. 4294967295 is the largest unsigned 32-bit value and is still accepted; one more is
  // refused as an argument in a later test.
  const struct {
    std::int64_t limit;
    std::size_t hits;
  } cases[] = {{0, 1}, {1, 1}, {40, 40}, {200, 200}, {1000, 200}, {4294967295, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(rig.ok("search_catalogue", {{"query", "soap"}, {"limit", c.limit}}).size(), c.hits);
  }
}

TEST_F(CatalogueReads, SearchWithoutAWordAnswersEmptyWithoutTheIndex) {
  add_searchable({.uuid = "milk", .name = "Milk"});
  // With the table gone, a search that touched the index would fail, so an "[]" answer proves that
  // the query was settled before it.
  exec("DROP TABLE catalogue_search");
  // Blanks and punctuation hold no word to look for. The quotes, stars and dashes also have a
  // meaning in full-text query syntax, so they must not reach the index as they are.
  for (const char* query : {"", "   ", "- -", "***", " -*_\"' "}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(text_of("search_catalogue", {{"query", query}, {"limit", 40}}), "[]");
  }
  // A word does reach the index, which is gone.
  EXPECT_TRUE(rig.call("search_catalogue", {{"query", "milk"}, {"limit", 40}}).starts_with("error {"));
}

// Refusals of the arguments come before the core: this till has no device, which the core would report.
TEST(CatalogueArguments, AreRefusedBeforeTheCoreNamingKeyAndCommand) {
  CommandRig rig(without_device());
  // Each case breaks one argument, by a missing key, a null or a wrong type, and names the key
  // expected in the refusal. The limit must be a whole number that fits 32 unsigned bits: -1, 1.5,
  // 4294967296 and the text "40" all fail.
  const struct {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"category_items", {{"categoryUuid", 5}}, "categoryUuid"},
      {"category_items", {{"categoryUuid", json::object()}}, "categoryUuid"},
      {"quick_keys", {{"layoutUuid", true}}, "layoutUuid"},
      {"item_options", json::object(), "itemUuid"},
      {"item_options", {{"itemUuid", nullptr}}, "itemUuid"},
      {"item_options", {{"itemUuid", 7}}, "itemUuid"},
      {"search_catalogue", {{"limit", 40}}, "query"},
      {"search_catalogue", {{"query", nullptr}, {"limit", 40}}, "query"},
      {"search_catalogue", {{"query", "milk"}}, "limit"},
      {"search_catalogue", {{"query", "milk"}, {"limit", -1}}, "limit"},
      {"search_catalogue", {{"query", "milk"}, {"limit", 1.5}}, "limit"},
      {"search_catalogue", {{"query", "milk"}, {"limit", 4294967296}}, "limit"},
      {"search_catalogue", {{"query", "milk"}, {"limit", "40"}}, "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const json refused = rig.error(c.command, c.args);
    // An argument refusal is a plain JSON string, while a refusal by the core is an object with a
    // code. The type alone therefore shows which of the two spoke.
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    // Only the fixed start is compared; the reason after the colon is free to change.
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `" + std::string(c.key) + "` for command `" +
                                                       c.command + "`: "))
        << refused.dump();
  }
}

TEST(CatalogueWithoutDevice, EveryReadAnswersTheDeviceState) {
  // The arguments here are all valid, so nothing but the device state can refuse the calls. Item
  // "x" does not exist, yet the answer must be about the device and not about the item.
  const struct {
    const char* command;
    json args;
  } calls[] = {
      {"categories", json::object()},
      {"category_items", json::object()},
      {"all_items", json::object()},
      {"quick_keys", json::object()},
      {"item_options", {{"itemUuid", "x"}}},
      {"search_catalogue", {{"query", "milk"}, {"limit", 40}}},
  };
  CommandRig none(without_device());
  CommandRig replaced;
  // The claim is held in a local until the test ends, so it outlasts the calls below, which must
  // answer database_busy.
  auto claim = replaced.till().claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(none.error(c.command, c.args).at("code"), "not_enrolled");
    EXPECT_EQ(replaced.error(c.command, c.args).at("code"), "database_busy");
  }
}

}  // namespace

}  // namespace catalogue_commands_test
