// The place label of a bill and of a sale's bill.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/place_of_sale.hpp"
#include "core/tab_place.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace {

class TabPlaceTest : public testing_support::TabsTest {
 protected:
  void SetUp() override {
    // Overriding hides the base set-up, so it has to be called, and before the insert that uses
    // its database.
    TabsTest::SetUp();
    sql("INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
        "updated_seq) VALUES ('table-4', 'plan-1', 'Patio 4', 4, 'round', 0, 0, 1, 1, 1, 1)");
  }
};

// Takeaway and delivery show the trimmed name, so "  Ann \n" gives "Takeaway: Ann", and ignore any
// table. Dine-in does the reverse: Ann at table-4 gives "Table Patio 4". A table that is unset or
// has no row becomes "Table ?" and not an error.
TEST_F(TabPlaceTest, NamesTakeawayDeliveryAndTableBills) {
  struct Case {
    const char* order_type;
    std::optional<std::string> name;
    std::optional<std::string> table;
    const char* place;
  };
  const Case cases[] = {
      {"takeaway", "  Ann \n", std::nullopt, "Takeaway: Ann"},
      {"takeaway", "   ", std::nullopt, "Takeaway"},
      {"takeaway", std::nullopt, "table-4", "Takeaway"},
      {"delivery", std::nullopt, std::nullopt, "Delivery"},
      {"delivery", "Otieno", std::nullopt, "Delivery: Otieno"},
      {"dine_in", "Ann", "table-4", "Table Patio 4"},
      {"dine_in", std::nullopt, std::nullopt, "Table ?"},
      {"dine_in", std::nullopt, "table-removed", "Table ?"},
  };
  for (const auto& c : cases) {
    auto tab = bill("sale-1", "R-1");
    tab.order_type = c.order_type;
    tab.tab_name = c.name;
    tab.dining_table_uuid = c.table;
    auto place = restaurant_ops::tab_place(conn, tab);
    ASSERT_TRUE(place.has_value()) << place.error().message();
    EXPECT_EQ(*place, c.place) << c.order_type << " " << c.name.value_or("-");
  }
}

TEST_F(TabPlaceTest, PlaceOfSaleOnlyForABillOnTheTill) {
  auto tab = bill("sale-1", "R-1");
  tab.dining_table_uuid = "table-4";
  add_bill(tab);

  auto none = reservation_ops::place_of_sale(conn, std::nullopt);
  auto unknown = reservation_ops::place_of_sale(conn, std::string("sale-9"));
  auto known = reservation_ops::place_of_sale(conn, std::string("sale-1"));
  // Tests only that the three reads succeeded; none and unknown pass although the optionals inside
  // them are empty.
  ASSERT_TRUE(none && unknown && known);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(*unknown, std::nullopt);
  EXPECT_EQ(*known, std::optional<std::string>("Table Patio 4"));
}

TEST_F(TabPlaceTest, AFailingTableReadIsADatabaseError) {
  auto tab = bill("sale-1", "R-1");
  tab.dining_table_uuid = "table-4";
  // SQLite accepts the text, so the update works and the failure comes when the row is read. The
  // row does exist, which is why the result is an error and not "Table ?".
  sql("UPDATE dining_tables SET seats = 'many' WHERE uuid = 'table-4'");
  auto place = restaurant_ops::tab_place(conn, tab);
  ASSERT_FALSE(place.has_value());
  EXPECT_EQ(place.error().serialize().at("error"), "database");
}

}  // namespace
