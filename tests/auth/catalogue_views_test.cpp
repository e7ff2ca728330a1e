/*
 * Checks the read-only views behind a till's screens: recent sales, categories, item grids, item
 * options and scale barcode formats. Tests write rows through the fixture's connection, while the
 * views read the same database file through a device installed in a till. The device must
 * therefore be opened and installed before a view is called, and the last test shows what happens
 * without one. Recent sales also depend on the time zone and day start stored in the settings, and
 * on whether a shift is open.
 */
#include "auth/catalogue_views.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace catalogue_views_test {

namespace {

using testing_support::CategoryRow;
using testing_support::ItemRow;
using testing_support::ItemUnitRow;
using testing_support::OptInt;
using testing_support::OptText;
using testing_support::UnitRow;
using testing_support::VariantRow;

// Nairobi wall-clock time on a day of December 2026, in ms since 1970.
std::int64_t eat(unsigned day, int h, int m = 0) {
  using namespace std::chrono;
  // Nairobi is three hours ahead of UTC, so 04:00 there is 01:00 UTC on the same date.
  const auto t = sys_days{year{2026} / December / day} + hours{h} + minutes{m} - hours{3};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Ten in the morning; the business day began at four.
const std::int64_t kNow = eat(17, 10);

// A test names only the fields it cares about; the defaults give a completed cash sale that has no
// customer and is not synced. Designated initializers must follow the order of declaration, so
// moving a field breaks the calls below.
struct SaleRow {
  std::string uuid;
  std::string receipt;
  std::int64_t created_at = 0;
  // This shift is closed in SetUp, so a sale left with the default can be listed only by its time,
  // not by its shift.
  std::string shift = "shift-old";
  std::string staff = "staff-1";
  OptText customer{};
  std::string status = "completed";
  OptText payment_method = "cash";
  OptInt synced_at{};
  std::int64_t total_cents = 1000;
};

std::string error_code(const errors::PosError& e) { return e.code(); }

// The catalogue fixture's database, opened as the device of a till.
class ScreenCatalogue : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    CatalogueDb::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so it has to be checked here
    // before the database is used.
    if (HasFatalFailure()) return;
    // A second handle on the file the fixture already has open: conn writes the test rows, and the
    // views read them through this one.
    auto opened = database::Database::open(dir / "catalogue.db", testing_support::test_key(), 0);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->fill_reader_pool().has_value());
    // The database is moved into the OpenTill, so from here on it is reached through device and
    // not through opened.
    device = std::make_shared<till::OpenTill>(dir.path(), std::move(*opened), "till", std::nullopt,
                                              std::make_unique<secrets::MemoryStore>(), nullptr, false);
    till = testing_support::test_till(dir.path());
    ASSERT_TRUE(till->install_device(device).has_value());
    // With this zone and start time, kNow at 10:00 on the 17th falls in the business day that
    // began at 04:00 on the 17th.
    exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', )"
         R"('{"timezone": "Africa/Nairobi", "business_day_starts_at": "04:00"}', 1))");
    // A closed shift gives sales something to refer to while no shift is open, which is the
    // starting state for each test.
    add_shift("shift-old", true);
    exec(
        "INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
        "VALUES ('staff-1', 'Wanjiru', 'cashier', '[]', 0, 1, 1)");
  }

  // A shift counts as open until closed_at is set, so closing one takes a second statement after
  // the insert.
  void add_shift(const std::string& uuid, bool closed) {
    testing_support::insert_shift(conn, uuid);
    if (closed) exec("UPDATE shifts SET closed_at = 2000 WHERE uuid = '" + uuid + "'");
  }

  // The phone is bound before the name to match the column list, the reverse of the parameter
  // order. An absent name is stored as null.
  void add_customer(const std::string& uuid, const OptText& name, const std::string& phone) {
    ASSERT_TRUE(conn.execute("INSERT INTO customers (uuid, phone, name, points_balance, updated_seq) "
                             "VALUES (?1, ?2, ?3, 0, 1)",
                             uuid, phone, name)
                    .has_value());
  }

  // The subtotal, total and paid amounts all take total_cents, with discounts and change at zero,
  // so the amounts agree with one another. A failed insert ends only this helper; the test itself
  // goes on, already marked as failed.
  void add_sale(const SaleRow& r) {
    auto stored = conn.execute(
        "INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
        "customer_uuid, status, payment_method, subtotal_cents, offer_discount_cents, staff_discount_cents, "
        "sale_discount_cents, reward_discount_cents, prices_include_tax, total_cents, paid_cents, change_cents, "
        "catalogue_seq_used, priced_offline, created_at, synced_at) "
        "VALUES (?1, ?2, 1, 1, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 0, 0, 1, ?8, ?8, 0, 1, 0, ?9, ?10)",
        r.uuid, r.receipt, r.shift, r.staff, r.customer, r.status, r.payment_method, r.total_cents, r.created_at,
        r.synced_at);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Lines differ only in their uuid, sale and by_reward, which is enough for the tests, since they
  // look at how many lines are counted.
  void add_line(const std::string& sale_uuid, const std::string& uuid, bool by_reward) {
    auto stored = conn.execute(
        "INSERT INTO sale_lines (uuid, sale_uuid, position, unit_factor_milli, name, quantity, unit_price_cents, "
        "price_cents, offer_discount_cents, staff_discount_cents, reward_discount_cents, charged_cents, "
        "sale_discount_share_cents, net_cents, tracks_stock, stock_quantity, is_custom, added_by_reward) "
        "VALUES (?1, ?2, 1, 1000, 'Soda', '1.000', 100, 100, 0, 0, 0, 100, 0, 100, 0, '1.000', 0, ?3)",
        uuid, sale_uuid, by_reward);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // The uuid and receipt number are derived from the sale, so this can be called once per sale; a
  // second call would repeat them.
  void add_return(const std::string& sale_uuid) {
    auto stored = conn.execute(
        "INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
        "staff_uuid, reason, refund_cents, refund_method, created_at) "
        "VALUES (?1, ?2, ?3, 1, 1, 'shift-old', 'staff-1', 'damaged', 100, 'cash', 1)",
        "return-" + sale_uuid, sale_uuid, "RET-" + sale_uuid);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Quantity and delta are decimal text with three places. The views add them to get the available
  // stock.
  void add_stock(const std::string& item_uuid, const std::string& quantity, const std::string& delta) {
    ASSERT_TRUE(conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                             "VALUES (?1, '', ?2, 1, ?3)",
                             item_uuid, quantity, delta)
                    .has_value());
  }

  // Uses the variant of the view that takes the time, so results do not depend on the real clock.
  // An error is reported as a failure and gives an empty list.
  std::vector<std::string> receipts(const std::optional<std::string>& query) {
    auto sales = screen_ops::recent_sales_at(*till, query, kNow);
    EXPECT_TRUE(sales.has_value()) << sales.error().message();
    std::vector<std::string> out;
    if (sales)
      for (const auto& s : *sales) out.push_back(s.receipt_number);
    return out;
  }

  // Reduces a grid to its names in order, for tests about filtering and sorting. The result is
  // passed in, so the same check serves each grid view.
  std::vector<std::string> names(const std::expected<std::vector<CatalogueListItem>, errors::PosError>& items) {
    EXPECT_TRUE(items.has_value()) << items.error().message();
    std::vector<std::string> out;
    if (items)
      for (const auto& i : *items) out.push_back(i.name);
    return out;
  }

  // On an error the test is marked failed and gets empty options, so the caller checks the number
  // of units before indexing them.
  ItemOptions options_of(const std::string& item_uuid) {
    auto options = screen_ops::item_options(*till, item_uuid);
    EXPECT_TRUE(options.has_value()) << options.error().message();
    return options.value_or(ItemOptions{});
  }

  // Kept beside the till so that a test can reach the database directly, for example to hold its
  // writer.
  std::shared_ptr<till::OpenTill> device;
  std::shared_ptr<till::Till> till;
};

using Strings = std::vector<std::string>;

// ---- Recent sales ----

TEST_F(ScreenCatalogue, WithoutAnOpenShiftRecentSalesAreThoseSinceTheBusinessDayBeganNewestFirst) {
  // One minute before the day start, so it is left out. A-2 falls exactly on 04:00 and is kept,
  // which makes the start inclusive.
  add_sale({.uuid = "s1", .receipt = "A-1", .created_at = eat(17, 3, 59)});
  add_sale({.uuid = "s2", .receipt = "A-2", .created_at = eat(17, 4, 0)});
  add_sale({.uuid = "s3", .receipt = "A-3", .created_at = eat(17, 9, 30)});

  auto sales = screen_ops::recent_sales_at(*till, std::nullopt, kNow);
  ASSERT_TRUE(sales.has_value()) << sales.error().message();
  ASSERT_EQ(sales->size(), 2u);
  EXPECT_EQ((*sales)[0].receipt_number, "A-3");
  EXPECT_EQ((*sales)[1].receipt_number, "A-2");
  // shift-old is closed, so none of the sales belongs to a current shift.
  for (const auto& s : *sales) EXPECT_FALSE(s.in_current_shift);
}

TEST_F(ScreenCatalogue, AShiftOpenSinceBeforeTheBusinessDayBringsItsEarlierSales) {
  // The open shift widens the list beyond the business day, but only for its own sales. A-1 and
  // A-2 are both from the evening before; A-1 is kept for its shift, while A-2 belongs to the
  // closed one and is dropped.
  add_shift("shift-now", false);
  add_sale({.uuid = "s1", .receipt = "A-1", .created_at = eat(16, 20, 0), .shift = "shift-now"});
  add_sale({.uuid = "s2", .receipt = "A-2", .created_at = eat(16, 21, 0)});
  add_sale({.uuid = "s3", .receipt = "A-3", .created_at = eat(17, 8, 0)});

  auto sales = screen_ops::recent_sales_at(*till, std::nullopt, kNow);
  ASSERT_TRUE(sales.has_value()) << sales.error().message();
  ASSERT_EQ(sales->size(), 2u);
  EXPECT_EQ((*sales)[0].receipt_number, "A-3");
  // Listed for its time alone: it was sold today but under the closed shift.
  EXPECT_FALSE((*sales)[0].in_current_shift);
  EXPECT_EQ((*sales)[1].receipt_number, "A-1");
  EXPECT_TRUE((*sales)[1].in_current_shift);
}

TEST_F(ScreenCatalogue, RecentSaleRowsCarryTheirSellerCustomerLinesSyncAndReturns) {
  add_customer("c-named", "Achieng", "0712000001");
  add_customer("c-unnamed", std::nullopt, "0712000002");
  add_sale({.uuid = "s1",
            .receipt = "A-1",
            .created_at = eat(17, 5, 0),
            .customer = "c-named",
            .status = "voided",
            .payment_method = std::nullopt,
            .synced_at = 123,
            .total_cents = 25000});
  // Two ordinary lines and one added by a reward. The expected line_count is 2, so reward lines
  // are not counted.
  add_line("s1", "l1", false);
  add_line("s1", "l2", false);
  add_line("s1", "l3", true);
  add_return("s1");
  // No staff row has this uuid. The sale must still be listed, with no seller name, rather than
  // vanish from the list.
  add_sale({.uuid = "s2", .receipt = "A-2", .created_at = eat(17, 6, 0), .staff = "staff-gone"});
  add_sale({.uuid = "s3", .receipt = "A-3", .created_at = eat(17, 7, 0), .customer = "c-unnamed"});

  auto sales = screen_ops::recent_sales_at(*till, std::nullopt, kNow);
  ASSERT_TRUE(sales.has_value()) << sales.error().message();
  ASSERT_EQ(sales->size(), 3u);
  // The oldest sale comes last. synced follows from synced_at being set, and has_returns from the
  // one return row. A voided sale is still listed with its full total.
  EXPECT_EQ((*sales)[2], (RecentSale{.sale_uuid = "s1",
                                     .receipt_number = "A-1",
                                     .sold_at = eat(17, 5, 0),
                                     .total_cents = 25000,
                                     .status = "voided",
                                     .payment_method = std::nullopt,
                                     .staff_name = "Wanjiru",
                                     .customer_name = "Achieng",
                                     .line_count = 2,
                                     .in_current_shift = false,
                                     .synced = true,
                                     .has_returns = true}));
  // The bare case: no customer, lines, sync time or return. Those give nulls, zero and false, not
  // a missing row.
  EXPECT_EQ((*sales)[1], (RecentSale{.sale_uuid = "s2",
                                     .receipt_number = "A-2",
                                     .sold_at = eat(17, 6, 0),
                                     .total_cents = 1000,
                                     .status = "completed",
                                     .payment_method = "cash",
                                     .staff_name = std::nullopt,
                                     .customer_name = std::nullopt,
                                     .line_count = 0,
                                     .in_current_shift = false,
                                     .synced = false,
                                     .has_returns = false}));
  // A customer without a name gives no name; the phone number is not shown in its place.
  EXPECT_EQ((*sales)[0].customer_name, std::nullopt);
  EXPECT_EQ((*sales)[0].staff_name, "Wanjiru");
}

TEST_F(ScreenCatalogue, TheQueryMatchesReceiptCustomerNameOrPhone) {
  add_customer("c1", "Achieng Otieno", "0712345678");
  add_sale({.uuid = "s1", .receipt = "A-0100", .created_at = eat(17, 5, 0), .customer = "c1"});
  add_sale({.uuid = "s2", .receipt = "A-0200", .created_at = eat(17, 6, 0)});
  add_sale({.uuid = "s3", .receipt = "B-0300", .created_at = eat(17, 7, 0)});
  const Strings all = {"B-0300", "A-0200", "A-0100"};
  struct Case {
    std::optional<std::string> query;
    Strings expected;
  };
  // Blank queries filter nothing, and outer spaces are trimmed. Other text is matched anywhere in
  // the field without regard to case, and % and _ keep their meaning as SQL wildcards: %02%00
  // finds A-0200, which has 02 followed by 00, but not A-0100.
  const Case cases[] = {
      {std::nullopt, all},
      {"", all},
      {"   ", all},
      {"%", all},
      {"achieng", {"A-0100"}},
      {" 0712 ", {"A-0100"}},
      {"b-03", {"B-0300"}},
      {"A_02", {"A-0200"}},  // "_" is any one character
      {"%02%00", {"A-0200"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(receipts(c.query), c.expected) << c.query.value_or("(none)");
}

TEST_F(ScreenCatalogue, RecentSalesStopAtTwoHundred) {
  // Sales are one millisecond apart, so their order is certain. With 201 of them the cap drops the
  // oldest, R-0, and leaves R-200 down to R-1.
  for (int i = 0; i < 201; ++i)
    add_sale({.uuid = "s" + std::to_string(i), .receipt = "R-" + std::to_string(i), .created_at = eat(17, 5, 0) + i});
  const Strings got = receipts(std::nullopt);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front(), "R-200");
  EXPECT_EQ(got.back(), "R-1");
}

// ---- Categories and item grids ----

TEST_F(ScreenCatalogue, CategoriesAreActiveOnesInPositionOrderCountingTheirOwnSellableItems) {
  // Drinks and Bakery share position 2 and are added out of name order, so the result shows that
  // ties are settled by name.
  add_category({.uuid = "drinks", .name = "Drinks", .position = 2});
  add_category({.uuid = "food", .name = "Food", .position = 1});
  add_category({.uuid = "bakery", .name = "Bakery", .position = 2});
  add_category({.uuid = "sodas", .name = "Sodas", .parent_uuid = "drinks", .position = 3});
  add_category({.uuid = "old", .name = "Old", .is_active = false});
  add_item({.uuid = "i1", .category_uuid = "drinks"});
  add_item({.uuid = "i2", .category_uuid = "drinks"});
  // Neither this inactive item nor the custom one after it is counted, which leaves Drinks with 2.
  add_item({.uuid = "i3", .category_uuid = "drinks", .is_active = false});
  add_item({.uuid = "i4", .category_uuid = "drinks", .is_custom = true});
  // Counts for Sodas only; a parent's number does not include the items of its children.
  add_item({.uuid = "i5", .category_uuid = "sodas"});

  auto entries = screen_ops::categories(*till);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  // Categories without items stay in the list with a count of 0, while the inactive one is absent.
  EXPECT_EQ(*entries, (std::vector<CategoryEntry>{{"food", std::nullopt, "Food", 0},
                                                  {"bakery", std::nullopt, "Bakery", 0},
                                                  {"drinks", std::nullopt, "Drinks", 2},
                                                  {"sodas", "drinks", "Sodas", 1}}));
}

TEST_F(ScreenCatalogue, CategoryItemsFilterByCategoryOrByHavingNone) {
  add_category({.uuid = "drinks", .name = "Drinks"});
  add_item({.uuid = "i1", .name = "Tea", .category_uuid = "drinks"});
  add_item({.uuid = "i2", .name = "Bread"});
  // An empty category_uuid is treated like a null one, so Cake is listed among the items that have
  // no category.
  add_item({.uuid = "i3", .name = "Cake", .category_uuid = ""});
  add_item({.uuid = "i4", .name = "Old tea", .category_uuid = "drinks", .is_active = false});
  // Custom items stay out of the grid, even though this one has no category and would otherwise
  // match.
  add_item({.uuid = "i5", .name = "Open price", .is_custom = true});

  EXPECT_EQ(names(screen_ops::category_items(*till, "drinks")), Strings{"Tea"});
  EXPECT_EQ(names(screen_ops::category_items(*till, std::nullopt)), (Strings{"Bread", "Cake"}));
  // An unknown category gives an empty list and not an error.
  EXPECT_EQ(names(screen_ops::category_items(*till, "unknown")), Strings{});
}

TEST_F(ScreenCatalogue, AllItemsListsActiveItemsBySortOrderThenNameUpToFiveHundred) {
  // Sort order decides first: Apple has 2 and so comes after Zebra cake, and names settle only the
  // tie at 1.
  add_item({.uuid = "a", .name = "Zebra cake", .sort_order = 1});
  add_item({.uuid = "b", .name = "Apple", .sort_order = 2});
  add_item({.uuid = "c", .name = "Mango", .sort_order = 1});
  EXPECT_EQ(names(screen_ops::all_items(*till)), (Strings{"Mango", "Zebra cake", "Apple"}));

  // A single transaction spares a commit for each of the 500 inserts.
  exec("BEGIN");
  for (int i = 0; i < 500; ++i) add_item({.uuid = "bulk-" + std::to_string(i), .name = "Bulk", .sort_order = 9});
  exec("COMMIT");
  auto items = screen_ops::all_items(*till);
  ASSERT_TRUE(items.has_value());
  // There are 503 items by now. The bulk ones have sort order 9, so the cap cuts three of them and
  // Mango stays first.
  EXPECT_EQ(items->size(), 500u);
  EXPECT_EQ((*items)[0].name, "Mango");
}

TEST_F(ScreenCatalogue, GridItemsCarryCategoryUnitStockAndItemFacts) {
  // The items have equal sort orders, so they come back by name: Full wash, Rice, Salt, Sugar. The
  // indexes below rely on that.
  add_category({.uuid = "wash", .name = "Car wash"});
  add_unit({.uuid = "kg", .name = "Kilogram", .symbol = "kg", .allows_decimals = true});
  // Its category does not exist. Rice must still be listed, with category_name empty.
  add_item({.uuid = "rice",
            .name = "Rice",
            .price_cents = 15000,
            .category_uuid = "wash-gone",
            .sku = "RC-1",
            .barcode = "600100",
            .stock_unit_uuid = "kg",
            .tracks_stock = true,
            .image_url = "https://img/rice.png"});
  // The package JSON gives only a name, a quantity and vehicle types, so the first two fields of
  // the expected PackageItem are empty.
  add_item({.uuid = "full",
            .name = "Full wash",
            .kind = "service",
            .price_cents = 80000,
            .category_uuid = "wash",
            .age_restricted = true,
            .package_items = R"([{"name": "Vacuum", "quantity": 2, "vehicle_types": ["car"]}])"});
  add_item({.uuid = "salt", .name = "Salt", .tracks_stock = true});
  add_item({.uuid = "sugar", .name = "Sugar"});
  // 12.500 minus 2.250 is 10.250, held as 10250 thousandths.
  add_stock("rice", "12.500", "-2.250");
  // In thousandths this is 9,223,372,036,854,775,000, only 807 below the largest 64-bit integer,
  // so adding 1.000 (1000 thousandths) would overflow.
  add_stock("sugar", "9223372036854775.000", "1.000");

  auto items = screen_ops::all_items(*till);
  ASSERT_TRUE(items.has_value()) << items.error().message();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0],
            (CatalogueListItem{.item_uuid = "full",
                               .variant_uuid = std::nullopt,
                               .name = "Full wash",
                               .sku = std::nullopt,
                               .barcode = std::nullopt,
                               .price_cents = 80000,
                               .category_name = "Car wash",
                               .image_url = std::nullopt,
                               .unit_symbol = std::nullopt,
                               .available_stock = std::nullopt,
                               .tracks_stock = false,
                               .is_service = true,
                               .age_restricted = true,
                               .package_items = {PackageItem{std::nullopt, std::nullopt, "Vacuum", 2, {"car"}}}}));
  EXPECT_EQ((*items)[1], (CatalogueListItem{.item_uuid = "rice",
                                            .variant_uuid = std::nullopt,
                                            .name = "Rice",
                                            .sku = "RC-1",
                                            .barcode = "600100",
                                            .price_cents = 15000,
                                            .category_name = std::nullopt,
                                            .image_url = "https://img/rice.png",
                                            .unit_symbol = "kg",
                                            .available_stock = pricing::Quantity{10250},
                                            .tracks_stock = true,
                                            .is_service = false,
                                            .age_restricted = false,
                                            .package_items = {}}));
  // No stock row: unknown, even for an item that tracks stock.
  EXPECT_EQ((*items)[2].name, "Salt");
  EXPECT_EQ((*items)[2].available_stock, std::nullopt);
  // A sum beyond the range shows the back office's quantity.
  EXPECT_EQ((*items)[3].name, "Sugar");
  // Sugar was added without tracks_stock and still shows a quantity: what is available depends on
  // the stock row, not on that flag.
  EXPECT_EQ((*items)[3].available_stock, pricing::Quantity{9223372036854775000});
}

TEST_F(ScreenCatalogue, AStockRowThatDoesNotReadFailsTheWholeGrid) {
  add_item({.uuid = "a", .name = "A"});
  add_item({.uuid = "b", .name = "B"});
  // The text is not a number. Item A is sound, yet the view answers an error for the whole list
  // instead of leaving B out or showing it without stock.
  add_stock("b", "lots", "0.000");
  auto items = screen_ops::all_items(*till);
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().serialize()["error"], "database");
}

