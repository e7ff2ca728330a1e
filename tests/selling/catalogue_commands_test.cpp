/*
 * Runs the catalogue commands against a real database file and compares their answers, mostly as
 * exact JSON text. The fixture writes rows through the connection it inherits, while the till
 * reads the same file through a database of its own, so a row has to be written before the command
 * that should see it. Search works on separate search rows, which need a refresh after an item or
 * variant is added. Tests outside the fixture use a till with no device installed: input can still
 * be classified there, but catalogue reads are refused.
 */
#include "selling/catalogue_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "db/catalogue_search.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace catalogue_commands_test {
namespace {

using testing_support::ItemRow;
using testing_support::ItemUnitRow;
using testing_support::UnitRow;
using testing_support::VariantRow;

// Appends the EAN-13 check digit to twelve digits. Digits at even indexes weigh 1, those at odd
// indexes 3, and the check digit lifts the sum to a multiple of ten. For 210004201250 the sum is
// 10 + 3 * 7 = 31, so 9 is added. The outer modulo turns 10 into 0 when the sum already ends in 0.
std::string ean13(std::string twelve) {
  int sum = 0;
  for (std::size_t i = 0; i < twelve.size(); ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  twelve += static_cast<char>('0' + (10 - sum % 10) % 10);
  return twelve;
}

// The catalogue fixture's database opened as the device of an enrolled till.
class CatalogueCommands : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    CatalogueDb::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // steps below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value());
    auto opened = database::Database::open(dir / "catalogue.db", testing_support::test_key(), 0);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->fill_reader_pool().has_value());
    till = testing_support::test_till(dir.path());
    ASSERT_TRUE(till
                    ->install_device(std::make_shared<till::OpenTill>(dir.path(), std::move(*opened), "till",
                                                                      std::nullopt,
                                                                      std::make_unique<secrets::MemoryStore>(),
                                                                      nullptr, false))
                    .has_value());
  }

  // Search finds an item through its search rows, so they are rebuilt here. A variant added later
  // needs another refresh of its item. ASSERT_TRUE leaves only this helper, and the calling test
  // goes on.
  void add_searchable(const ItemRow& row) {
    add_item(row);
    ASSERT_TRUE(repo::catalogue::refresh_search_rows(conn, row.uuid).has_value());
  }

  std::shared_ptr<till::Till> till;
};

// The 210 matching items exceed the upper bound, so the number of hits shows the limit in force
// and not the size of the catalogue: 0 is raised to 1, 500 is cut to 200, and 40 passes unchanged.
TEST_F(CatalogueCommands, SearchLimitIsHeldBetweenOneAndTwoHundred) {
  for (int i = 0; i < 210; ++i) add_searchable({.uuid = "soap-" + std::to_string(i), .name = "Soap bar"});
  const struct {
    std::uint32_t limit;
    std::size_t hits;
  } cases[] = {{0, 1}, {1, 1}, {40, 40}, {200, 200}, {500, 200}};
  for (const auto& c : cases) {
    auto hits = catalogue_ops::search_catalogue(*till, "soap", c.limit);
    ASSERT_TRUE(hits.has_value()) << hits.error().message();
    EXPECT_EQ(hits->size(), c.hits) << "limit " << c.limit;
  }
}

