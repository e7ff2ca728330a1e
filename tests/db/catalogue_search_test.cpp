/*
 * Checks the full-text search over the catalogue and the exact lookup of scanned or typed codes.
 * Search works on an index that refresh_search_rows rewrites for one item at a time, so a test
 * stores rows, indexes the item and only then searches; a later change to the store shows up after
 * the item is indexed again. What a person types passes through full_text_query, which turns it
 * into quoted prefix words. Code lookups read the stored rows and need no indexing step.
 */
#include "db/catalogue_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/catalogue_fixture.hpp"

namespace {

namespace cat = repo::catalogue;
using testing_support::CatalogueDb;

class CatalogueSearch : public CatalogueDb {
 protected:
  // Has to be called after an item, its variants or its category change, since the index holds
  // copies of their names and codes.
  void index(const std::string& item_uuid) {
    auto r = cat::refresh_search_rows(conn, item_uuid);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Keeps the order in which search ranked the rows; the ranking tests depend on that.
  std::vector<SearchHit> hits(std::string_view text, std::uint32_t limit = 50) {
    auto r = cat::search(conn, text, limit);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(std::vector<SearchHit>{});
  }

  // Sorts the names, so tests that use it state which rows match and nothing about rank.
  std::vector<std::string> names(std::string_view text, std::uint32_t limit = 50) {
    std::vector<std::string> out;
    for (const auto& h : hits(text, limit)) out.push_back(h.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Counts rows in the index table itself. This also sees rows that search would skip, such as
  // those of an item switched off but not yet indexed again.
  std::int64_t index_rows(const std::string& item_uuid) {
    auto stmt = conn.prepare("SELECT count(*) FROM catalogue_search WHERE item_uuid = ?1");
    EXPECT_TRUE(stmt && stmt->bind_all(item_uuid) && stmt->step());
    return stmt->integer(0);
  }

  // A small shop: every item indexed as the change application would.
  void stock_the_shop() {
    // Categories, units and variants are stored before the loop at the end indexes the items,
    // because an index row takes its category name and variant names at that moment. "medium" is
    // switched off and so gets no row.
    add_category({.uuid = "drinks", .name = "Drinks"});
    add_unit({.uuid = "bottle", .name = "Bottle", .symbol = "btl"});
    add_item({.uuid = "coke500", .name = "Coca-Cola 500ml", .price_cents = 8000, .category_uuid = "drinks",
              .sku = "CC500", .barcode = "5449000000996", .stock_unit_uuid = "bottle", .tracks_stock = true,
              .image_url = "https://img.example.test/coke.png", .age_restricted = true,
              .package_items = R"([{"service_id":null,"service_uuid":"s1","name":"Chill","quantity":1,"vehicle_types":[]}])"});
    add_item({.uuid = "coke300", .name = "Coca-Cola 300ml", .price_cents = 6000, .category_uuid = "drinks"});
    add_item({.uuid = "cola500", .name = "Cola 500ml", .price_cents = 5000});
    add_item({.uuid = "pack", .name = "Cola and Pepsi pack", .price_cents = 20000});
    add_item({.uuid = "pepsi", .name = "Pepsi", .price_cents = 7000});
    add_item({.uuid = "latte", .name = "Café Latte", .kind = "service", .price_cents = 30000});
    add_item({.uuid = "map", .name = "Straße map", .price_cents = 100});
    add_item({.uuid = "milk", .name = "Milk", .price_cents = 1200, .sku = "ABC123"});
    add_item({.uuid = "shirt", .name = "Shirt", .price_cents = 1000, .sku = "SH-1"});
    add_variant({.uuid = "large", .item_uuid = "shirt", .name = "Large", .price_cents = 1500});
    add_variant({.uuid = "small", .item_uuid = "shirt", .name = "Small", .barcode = "7001"});
    add_variant({.uuid = "medium", .item_uuid = "shirt", .name = "Medium", .is_active = false});
    for (auto uuid : {"coke500", "coke300", "cola500", "pack", "pepsi", "latte", "map", "milk", "shirt"}) index(uuid);
  }
};

// Splitting at anything that is not a letter or digit and quoting what remains takes the special
// meaning from operators, column filters and brackets. Each word also gets a star, so it matches
// the start of a token.
TEST(FullTextQuery, QuotesEveryWordAsAPrefix) {
  struct Case {
    std::string_view text;
    std::optional<std::string> query;
  };
  // For example, "coca-cola 500" becomes three words, and "500"* then matches the token "500ml".
  // AND and NEAR stay in the query as ordinary quoted words. Text that leaves no word gives no
  // query at all.
  const Case cases[] = {
      {"coca-cola 500", R"("coca"* "cola"* "500"*)"},
      {"cola AND pepsi", R"("cola"* "AND"* "pepsi"*)"},
      {"milk*", R"("milk"*)"},
      {"\"milk", R"("milk"*)"},
      {"name:shirt^ NEAR(a b)", R"("name"* "shirt"* "NEAR"* "a"* "b"*)"},
      {"Straße", R"("Straße"*)"},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"!!!", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cat::full_text_query(c.text), c.query) << c.text;
}

// With the index table dropped, any query would fail, so a successful empty result shows that none
// was run.
TEST_F(CatalogueSearch, TextWithoutALetterOrDigitReadsNothing) {
  exec("DROP TABLE catalogue_search");
  for (std::string_view text : {"", "   ", "-", "!!!", "\"*()"}) {
    auto r = cat::search(conn, text, 10);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_TRUE(r->empty()) << text;
  }
  // The control case: one letter is enough to reach the missing table and fail.
  EXPECT_FALSE(cat::search(conn, "a", 10).has_value());
}

// Words are combined with "and", so adding a word can only narrow the result. Tokens may come from
// the name, category, barcode or SKU of a row.
TEST_F(CatalogueSearch, EveryWordMustStartATokenOfTheRow) {
  stock_the_shop();
  using Names = std::vector<std::string>;
  struct Case {
    std::string_view text;
    Names found;
  };
  // Case and accents are folded, so "cafe" finds "Café", but "strasse" does not find "Straße".
  // "cola AND pepsi" matches because the pack's name really contains the word "and". "OR", "NOT"
  // and "sku" start no token in the rows concerned, so those texts find nothing.
  const Case cases[] = {
      {"coca-cola 500", {"Coca-Cola 500ml"}},
      {"cola 500", {"Coca-Cola 500ml", "Cola 500ml"}},
      {"cafe", {"Café Latte"}},
      {"CAFÉ lat", {"Café Latte"}},
      {"strasse", {}},
      {"straße", {"Straße map"}},
      {"drink", {"Coca-Cola 300ml", "Coca-Cola 500ml"}},  // category name
      {"5449", {"Coca-Cola 500ml"}},                       // barcode prefix
      {"abc", {"Milk"}},                                   // SKU prefix
      {"milk*", {"Milk"}},
      {"\"milk", {"Milk"}},
      // Query syntax typed by a person is only words.
      {"cola AND pepsi", {"Cola and Pepsi pack"}},
      {"cola OR pepsi", {}},
      {"pepsi NOT cola", {}},
      {"sku:abc", {}},
      {"^milk", {"Milk"}},
      {"NEAR(cola pepsi)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.text), c.found) << c.text;
}

// An item is indexed as one row for itself plus one per active variant, named after the item and
// then the variant. "shir" therefore gives three hits, without "Medium".
TEST_F(CatalogueSearch, VariantRowsCarryTheirOwnPriceAndCodes) {
  stock_the_shop();
  const auto found = hits("shir");
  ASSERT_EQ(found.size(), 3u);
  // The map points into found, which has to outlive it and stay unchanged.
  std::map<std::string, const SearchHit*> by_name;
  for (const auto& h : found) by_name[h.name] = &h;
  ASSERT_EQ(by_name.size(), 3u);
  // Checked before the lookups below, because operator[] would insert a null pointer for a missing
  // name and the next line would follow it.
  ASSERT_TRUE(by_name.count("Shirt") && by_name.count("Shirt Large") && by_name.count("Shirt Small"));
  EXPECT_EQ(by_name["Shirt"]->variant_uuid, std::nullopt);
  EXPECT_EQ(by_name["Shirt"]->sku, "SH-1");
  EXPECT_EQ(by_name["Shirt Large"]->variant_uuid, "large");
  EXPECT_EQ(by_name["Shirt Large"]->price_cents, 1500);
  // No price of its own: the item's. No SKU of its own: none, not the item's.
  EXPECT_EQ(by_name["Shirt Small"]->price_cents, 1000);
  EXPECT_EQ(by_name["Shirt Small"]->sku, std::nullopt);
  EXPECT_EQ(by_name["Shirt Small"]->barcode, "7001");
}

// A hit combines the item's row with the name of its category and the symbol of its stock unit,
// and carries the package list already parsed. A row for the item itself has no variant_uuid.
TEST_F(CatalogueSearch, HitCarriesTheItemsDetails) {
  stock_the_shop();
  const auto found = hits("5449000000996");
  ASSERT_EQ(found.size(), 1u);
  const SearchHit expected{
      .item_uuid = "coke500",
      .variant_uuid = std::nullopt,
      .name = "Coca-Cola 500ml",
      .sku = "CC500",
      .barcode = "5449000000996",
      .category_name = "Drinks",
      .price_cents = 8000,
      .image_url = "https://img.example.test/coke.png",
      .unit_symbol = "btl",
      .tracks_stock = true,
      .kind = "product",
      .age_restricted = true,
      .package_items = {PackageItem{std::nullopt, "s1", "Chill", 1, {}}},
  };
  EXPECT_EQ(found[0], expected);
}

TEST_F(CatalogueSearch, LimitBoundsTheRows) {
  stock_the_shop();
  EXPECT_EQ(hits("c", 2).size(), 2u);
  EXPECT_EQ(hits("c", 200).size(), 5u);  // both cokes, cola, the pack and the café
}

// Three names of the same length with one matching word score alike. Sort order 0 puts B and C
// ahead of A, and the name decides between B and C. They are indexed as c, a, b, so insertion
// order would not give this result.
TEST_F(CatalogueSearch, EqualScoresComeBySortOrderThenName) {
  add_item({.uuid = "c", .name = "Soap C", .sort_order = 0});
  add_item({.uuid = "a", .name = "Soap A", .sort_order = 1});
  add_item({.uuid = "b", .name = "Soap B", .sort_order = 0});
  for (auto uuid : {"c", "a", "b"}) index(uuid);
  std::vector<std::string> order;
  for (const auto& h : hits("soap")) order.push_back(h.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Soap B", "Soap C", "Soap A"}));
}

// The score comes first: "Soap" leads in spite of sort order 5, and the longest name comes last in
// spite of sort order 0. C, D and A tie in between, which is where limits 3 and 4 differ.
TEST_F(CatalogueSearch, LimitInsideEqualScoresKeepsTheBestOfThemAndSkipsSwitchedOffItems) {
  add_item({.uuid = "top", .name = "Soap", .sort_order = 5});
  add_item({.uuid = "c", .name = "Soap C", .sort_order = 0});
  add_item({.uuid = "a", .name = "Soap A", .sort_order = 1});
  add_item({.uuid = "b", .name = "Soap B", .sort_order = 0});
  add_item({.uuid = "d", .name = "Soap D", .sort_order = 0});
  add_item({.uuid = "long", .name = "Soap bar for hands", .sort_order = 0});
  for (auto uuid : {"top", "c", "a", "b", "d", "long"}) index(uuid);
  // Switched off in the store while its index row is still there.
  ASSERT_TRUE(conn.run("UPDATE catalogue_items SET is_active = 0 WHERE uuid = 'b'"));
  struct Case {
    std::uint32_t limit;
    std::vector<std::string> order;
  };
  // At limit 3 the tie is cut after two rows. A was indexed before D, so taking tied rows as they
  // come would keep the wrong one. The switched-off B uses up no place, so limit 4 still returns
  // four rows, and limit 9 returns the five there are.
  const Case cases[] = {
      {1, {"Soap"}},
      {3, {"Soap", "Soap C", "Soap D"}},
      {4, {"Soap", "Soap C", "Soap D", "Soap A"}},
      {9, {"Soap", "Soap C", "Soap D", "Soap A", "Soap bar for hands"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> order;
    for (const auto& h : hits("soap", c.limit)) order.push_back(h.name);
    EXPECT_EQ(order, c.order) << "limit " << c.limit;
  }
}

// Both names contain the word once, but the shorter one scores better. Its sort order of 9 against
// 0 must not outweigh that.
TEST_F(CatalogueSearch, CloserMatchRanksFirst) {
  add_item({.uuid = "long", .name = "Milk chocolate bar with hazelnut pieces", .sort_order = 0});
  add_item({.uuid = "short", .name = "Milk", .sort_order = 9});
  for (auto uuid : {"long", "short"}) index(uuid);
  const auto found = hits("milk");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].item_uuid, "short");
}

// Follows an item through being switched off and on again, looking at both the search results and
// the rows in the index.
TEST_F(CatalogueSearch, SwitchedOffItemLeavesTheIndexUntilSwitchedOnAgain) {
  stock_the_shop();
  EXPECT_EQ(index_rows("shirt"), 3);

  exec("UPDATE catalogue_items SET is_active = 0 WHERE uuid = 'shirt'");
  EXPECT_TRUE(names("shirt").empty());  // rows of a switched-off item are skipped even before the rewrite
  index("shirt");
  // Zero rows shows that the rewrite deleted them and that they are not merely filtered out of the
  // results.
  EXPECT_EQ(index_rows("shirt"), 0);

  exec("UPDATE catalogue_items SET is_active = 1 WHERE uuid = 'shirt'");
  index("shirt");
  EXPECT_EQ(names("shirt"), (std::vector<std::string>{"Shirt", "Shirt Large", "Shirt Small"}));
}

// Renames reach the index only for the items indexed again. Renaming the item also renames its
// variant rows, since their names begin with it.
TEST_F(CatalogueSearch, RewriteFollowsTheStoredItem) {
  stock_the_shop();
  exec("UPDATE catalogue_items SET name = 'Polo' WHERE uuid = 'shirt'");
  exec("UPDATE catalogue_categories SET name = 'Cold drinks' WHERE uuid = 'drinks'");
  index("shirt");
  index("coke500");
  EXPECT_TRUE(names("shirt").empty());
  EXPECT_EQ(names("polo"), (std::vector<std::string>{"Polo", "Polo Large", "Polo Small"}));
  // "coke300" is in the renamed category too but was not indexed again, so it still carries the
  // old category name and is not found.
  EXPECT_EQ(names("cold"), (std::vector<std::string>{"Coca-Cola 500ml"}));

  // An item no longer held keeps no rows; a missing category gives none.
  exec("DELETE FROM catalogue_items WHERE uuid = 'milk'");
  index("milk");
  EXPECT_EQ(index_rows("milk"), 0);
  add_item({.uuid = "orphan", .name = "Orphan", .category_uuid = "gone"});
  index("orphan");
  const auto found = hits("orphan");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].category_name, std::nullopt);
}

// Rows still right are kept where they are; any other change writes the item's rows again, always the
// item's own row first, then its active variants in the order they were stored.
TEST_F(CatalogueSearch, RewriteKeepsRowsThatAreStillRight) {
  // Subtracted from each rowid below, so the expected positions count from 0.
  const std::int64_t first = 1;  // the first rowid of an empty index
  // Lists the item's index rows by rowid, which shows both the order in which they were written
  // and whether they moved.
  auto rows = [&] {
    std::vector<std::pair<std::int64_t, std::string>> out;
    auto stmt = conn.prepare("SELECT rowid, name FROM catalogue_search WHERE item_uuid = 'tea' ORDER BY rowid");
    EXPECT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false)) out.emplace_back(stmt->integer(0) - first, stmt->text(1));
    return out;
  };
  using Rows = std::vector<std::pair<std::int64_t, std::string>>;
  add_item({.uuid = "tea", .name = "Tea"});
  index("tea");
  add_variant({.uuid = "big", .item_uuid = "tea", .name = "Big"});
  index("tea");
  // Indexing again without any change must not add or move a row.
  index("tea");
  EXPECT_EQ(rows(), (Rows{{0, "Tea"}, {1, "Tea Big"}}));
  add_variant({.uuid = "small", .item_uuid = "tea", .name = "Small"});
  index("tea");
  EXPECT_EQ(rows(), (Rows{{0, "Tea"}, {1, "Tea Big"}, {2, "Tea Small"}}));

  exec("UPDATE catalogue_variants SET name = 'Huge' WHERE uuid = 'big'");
  index("tea");
  // Appending just the renamed row would leave it behind "Tea Small". The expected order shows
  // that the item's rows were written as a group.
  EXPECT_EQ(rows(), (Rows{{0, "Tea"}, {1, "Tea Huge"}, {2, "Tea Small"}}));
  EXPECT_TRUE(names("big").empty());
  EXPECT_EQ(names("huge"), (std::vector<std::string>{"Tea Huge"}));

  exec("UPDATE catalogue_variants SET is_active = 0 WHERE uuid = 'big'");
  index("tea");
  // "Tea Small" moves up from 2 to 1, so no gap is left where the switched-off variant was.
  EXPECT_EQ(rows(), (Rows{{0, "Tea"}, {1, "Tea Small"}}));
}

// Rows of two items written in turn: each rewrite touches only its own rows, and every row of the index has
// its owner.
TEST_F(CatalogueSearch, ItemsWrittenInTurnKeepEachOthersRows) {
  add_item({.uuid = "tea", .name = "Tea"});
  add_item({.uuid = "soap", .name = "Soap"});
  index("tea");
  index("soap");
  add_variant({.uuid = "tea-big", .item_uuid = "tea", .name = "Big"});
  index("tea");
  // "Tea" keeps rowid 1 when its variant is added. Had its rows been deleted and written again,
  // they would stand at 3 and 4, behind "Soap" at 2.
  EXPECT_EQ(value("SELECT group_concat(rowid || ':' || name, ',') FROM catalogue_search"),
            "1:Tea,2:Soap,3:Tea Big");

  exec("UPDATE catalogue_items SET name = 'Chai' WHERE uuid = 'tea'");
  index("tea");
  EXPECT_EQ(names("soap"), (std::vector<std::string>{"Soap"}));
  EXPECT_EQ(names("chai"), (std::vector<std::string>{"Chai", "Chai Big"}));
  EXPECT_TRUE(names("tea").empty());
  EXPECT_EQ(value("SELECT count(*) FROM catalogue_search"), "3");
  // The join counts index rows whose owner entry agrees on both rowid and item. With the plain
  // count of owners below also at 3, no row lacks an owner and no owner entry is left over.
  EXPECT_EQ(value("SELECT count(*) FROM catalogue_search s JOIN catalogue_search_owners o "
                  "ON o.row_id = s.rowid AND o.item_uuid = s.item_uuid"),
            "3");
  EXPECT_EQ(value("SELECT count(*) FROM catalogue_search_owners"), "3");

  exec("UPDATE catalogue_items SET is_active = 0 WHERE uuid = 'tea'");
  index("tea");
  // Switching tea off must take its owner entries away along with its rows and leave those of
  // soap.
  EXPECT_EQ(value("SELECT group_concat(item_uuid) FROM catalogue_search_owners"), "soap");
  EXPECT_EQ(index_rows("soap"), 1);
}

// Stores a small set of rows whose codes overlap on purpose, so that a lookup which skips an
// active check, or asks in the wrong order, finds the wrong row.
class CodeLookup : public CatalogueDb {
 protected:
  void SetUp() override {
    // The base class has to set up first, because the add_ helpers write through its connection.
    CatalogueDb::SetUp();
    add_item({.uuid = "tea", .sku = "ABC123", .barcode = "111", .plu_code = "0042"});
    add_variant({.uuid = "tea-green", .item_uuid = "tea", .sku = "Tea-G", .barcode = "222", .plu_code = "0043"});
    // Shares PLU 0042 with its item while switched off, so a lookup of 0042 has to pass over the
    // variant and reach the item.
    add_variant({.uuid = "tea-off", .item_uuid = "tea", .barcode = "333", .plu_code = "0042", .is_active = false});
    add_variant({.uuid = "tea-old", .item_uuid = "tea", .plu_code = "0044", .is_active = false});
    add_item_unit({.uuid = "tea-box", .item_uuid = "tea", .unit_uuid = "box", .variant_uuid = "tea-green",
                   .barcode = "555"});
    add_item_unit({.uuid = "tea-crate", .item_uuid = "tea", .unit_uuid = "box", .barcode = "666", .can_sell = false});
    add_item_unit({.uuid = "tea-tin", .item_uuid = "tea", .unit_uuid = "box", .barcode = "777", .is_active = false});
    add_item({.uuid = "gone", .sku = "GONE", .barcode = "444", .plu_code = "0050", .is_active = false});
    // The variant itself is active, and so is the sale unit below; only their item is switched
    // off. Both must stay hidden for that reason.
    add_variant({.uuid = "gone-v", .item_uuid = "gone", .barcode = "888", .plu_code = "0051"});
    add_item_unit({.uuid = "gone-box", .item_uuid = "gone", .unit_uuid = "box", .barcode = "999"});
    add_item({.uuid = "soap", .plu_code = "0060"});
    // Shares PLU 0060 with its own item, and its SKU differs only in case from that of
    // "soap-item". Both pairs show that the variant is preferred.
    add_variant({.uuid = "soap-red", .item_uuid = "soap", .sku = "SOAP", .plu_code = "0060"});
    add_item({.uuid = "soap-item", .sku = "soap"});
    add_item({.uuid = "first", .barcode = "1000"});
    add_item({.uuid = "second", .barcode = "1000"});
  }
};

// Runs one query at a time, without any fallback, so a code of another kind or level finds
// nothing.
TEST_F(CodeLookup, FixedQueriesFindOnlyActiveSellableRows) {
  using cat::CodeQuery;
  struct Case {
    CodeQuery query;
    std::string_view code;
    std::optional<CodeMatch> match;
  };
  // SKUs ignore case, so "abc123" finds "ABC123", while PLU codes are compared as text. Two items
  // carry barcode 1000, and the one stored first is returned. A match through a sale unit also
  // names the variant that the unit is tied to.
  const Case cases[] = {
      {cat::VARIANT_BARCODE_QUERY, "222", CodeMatch{"tea", "tea-green", std::nullopt}},
      {cat::VARIANT_BARCODE_QUERY, "333", std::nullopt},  // variant switched off
      {cat::VARIANT_BARCODE_QUERY, "888", std::nullopt},  // item switched off
      {cat::VARIANT_BARCODE_QUERY, "111", std::nullopt},  // an item's barcode
      {cat::ITEM_BARCODE_QUERY, "111", CodeMatch{"tea", std::nullopt, std::nullopt}},
      {cat::ITEM_BARCODE_QUERY, "444", std::nullopt},
      {cat::ITEM_BARCODE_QUERY, "222", std::nullopt},
      {cat::ITEM_BARCODE_QUERY, "ABC123", std::nullopt},  // a SKU is no barcode
      {cat::ITEM_BARCODE_QUERY, "1000", CodeMatch{"first", std::nullopt, std::nullopt}},
      {cat::UNIT_BARCODE_QUERY, "555", CodeMatch{"tea", "tea-green", "tea-box"}},
      {cat::UNIT_BARCODE_QUERY, "666", std::nullopt},  // not sellable in that unit
      {cat::UNIT_BARCODE_QUERY, "777", std::nullopt},  // sale unit switched off
      {cat::UNIT_BARCODE_QUERY, "999", std::nullopt},  // item switched off
      {CodeQuery::ItemPlu, "42", std::nullopt},        // leading zeros count
      {CodeQuery::ItemPlu, "0042", CodeMatch{"tea", std::nullopt, std::nullopt}},
      {CodeQuery::VariantPlu, "0043", CodeMatch{"tea", "tea-green", std::nullopt}},
      {CodeQuery::VariantSku, "tea-g", CodeMatch{"tea", "tea-green", std::nullopt}},
      {CodeQuery::ItemSku, "abc123", CodeMatch{"tea", std::nullopt, std::nullopt}},
      {CodeQuery::ItemSku, "gone", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = cat::find_code_match(conn, c.query, c.code);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, c.match) << static_cast<int>(c.query) << " " << c.code;
  }
}

// For "0060" both the variant and its item would match, and the variant is returned. The item is
// asked only when no active variant of an active item has the code.
TEST_F(CodeLookup, PluAndSkuTryTheVariantFirstThenTheItem) {
  struct Case {
    std::string_view code;
    std::optional<CodeMatch> by_plu;
    std::optional<CodeMatch> by_sku;
  };
  // Each code is tried both ways. "SOAP" fits a variant of "soap" and the separate item
  // "soap-item", and the variant wins across items too.
  const Case cases[] = {
      // The switched-off variant's PLU finds its item only because the item carries it too.
      {"0042", CodeMatch{"tea", std::nullopt, std::nullopt}, std::nullopt},
      {"0044", std::nullopt, std::nullopt},
      {"0043", CodeMatch{"tea", "tea-green", std::nullopt}, std::nullopt},
      {"0060", CodeMatch{"soap", "soap-red", std::nullopt}, std::nullopt},
      {"0050", std::nullopt, std::nullopt},
      {"abc123", std::nullopt, CodeMatch{"tea", std::nullopt, std::nullopt}},
      {"SOAP", std::nullopt, CodeMatch{"soap", "soap-red", std::nullopt}},
      {"TEA-G", std::nullopt, CodeMatch{"tea", "tea-green", std::nullopt}},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cat::find_by_plu(conn, c.code).value(), c.by_plu) << c.code;
    EXPECT_EQ(cat::find_by_sku(conn, c.code).value(), c.by_sku) << c.code;
  }
}

// Both codes belong to the item "tea", which is still stored. The variant query runs first and
// fails, and its error must be returned instead of going on to the item.
TEST_F(CodeLookup, StoreFailureIsReturned) {
  exec("DROP TABLE catalogue_variants");
  EXPECT_FALSE(cat::find_by_plu(conn, "0042").has_value());
  EXPECT_FALSE(cat::find_by_sku(conn, "abc123").has_value());
}

}  // namespace