// ---- Item options ----

TEST_F(ScreenCatalogue, UnitsOfSaleArePricedFromTheItemPriceUnlessTheyHaveTheirOwn) {
  add_unit({.uuid = "pc", .name = "Piece", .symbol = "pc"});
  add_unit({.uuid = "crate", .name = "Crate", .symbol = "cr"});
  add_unit({.uuid = "third", .name = "Third", .symbol = "3rd", .allows_decimals = true});
  struct Case {
    std::int64_t item_price;
    std::int64_t factor;
    OptInt own_price;
    std::string name;
    std::int64_t expected;
  };
  // Without its own price, a unit costs the item price times the factor over 1000, rounded to the
  // nearest cent: 12500 x 6000 / 1000 is 75000, and -150 x 0.333 is -49.95, which becomes -50. An
  // own price is used as it stands. The name drops trailing zeros from the factor, and at a factor
  // of exactly 1 it leaves out the "of" part.
  const Case cases[] = {
      {12500, 6000, std::nullopt, "Crate of 6 pc", 75000},
      {100, 333, std::nullopt, "Third of 0.333 pc", 33},
      {150, 333, std::nullopt, "Third of 0.333 pc", 50},  // 49.95 rounds up
      {-150, 333, std::nullopt, "Third of 0.333 pc", -50},
      {12500, 24500, 290000, "Crate of 24.5 pc", 290000},
      {12500, 1000, 13000, "Crate", 13000},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string item = "item-" + std::to_string(++n);
    // A new item for each case, so that earlier units of sale do not show up in its options.
    add_item({.uuid = item, .price_cents = c.item_price, .stock_unit_uuid = "pc"});
    add_item_unit({.uuid = item + "-unit",
                   .item_uuid = item,
                   .unit_uuid = c.factor == 333 ? "third" : "crate",
                   .factor_milli = c.factor,
                   .price_cents = c.own_price});
    const ItemOptions options = options_of(item);
    // The base unit always takes the first place here, so the unit under test is at index 1.
    ASSERT_EQ(options.units.size(), 2u) << item;
    EXPECT_EQ(options.units[1], (SaleUnitOption{.item_unit_uuid = item + "-unit",
                                                .name = c.name,
                                                .symbol = c.factor == 333 ? "3rd" : "cr",
                                                .factor_milli = c.factor,
                                                .price_cents = c.expected,
                                                .allows_decimals = c.factor == 333,
                                                .is_default = false}))
        << item;
  }
}