// Stock on hand is quantity plus local delta of the row for that exact item and variant. For milk
// that is 10.000 - 2.500 = 7.500, while its variant has its own row with 4.000. An empty
// variant_uuid marks the row of the item itself.
TEST_F(CatalogueCommands, SearchHitsCarryStockOnHandOfTheirOwnRow) {
  add_unit({.uuid = "u-pc"});
  add_searchable({.uuid = "milk", .name = "Milk", .price_cents = 6000, .stock_unit_uuid = "u-pc",
                  .tracks_stock = true, .package_items = R"([{"service_uuid":"s-1","name":"Wash","quantity":2}])"});
  add_variant({.uuid = "milk-l", .item_uuid = "milk", .name = "Large", .price_cents = 9000});
  // The variant came after the first refresh, so the item is refreshed again to make the variant
  // searchable too.
  ASSERT_TRUE(repo::catalogue::refresh_search_rows(conn, "milk").has_value());
  add_searchable({.uuid = "bread", .name = "Bread", .kind = "service", .price_cents = 5500});
  // Counted in thousandths, bread's quantity is the largest signed 64-bit value, so adding its
  // delta of 1.000 would overflow.
  exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) VALUES "
       "('milk', '', '10.000', 1, '-2.500'), ('milk', 'milk-l', '4.000', 1, '0.000'), "
       "('bread', '', '9223372036854775.807', 1, '1.000')");

  auto hits = catalogue_ops::search_catalogue(*till, "milk", 40);
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  ASSERT_EQ(hits->size(), 2U);
  // The order of the hits is not relied on; each is picked by whether it has a variant.
  const auto& item = (*hits)[0].variant_uuid ? (*hits)[1] : (*hits)[0];
  const auto& variant = (*hits)[0].variant_uuid ? (*hits)[0] : (*hits)[1];
  EXPECT_EQ(catalogue_ops::search_hits_json({item}),
            R"([{"item_uuid":"milk","variant_uuid":null,"name":"Milk","sku":null,"barcode":null,"price_cents":6000,)"
            R"("category_name":null,"image_url":null,"unit_symbol":"pc","available_stock":"7.500","tracks_stock":true,)"
            R"("is_service":false,"age_restricted":false,"package_items":[{"service_id":null,"service_uuid":"s-1",)"
            R"("name":"Wash","quantity":2,"vehicle_types":[]}]}])");
  EXPECT_EQ(variant.price_cents, 9000);
  EXPECT_EQ(variant.available_stock, pricing::Quantity{4000});

  // Without a row of its own the variant has no known stock. It does not fall back on the item's
  // 7.500.
  exec("DELETE FROM stock_levels WHERE item_uuid = 'milk' AND variant_uuid = 'milk-l'");
  hits = catalogue_ops::search_catalogue(*till, "Milk Large", 40);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ((*hits)[0].available_stock, std::nullopt);

  // A sum beyond the range shows the back office's quantity alone.
  hits = catalogue_ops::search_catalogue(*till, "bread", 40);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ((*hits)[0].available_stock, pricing::Quantity{9'223'372'036'854'775'807});
  EXPECT_TRUE((*hits)[0].is_service);
}

