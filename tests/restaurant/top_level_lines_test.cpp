#include "restaurant/top_level_lines.hpp"

#include <gtest/gtest.h>

#include "tests/support/bill_till.hpp"

namespace top_level_lines_test {

using json = nlohmann::json;
using shared_bills::LineQuantity;
using testing_support::BillTill;

// A dish "d" of 1.5 portions, its option "a-option" and its deposit line "c-deposit".
std::vector<TabLine> dish_with_option_and_deposit() {
  TabLine dish = BillTill::dish("d", "sale-1", 0, 100, 1500);
  TabLine option = BillTill::dish("a-option", "sale-1", 1, 10);
  option.parent_line_uuid = "d";
  TabLine deposit = BillTill::dish("c-deposit", "sale-1", 2, 20, 250);
  deposit.deposit_for_line_uuid = "d";
  return {dish, option, deposit};
}

TEST(TopLevelLines, ListsDishesAndDepositsButNotOptionsInUuidOrder) {
  const auto lines = dish_with_option_and_deposit();
  EXPECT_EQ(shared_bills::top_level_line_uuids(lines), (std::vector<std::string>{"c-deposit", "d"}));
  EXPECT_EQ(shared_bills::top_level_line_quantities(lines),
            (std::vector<LineQuantity>{{"c-deposit", "0.250"}, {"d", "1.500"}}));
  TabLine refund = BillTill::dish("b", "sale-1", 3, 10, -2000);
  EXPECT_EQ(shared_bills::top_level_line_quantities({refund}), (std::vector<LineQuantity>{{"b", "-2.000"}}));
}

TEST(TopLevelLines, QuantityListsDifferByLengthOrAnyPair) {
  const std::vector<LineQuantity> base = {{"a", "1.000"}, {"b", "2.000"}};
  struct Case {
    std::vector<LineQuantity> other;
    bool differ;
  };
  const Case cases[] = {
      {{{"a", "1.000"}, {"b", "2.000"}}, false},
      {{{"a", "2.000"}, {"b", "2.000"}}, true},
      {{{"a", "1.000"}}, true},
      {{{"a", "1.000"}, {"c", "2.000"}}, true},
      {{{"a", "1.000"}, {"b", "2.000"}, {"c", "1.000"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_bills::line_quantities_differ(base, c.other), c.differ);
}

class HoldLines : public ::testing::Test, public BillTill {};

TEST_F(HoldLines, PlainUuidsOrQuantitiesAsTheRestaurantCountsThem) {
  store_bill("sale-1");
  auto conn = connection();
  auto empty = shared_bills::hold_line_uuids(conn, "sale-1");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, json::array());

  for (const TabLine& l : dish_with_option_and_deposit()) store_line(l);
  EXPECT_EQ(shared_bills::hold_line_uuids(conn, "sale-1").value(), (json{"c-deposit", "d"}));

  restaurant_settings({{"line_quantities", "yes"}});
  EXPECT_EQ(shared_bills::hold_line_uuids(conn, "sale-1").value(),
            (json{{{"quantity", "0.250"}, {"uuid", "c-deposit"}}, {{"quantity", "1.500"}, {"uuid", "d"}}}));
}

}  // namespace top_level_lines_test