TEST_F(ScreenCatalogue, TheBaseUnitFollowsPerKilogramPricingOrTheStockUnit) {
  add_unit({.uuid = "g", .name = "Gram", .symbol = "g", .allows_decimals = true});
  add_unit({.uuid = "pc", .name = "Piece", .symbol = "pc", .allows_decimals = false});
  // Priced per kilogram but stocked by the piece: the price unit wins, so the base is Kilogram and
  // decimals are allowed.
  add_item({.uuid = "beef",
            .name = "Beef",
            .price_cents = 90000,
            .pricing_type = "per_unit",
            .price_unit = "kg",
            .stock_unit_uuid = "pc"});
  add_item({.uuid = "spice", .name = "Spice", .price_cents = 20, .stock_unit_uuid = "g"});
  add_item({.uuid = "pen", .name = "Pen", .price_cents = 5000});
  // Per-unit pricing in a unit other than kg does not change the base, so the rug is sold by the
  // piece.
  add_item({.uuid = "rug", .name = "Rug", .price_cents = 5000, .pricing_type = "per_unit", .price_unit = "sqm"});
  struct Case {
    std::string item;
    SaleUnitOption base;
    bool sold_by_weight;
    bool priced_per_kg;
  };
  // sold_by_weight and priced_per_kg are separate facts: spice is stocked in grams and so is sold
  // by weight, but its price of 20 is for one gram.
  const Case cases[] = {
      {"beef", {std::nullopt, "Kilogram", "kg", 1000, 90000, true, true}, true, true},
      {"spice", {std::nullopt, "Gram", "g", 1000, 20, true, true}, true, false},
      {"pen", {std::nullopt, "Piece", "pc", 1000, 5000, false, true}, false, false},
      {"rug", {std::nullopt, "Piece", "pc", 1000, 5000, false, true}, false, false},
  };
  for (const auto& c : cases) {
    const ItemOptions options = options_of(c.item);
    // These items have no units of sale of their own, so the base is the only entry and also the
    // default.
    ASSERT_EQ(options.units.size(), 1u) << c.item;
    EXPECT_EQ(options.item_uuid, c.item);
    EXPECT_EQ(options.units[0], c.base) << c.item;
    EXPECT_EQ(options.allows_decimals, c.base.allows_decimals) << c.item;
    EXPECT_EQ(options.sold_by_weight, c.sold_by_weight) << c.item;
    EXPECT_EQ(options.priced_per_kg, c.priced_per_kg) << c.item;
  }
}