// The labels hold a two-digit prefix, five digits of item code and five of value. In 21 00042
// 01250 the code finds PLU 42 and the value is 1.250 kg. In 22 00042 20000 the value is 20000
// cents, which at 80000 a kilogram gives 0.250. Both answers keep the price of a full kilogram as
// the unit price.
TEST_F(CatalogueCommands, LookupCodeAnswersInItsJsonForm) {
  add_unit({.uuid = "u-pc"});
  add_item({.uuid = "soda", .name = "Soda", .price_cents = 100, .barcode = "111"});
  add_variant({.uuid = "soda-large", .item_uuid = "soda", .name = "Large", .price_cents = 85});
  // A factor of 6000 thousandths means six of the variant, priced at 6 * 85 = 510. The item's own
  // price of 100 plays no part.
  add_item_unit({.uuid = "soda-six", .item_uuid = "soda", .unit_uuid = "u-pc", .variant_uuid = "soda-large",
                 .factor_milli = 6000, .barcode = "444"});
  add_item({.uuid = "beef", .name = "Beef", .price_cents = 80000, .price_unit = "kg", .plu_code = "42"});
  add_item({.uuid = "tray", .name = "Tray", .price_cents = 900, .plu_code = "45"});
  exec("INSERT INTO scale_barcode_formats VALUES "
       "('f-weight', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
       "('f-price', 'Price', '22', 5, 5, 'price', 2, 0, 1, 1)");
  const std::string weight = ean13("210004201250");
  const std::string price = ean13("220004220000");
  const std::string tray = ean13("210004501250");
  std::string wrong = weight;
  // Picks a different digit, going from 9 to 0, so the code keeps its thirteen digits and only the
  // check digit is wrong.
  wrong.back() = wrong.back() == '9' ? '0' : static_cast<char>(wrong.back() + 1);

  const struct {
    std::string label;
    std::string scanned;
    std::string json;
  } cases[] = {
      {"sale unit priced by its factor", " 444 ",
       R"({"match":"item","item_uuid":"soda","variant_uuid":"soda-large","item_unit_uuid":"soda-six",)"
       R"("name":"Soda Large","unit_price_cents":510,"quantity":null,"embedded_price_cents":null,)"
       R"("scanned_barcode":"444","matched_by":"unit_barcode","age_restricted":false})"},
      {"weight label", weight,
       R"({"match":"item","item_uuid":"beef","variant_uuid":null,"item_unit_uuid":null,"name":"Beef",)"
       R"("unit_price_cents":80000,"quantity":"1.250","embedded_price_cents":null,"scanned_barcode":")" +
           weight + R"(","matched_by":"scale_weight","age_restricted":false})"},
      {"price label", price,
       R"({"match":"item","item_uuid":"beef","variant_uuid":null,"item_unit_uuid":null,"name":"Beef",)"
       R"("unit_price_cents":80000,"quantity":"0.250","embedded_price_cents":20000,"scanned_barcode":")" +
           price + R"(","matched_by":"scale_price","age_restricted":false})"},
      {"weight label of an item not sold by weight", tray,
       R"({"match":"not_sold_by_weight","code":")" + tray + R"(","item_uuid":"tray"})"},
      {"wrong check digit", wrong, R"({"match":"bad_check_digit","code":")" + wrong + R"("})"},
      {"unknown", "zzz", R"({"match":"not_found","code":"zzz"})"},
  };
  for (const auto& c : cases) {
    auto got = catalogue_ops::lookup_code(*till, c.scanned);
    ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().message();
    EXPECT_EQ(got->to_json(), c.json) << c.label;
  }
}

// By default even five characters count as typed, so these three are a scan only through the
// stored minimum. The Tab that ends them is taken as the suffix and left out of the code.
TEST_F(CatalogueCommands, ClassifyInputUsesTheDeviceScannerSettings) {
  ASSERT_TRUE(repo::local_settings::set(conn, "scanner.min_length", "3", 1).has_value());
  ASSERT_TRUE(repo::local_settings::set(conn, "scanner.suffix", "tab", 1).has_value());
  const std::vector<devices::KeyEvent> keys{{"1", 0}, {"2", 5}, {"3", 10}, {"Tab", 15}};
  auto got = catalogue_ops::classify_input(*till, keys);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(catalogue_ops::classification_json(*got), R"({"kind":"scan","code":"123"})");
}

// The cases sit on both sides of each bound: six characters make a scan and five do not, and gaps
// of 31 ms turn the same six characters into typed text. The closing Enter is not part of the text
// but is reported as submitted.
TEST(ClassifyInput, BeforeEnrolmentUsesTheDefaults) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  const std::vector<devices::KeyEvent> six{{"1", 0}, {"2", 5}, {"3", 10}, {"4", 15}, {"5", 20}, {"6", 25},
                                           {"Enter", 30}};
  const std::vector<devices::KeyEvent> slow{{"1", 0}, {"2", 31}, {"3", 62}, {"4", 93}, {"5", 124}, {"6", 155},
                                            {"Enter", 186}};
  const std::vector<devices::KeyEvent> five{{"1", 0}, {"2", 5}, {"3", 10}, {"4", 15}, {"5", 20}, {"Enter", 25}};
  const struct {
    const char* label;
    std::vector<devices::KeyEvent> keys;
    std::string json;
  } cases[] = {
      {"six fast characters and Enter", six, R"({"kind":"scan","code":"123456"})"},
      {"gaps above 30 ms", slow, R"({"kind":"typed","text":"123456","submitted":true})"},
      {"five characters", five, R"({"kind":"typed","text":"12345","submitted":true})"},
      {"no keys", {}, R"({"kind":"empty"})"},
  };
  for (const auto& c : cases) {
    auto got = catalogue_ops::classify_input(*till, c.keys);
    ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().message();
    EXPECT_EQ(catalogue_ops::classification_json(*got), c.json) << c.label;
  }
}

