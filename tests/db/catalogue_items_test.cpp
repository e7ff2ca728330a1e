/*
 * Checks how stored catalogue rows turn into items, units and the catalogue's sequence number.
 * Tests write rows through the fixture's add_ helpers, or through raw SQL for changes the helpers
 * do not make, then read them back over the same connection. The loaders return a result that
 * holds either an error or a value, and for a single item or unit that value is itself optional,
 * so "not held" and "could not be read" stay apart. Error cases are brought about by dropping a
 * table or storing a value of the wrong type.
 */
#include "db/catalogue_items.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/catalogue_fixture.hpp"

namespace {

namespace cat = repo::catalogue;
using pricing::catalogue::ItemKind;
using pricing::catalogue::PriceUnit;
using pricing::catalogue::PricingType;
using pricing::tax::TaxType;
using testing_support::CatalogueDb;

class CatalogueItems : public CatalogueDb {
 protected:
  // Peels both layers of load_item's result. A store error and an absent item both record a
  // failure here, and an empty item is returned so that the calling test still reaches its own
  // comparison. Tests that expect an error or no item call load_item directly instead.
  CatalogueItem loaded(const std::string& uuid) {
    auto item = cat::load_item(conn, uuid);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(item.has_value()) << item.error().message();
    if (!item || !*item) {
      ADD_FAILURE() << "no item " << uuid;
      return {};
    }
    return std::move(**item);
  }
};

// Compares the whole item in one go, so a column read into the wrong field shows up wherever the
// two values differ. The deposit item "sack" gets no row here: its uuid is handed through as
// stored, while the stock unit and the sale unit's unit are resolved to full Unit values.
TEST_F(CatalogueItems, LoadsAnItemWithItsVariantsSaleUnitsAndStockUnit) {
  add_unit({.uuid = "kg", .name = "Kilogram", .symbol = "kg", .allows_decimals = true});
  add_unit({.uuid = "case", .name = "Case", .symbol = "cs"});
  add_item({.uuid = "rice",
            .name = "Rice",
            .kind = "product",
            .price_cents = 25000,
            .pricing_type = "per_unit",
            .price_unit = "kg",
            .max_price_cents = 30000,
            .min_charge_cents = 500,
            .sku = "RICE-1",
            .tax_code = "B",
            .stock_unit_uuid = "kg",
            .tracks_stock = true,
            .is_custom = true,
            .age_restricted = true,
            .deposit_item_uuid = "sack",
            .deposit_quantity = 2,
            .package_items = R"([{"service_id":7,"service_uuid":null,"name":"Wash","quantity":2,"vehicle_types":["car"]}])"});
  // The lower-case code "e" has to read as TaxType::E, and the variant keeps its own 30000 beside
  // the item's 25000.
  add_variant({.uuid = "basmati", .item_uuid = "rice", .name = "Basmati", .price_cents = 30000, .tax_code = "e"});
  // The factor comes back unscaled as 25000. The position is not part of the loaded ItemUnit; it
  // only decides the order of the list.
  add_item_unit({.uuid = "sack25", .item_uuid = "rice", .unit_uuid = "case", .variant_uuid = "basmati",
                 .factor_milli = 25000, .price_cents = 600000, .position = 1});

  // The item's is_active and the sale unit's can_sell are not set in the rows above, so their true
  // values here rest on the fixture's defaults.
  const CatalogueItem expected{
      .uuid = "rice",
      .kind = ItemKind::Product,
      .name = "Rice",
      .price_cents = 25000,
      .pricing_type = PricingType::PerUnit,
      .price_unit = PriceUnit::Kg,
      .max_price_cents = 30000,
      .min_charge_cents = 500,
      .tax_type = TaxType::B,
      .is_active = true,
      .is_custom = true,
      .tracks_stock = true,
      .sku = "RICE-1",
      .stock_unit = Unit{"kg", "Kilogram", "kg", true},
      .age_restricted = true,
      .is_deposit = false,
      .deposit_item_uuid = "sack",
      .deposit_quantity = 2,
      .package_items = {PackageItem{7, std::nullopt, "Wash", 2, {"car"}}},
      .variants = {CatalogueVariant{"basmati", "Basmati", 30000, TaxType::E, true}},
      .units = {ItemUnit{"sack25", "basmati", 25000, 600000, true, Unit{"case", "Case", "cs", false}}},
  };
  EXPECT_EQ(loaded("rice"), expected);
}

// A missing row is a successful read with nothing in it: the outer result holds a value and the
// inner optional is empty.
TEST_F(CatalogueItems, AnItemNotHeldIsNone) {
  auto item = cat::load_item(conn, "nothing");
  ASSERT_TRUE(item.has_value());
  EXPECT_FALSE(item->has_value());
}

// The loader does not filter on is_active; it reports the flag and leaves the decision to its
// caller.
TEST_F(CatalogueItems, SwitchedOffItemStillLoads) {
  add_item({.uuid = "old", .is_active = false});
  EXPECT_FALSE(loaded("old").is_active);
}

// The stored quantity is raised to 1 when it is lower, so 0 and -3 both load as 1, while 4 stays
// 4.
TEST_F(CatalogueItems, DepositQuantityIsAtLeastOne) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {4, 4}};
  for (auto [stored, expected] : cases) {
    // The stored number makes the uuid distinct, for example "item-3" for -3, so the cases can
    // share one table.
    const std::string uuid = "item" + std::to_string(stored);
    add_item({.uuid = uuid, .deposit_quantity = stored});
    EXPECT_EQ(loaded(uuid).deposit_quantity, expected) << stored;
  }
}