TEST_F(ScreenCatalogue, UnitsOfSaleSkipTheBaseRepeatAndTheLastMarkedDefaultWins) {
  add_unit({.uuid = "pc", .name = "Piece", .symbol = "pc"});
  add_unit({.uuid = "pack", .name = "Pack", .symbol = "pk"});
  add_item({.uuid = "soap", .name = "Soap", .price_cents = 100, .stock_unit_uuid = "pc"});
  // Same unit as the base with a factor of 1, so listing it would show Piece twice.
  add_item_unit({.uuid = "same", .item_uuid = "soap", .unit_uuid = "pc", .factor_milli = 1000});
  // p12 and p6 are both marked as default. p12 is added first but has the later position, so the
  // outcome shows that list order decides and not insertion order.
  add_item_unit({.uuid = "p12",
                 .item_uuid = "soap",
                 .unit_uuid = "pack",
                 .factor_milli = 12000,
                 .is_default_sale = true,
                 .position = 2});
  add_item_unit({.uuid = "p6",
                 .item_uuid = "soap",
                 .unit_uuid = "pack",
                 .factor_milli = 6000,
                 .is_default_sale = true,
                 .position = 1});
  add_item_unit({.uuid = "p3", .item_uuid = "soap", .unit_uuid = "pack", .factor_milli = 3000, .position = 2});
  // This unit and the next two must all stay out: one is inactive, one cannot be sold, and one
  // belongs to a single variant.
  add_item_unit({.uuid = "off", .item_uuid = "soap", .unit_uuid = "pack", .factor_milli = 2000, .is_active = false});
  add_item_unit(
      {.uuid = "buy-only", .item_uuid = "soap", .unit_uuid = "pack", .factor_milli = 4000, .can_sell = false});
  add_item_unit(
      {.uuid = "of-variant", .item_uuid = "soap", .unit_uuid = "pack", .variant_uuid = "v1", .factor_milli = 5000});

  const ItemOptions options = options_of("soap");
  Strings order;
  Strings defaults;
  for (const auto& u : options.units) {
    order.push_back(u.item_unit_uuid.value_or("base"));
    if (u.is_default) defaults.push_back(u.item_unit_uuid.value_or("base"));
  }
  // p6 leads by position. p3 and p12 share position 2, and the smaller factor comes first although
  // p12 was added earlier.
  EXPECT_EQ(order, (Strings{"base", "p6", "p3", "p12"}));
  // The base loses its default mark once a unit of sale is marked, so exactly one entry is the
  // default.
  EXPECT_EQ(defaults, Strings{"p12"});
}