TEST(CatalogueCommandsWithoutDevice, ReadsNeedAnEnrolledTill) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  EXPECT_EQ(catalogue_ops::search_catalogue(*till, "soap", 40).error().code(), "not_enrolled");
  EXPECT_EQ(catalogue_ops::lookup_code(*till, "111").error().code(), "not_enrolled");
  EXPECT_EQ(catalogue_ops::quick_keys(*till, std::nullopt).error().code(), "not_enrolled");
}

// Having no layout is an ordinary answer and not an error.
TEST_F(CatalogueCommands, QuickKeysWithoutALayoutAnswerTheEmptyGrid) {
  auto grid = catalogue_ops::quick_keys(*till, std::nullopt);
  ASSERT_TRUE(grid.has_value()) << grid.error().message();
  EXPECT_EQ(grid->to_json(), R"({"layout_uuid":null,"name":"","columns":5,"pages":0,"keys":[]})");
}

// Neither key has a label, so each shows the name of its target. The inactive category makes its
// key unavailable but does not remove it from the grid, and a category key has no price. With keys
// on pages 0 and 2, pages comes out as 2.
TEST_F(CatalogueCommands, QuickKeysShowItemAndCategoryKeys) {
  add_category({.uuid = "cat-drinks", .name = "Drinks", .is_active = false});
  add_item({.uuid = "wash", .name = "Car wash", .price_cents = 50000, .age_restricted = true,
            .package_items = R"([{"service_uuid":"s-1","name":"Rinse","quantity":1,"vehicle_types":["suv"]}])"});
  exec("INSERT INTO quick_key_layouts VALUES ('l-1', 'branch-1', 'Front', 4, 0, 1)");
  exec("INSERT INTO quick_keys (uuid, layout_uuid, page, position, item_uuid, category_uuid, label, updated_seq) "
       "VALUES ('k-1', 'l-1', 0, 0, 'wash', NULL, NULL, 1), ('k-2', 'l-1', 2, 1, NULL, 'cat-drinks', NULL, 1)");

  auto grid = catalogue_ops::quick_keys(*till, std::nullopt);
  ASSERT_TRUE(grid.has_value()) << grid.error().message();
  EXPECT_EQ(grid->to_json(),
            R"({"layout_uuid":"l-1","name":"Front","columns":4,"pages":2,"keys":[)"
            R"({"key_uuid":"k-1","page":0,"position":0,"label":"Car wash","colour":null,"item_uuid":"wash",)"
            R"("variant_uuid":null,"item_unit_uuid":null,"category_uuid":null,"price_cents":50000,)"
            R"("is_available":true,"age_restricted":true,"package_items":[{"service_id":null,"service_uuid":"s-1",)"
            R"("name":"Rinse","quantity":1,"vehicle_types":["suv"]}]},)"
            R"({"key_uuid":"k-2","page":2,"position":1,"label":"Drinks","colour":null,"item_uuid":null,)"
            R"("variant_uuid":null,"item_unit_uuid":null,"category_uuid":"cat-drinks","price_cents":null,)"
            R"("is_available":false,"age_restricted":false,"package_items":[]}]})");
}

// The device stays installed in the till, so the call gets past the enrolment check and fails in
// the database, with a message naming the table whose row is gone.
TEST_F(CatalogueCommands, QuickKeysNeedTheDeviceRow) {
  exec("DELETE FROM device_state");
  auto grid = catalogue_ops::quick_keys(*till, std::nullopt);
  ASSERT_FALSE(grid.has_value());
  EXPECT_EQ(grid.error().message(), "database: not found: device_state");
}

}  // namespace
}  // namespace catalogue_commands_test