// Unknown text does not fail the load: a pricing type falls back to Fixed, and a price unit or tax
// code becomes none.
TEST_F(CatalogueItems, StoredTextsReadWithTheirDefaults) {
  struct Case {
    std::string kind;
    std::string pricing_type;
    std::optional<std::string> price_unit;
    std::optional<std::string> tax_code;
    ItemKind expected_kind;
    PricingType expected_pricing;
    std::optional<PriceUnit> expected_unit;
    std::optional<TaxType> expected_tax;
  };
  // Tax codes are trimmed and read in either case, so " b " gives B, but "F" and "AB" give none.
  // Price units and pricing types are matched exactly: "KG" gives no unit and "Range" gives Fixed,
  // where "range" gives Range.
  const Case cases[] = {
      {"service", "fixed", "sqm", "A", ItemKind::Service, PricingType::Fixed, PriceUnit::Sqm, TaxType::A},
      {"product", "", "KG", " b ", ItemKind::Product, PricingType::Fixed, std::nullopt, TaxType::B},
      {"product", "range", "", "F", ItemKind::Product, PricingType::Range, std::nullopt, std::nullopt},
      {"product", "Range", std::nullopt, "", ItemKind::Product, PricingType::Fixed, std::nullopt, std::nullopt},
      {"product", "per_unit", "piece", "AB", ItemKind::Product, PricingType::PerUnit, PriceUnit::Piece, std::nullopt},
      {"product", "per_unit", "sqft", std::nullopt, ItemKind::Product, PricingType::PerUnit, PriceUnit::Sqft,
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "item" + std::to_string(n++);
    add_item({.uuid = uuid, .kind = c.kind, .pricing_type = c.pricing_type, .price_unit = c.price_unit,
              .tax_code = c.tax_code});
    // The variant gets the item's tax code so that both readings are held to the same expected
    // value.
    add_variant({.uuid = uuid + "-v", .item_uuid = uuid, .tax_code = c.tax_code});
    const CatalogueItem item = loaded(uuid);
    EXPECT_EQ(item.kind, c.expected_kind) << uuid;
    EXPECT_EQ(item.pricing_type, c.expected_pricing) << uuid;
    EXPECT_EQ(item.price_unit, c.expected_unit) << uuid;
    EXPECT_EQ(item.tax_type, c.expected_tax) << uuid;
    // Stops the test before variants[0] is read from an empty list.
    ASSERT_EQ(item.variants.size(), 1u);
    EXPECT_EQ(item.variants[0].tax_type, c.expected_tax) << uuid;
  }
}

// "z-large" is stored first, so sorting by uuid would swap the two. A variant without a price
// keeps none instead of taking the item's, and the row of "trousers" must not leak in.
TEST_F(CatalogueItems, VariantsIncludeSwitchedOffOnesInStoredOrder) {
  add_item({.uuid = "shirt"});
  add_variant({.uuid = "z-large", .item_uuid = "shirt", .name = "Large", .price_cents = 1500});
  add_variant({.uuid = "a-small", .item_uuid = "shirt", .name = "Small", .is_active = false});
  add_variant({.uuid = "other", .item_uuid = "trousers", .name = "Long"});
  const std::vector<CatalogueVariant> expected{{"z-large", "Large", 1500, std::nullopt, true},
                                               {"a-small", "Small", std::nullopt, std::nullopt, false}};
  EXPECT_EQ(loaded("shirt").variants, expected);
}

// Two rows at position 0 would lead the list if they were kept: "off" is switched off and
// "no-unit" points at a unit that is not stored. A sale unit that cannot be sold stays, with its
// flag, and so does one whose unit is merely switched off.
TEST_F(CatalogueItems, SaleUnitsAreTheActiveOnesWhoseUnitExistsByPosition) {
  add_unit({.uuid = "pack", .name = "Pack", .symbol = "pk"});
  add_unit({.uuid = "retired", .name = "Dozen", .symbol = "dz", .is_active = false});
  add_item({.uuid = "eggs"});
  add_item_unit({.uuid = "third", .item_uuid = "eggs", .unit_uuid = "pack", .position = 3});
  add_item_unit({.uuid = "not-sellable", .item_uuid = "eggs", .unit_uuid = "pack", .can_sell = false, .position = 2});
  add_item_unit({.uuid = "off", .item_uuid = "eggs", .unit_uuid = "pack", .position = 0, .is_active = false});
  add_item_unit({.uuid = "no-unit", .item_uuid = "eggs", .unit_uuid = "missing", .position = 0});
  add_item_unit({.uuid = "unit-off", .item_uuid = "eggs", .unit_uuid = "retired", .position = 1});

  std::vector<std::pair<std::string, bool>> got;
  // Binding the range to a data member of the returned temporary keeps the whole item alive until
  // the loop ends.
  for (const auto& u : loaded("eggs").units) got.emplace_back(u.uuid, u.can_sell);
  const std::vector<std::pair<std::string, bool>> expected{{"unit-off", true}, {"not-sellable", false}, {"third", true}};
  EXPECT_EQ(got, expected);
}

// A dangling stock unit uuid is dropped without failing the load of the item.
TEST_F(CatalogueItems, StockUnitThatIsMissingLoadsAsNone) {
  add_item({.uuid = "loose", .stock_unit_uuid = "gone"});
  EXPECT_EQ(loaded("loose").stock_unit, std::nullopt);
}

// The texts cover an empty array, text that is not JSON, an object where an array is expected, and
// an entry whose name is a number. None of them may turn into a load error.
TEST_F(CatalogueItems, UnreadablePackageItemsGiveAnEmptyList) {
  for (std::string text : {"[]", "not json", R"({"name":"Wash"})", R"([{"name":7}])"}) {
    // The uuid "pkg" is used again on each pass, so the previous row has to go before the next one
    // is added.
    exec("DELETE FROM catalogue_items");
    add_item({.uuid = "pkg", .package_items = text});
    EXPECT_TRUE(loaded("pkg").package_items.empty()) << text;
  }
}

// SQLite lets the text 'ten' be stored in the price column, so the mismatch only comes to light on
// reading. It must surface as an error and not as a price of 0.
TEST_F(CatalogueItems, ValueOfTheWrongTypeIsAStoreError) {
  add_item({.uuid = "bad"});
  exec("UPDATE catalogue_items SET price_cents = 'ten' WHERE uuid = 'bad'");
  auto item = cat::load_item(conn, "bad");
  ASSERT_FALSE(item.has_value());
  EXPECT_TRUE(item.error().is<db::dberr::Sqlite>()) << item.error().message();
}

// Batch loading must agree with load_item for each uuid, whatever order or repetition the request
// has.
TEST_F(CatalogueItems, LoadingManyGivesEachHeldItemOnceAsLoadingItAlone) {
  add_unit({.uuid = "kg", .name = "Kilogram", .symbol = "kg", .allows_decimals = true});
  add_unit({.uuid = "pack", .name = "Pack", .symbol = "pk"});
  // More items than one query reads, sharing stock units, with their variants and sale units stored
  // interleaved across items and out of position order.
  std::vector<std::string> asked;
  // Every third item, 14 of the 40, shares the stock unit "kg"; the others have none.
  for (int i = 0; i < 40; ++i) {
    const std::string uuid = "item" + std::to_string(i);
    const testing_support::OptText stock_unit = i % 3 == 0 ? testing_support::OptText{"kg"} : std::nullopt;
    add_item({.uuid = uuid, .price_cents = 100 + i, .stock_unit_uuid = stock_unit});
    asked.push_back(uuid);
  }
  // Writing in rounds puts rows of six items (0, 7, 14, 21, 28, 35) between one another. Positions
  // run 5 and then 4, so "-u1" must load ahead of "-u0" although it was stored later.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; i += 7) {
      const std::string item = "item" + std::to_string(i);
      add_variant({.uuid = item + "-v" + std::to_string(round), .item_uuid = item, .name = "V" + std::to_string(round),
                   .is_active = round == 0});
      add_item_unit({.uuid = item + "-u" + std::to_string(round), .item_uuid = item, .unit_uuid = "pack",
                     .position = 5 - round});
    }
  }
  asked.push_back("item7");    // asked twice
  asked.push_back("missing");  // not held
  // "item39" now stands both first and last among the items, so a repeat is also met far from its
  // first mention. The request has 43 entries for 40 held items.
  asked.insert(asked.begin(), "item39");

  auto many = cat::load_items(conn, asked);
  ASSERT_TRUE(many.has_value()) << many.error().message();
  std::map<std::string, CatalogueItem> got;
  for (CatalogueItem& item : *many) {
    // The uuid is copied first because the failure message reads it after the item has been moved
    // from.
    const std::string uuid = item.uuid;
    // emplace reports false for a key already present, which is how an item returned twice is
    // caught.
    EXPECT_TRUE(got.emplace(uuid, std::move(item)).second) << uuid;
  }
  ASSERT_EQ(got.size(), 40u);
  for (const auto& [uuid, item] : got) EXPECT_EQ(item, loaded(uuid)) << uuid;
  EXPECT_TRUE(cat::load_items(conn, std::vector<std::string>{}).value().empty());
}