TEST_F(ScreenCatalogue, VariantsAreActiveOnesByNameWithTheItemPriceWhenTheyHaveNone) {
  add_item({.uuid = "shirt", .name = "Shirt", .price_cents = 150000});
  add_variant({.uuid = "v-red", .item_uuid = "shirt", .name = "Red", .price_cents = 160000});
  add_variant({.uuid = "v-blue", .item_uuid = "shirt", .name = "Blue"});
  // Amber would sort first, so its absence shows that inactive variants are filtered out.
  add_variant({.uuid = "v-old", .item_uuid = "shirt", .name = "Amber", .is_active = false});
  // Blue has no price of its own and takes the item's 150000; Red keeps 160000.
  EXPECT_EQ(options_of("shirt").variants,
            (std::vector<VariantOption>{{"v-blue", "Blue", 150000}, {"v-red", "Red", 160000}}));
}

TEST_F(ScreenCatalogue, AnUnknownItemIsNotFoundByItsUuid) {
  auto options = screen_ops::item_options(*till, "no-such-item");
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error().code(), "not_found");
  // The error carries the uuid that was asked for, so the caller can tell what was missing.
  EXPECT_EQ(options.error().serialize()["what"], "no-such-item");
}

TEST_F(ScreenCatalogue, AnItemThatCannotBeReadAnswersTheDatabaseErrorNotNotFound) {
  // The item is present in both cases and only reading it fails, once on a single value and once
  // on the whole query. Answering not_found would hide a broken database behind a missing item.
  const struct {
    const char* what;
    const char* change;
  } cases[] = {
      {"unreadable price", "UPDATE catalogue_items SET price_cents = 'lots' WHERE uuid = 'tea'"},
      {"failed query", "ALTER TABLE catalogue_items RENAME TO items_gone"},
  };
  for (const auto& c : cases) {
    // Added afresh on each pass, because the end of the loop empties the table.
    add_item({.uuid = "tea", .name = "Tea", .price_cents = 5000});
    exec(c.change);
    auto options = screen_ops::item_options(*till, "tea");
    ASSERT_FALSE(options.has_value()) << c.what;
    EXPECT_EQ(options.error().serialize()["error"], "database") << c.what;
    // The table must get its name back before the delete, which refers to it by that name.
    if (std::string_view(c.what) == "failed query") exec("ALTER TABLE items_gone RENAME TO catalogue_items");
    exec("DELETE FROM catalogue_items");
  }
}

// ---- Scale formats and the frame ----

TEST_F(ScreenCatalogue, ScaleBarcodeFormatsAreTheActiveOnesInStoredOrder) {
  // f2 is inserted before f1, so the expected order follows insertion and not the uuid or prefix.
  // f0 is inactive and is left out.
  exec(
      "INSERT INTO scale_barcode_formats (uuid, name, prefix, item_code_length, value_length, value_type, "
      "value_decimals, has_value_check_digit, is_active, updated_seq) VALUES "
      "('f2', 'Price', '22', 5, 5, 'price', 2, 1, 1, 1), ('f1', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
      "('f0', 'Old', '20', 5, 5, 'weight', 3, 0, 0, 1)");
  auto formats = screen_ops::scale_barcode_formats(*till);
  ASSERT_TRUE(formats.has_value()) << formats.error().message();
  EXPECT_EQ(*formats, (std::vector<ScaleBarcodeFormat>{{"f2", "Price", "22", 5, 5, "price", 2, true, true},
                                                       {"f1", "Weight", "21", 5, 5, "weight", 3, false, true}}));
}

TEST_F(ScreenCatalogue, ViewsAnswerWhileTheWriterIsHeld) {
  add_category({.uuid = "drinks", .name = "Drinks"});
  // The guard holds the writer until the test ends, so categories has to be answered by a reader.
  // A view that asked for the writer could not finish here.
  auto writer = device->database().lock_writer();
  ASSERT_TRUE(writer.has_value());
  auto entries = screen_ops::categories(*till);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_EQ(entries->size(), 1u);
}

// Uses no fixture, because the point is a till on which no device was installed.
TEST(ScreenCatalogueGate, EveryViewNeedsAnOpenedDevice) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  EXPECT_EQ(error_code(screen_ops::recent_sales(*till, std::nullopt).error()), "not_enrolled");
  EXPECT_EQ(error_code(screen_ops::categories(*till).error()), "not_enrolled");
  EXPECT_EQ(error_code(screen_ops::category_items(*till, std::nullopt).error()), "not_enrolled");
  EXPECT_EQ(error_code(screen_ops::all_items(*till).error()), "not_enrolled");
  // The device is checked before the item is looked up, so even an unknown uuid gives not_enrolled
  // and not not_found.
  EXPECT_EQ(error_code(screen_ops::item_options(*till, "x").error()), "not_enrolled");
  EXPECT_EQ(error_code(screen_ops::scale_barcode_formats(*till).error()), "not_enrolled");
}

}  // namespace

}  // namespace catalogue_views_test