// A switched-off unit still loads and an unknown one is none. The table is dropped last: the call
// without a uuid still succeeds then, which shows that it runs no query, while the call with "kg"
// fails.
TEST_F(CatalogueItems, LoadUnitReadsNothingWithoutAUuid) {
  add_unit({.uuid = "kg", .name = "Kilogram", .symbol = "kg", .allows_decimals = true, .is_active = false});
  EXPECT_EQ(cat::load_unit(conn, "kg").value(), (Unit{"kg", "Kilogram", "kg", true}));
  EXPECT_EQ(cat::load_unit(conn, "lb").value(), std::nullopt);
  exec("DROP TABLE units");
  EXPECT_EQ(cat::load_unit(conn, std::nullopt).value(), std::nullopt);
  EXPECT_FALSE(cat::load_unit(conn, "kg").has_value());
}

// Each new row carries a higher number than those before it (5, 9, 11, 14), so the result moves
// only if that row's table is counted. An empty catalogue gives 0.
TEST_F(CatalogueItems, CatalogueSeqIsTheNewestOfItemsVariantsOffersAndSaleUnits) {
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 0);
  add_item({.uuid = "i", .updated_seq = 5});
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 5);
  add_item_unit({.uuid = "u", .item_uuid = "i", .unit_uuid = "pc", .updated_seq = 9});
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 9);
  add_variant({.uuid = "v", .item_uuid = "i", .updated_seq = 11});
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 11);
  exec("INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) "
       "VALUES ('o', 'Offer', 'percent_off', '10', '{}', 1, 14)");
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 14);

  // Categories, units, promotions and tax rates do not move it.
  add_category({.uuid = "c", .updated_seq = 90});
  add_unit({.uuid = "pc", .updated_seq = 91});
  exec("INSERT INTO promotions (uuid, name, kind, definition, is_active, updated_seq) "
       "VALUES ('p', 'Promo', 'tiered', '{}', 1, 92)");
  exec("INSERT INTO tax_rates (code, name, rate_basis_points, updated_seq) VALUES ('B', 'VAT', 1600, 93)");
  // Numbers 90 to 93 are now stored in the four other tables, yet the answer stays 14.
  EXPECT_EQ(cat::catalogue_seq(conn).value(), 14);
}

}  // namespace
