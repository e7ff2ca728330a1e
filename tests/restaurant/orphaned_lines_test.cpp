/*
 * Records orphaned lines with fixed times, then compares the listing with whole expected groups.
 * Both steps work on the fixture's connection, and the helpers turn a failed call into a test
 * failure.
 */
#include "restaurant/orphaned_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orphaned_lines.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace orphaned_lines_test {

namespace {

class OrphanedLinesView : public testing_support::TabsTest {
 protected:
  void orphan(std::string_view sale, std::vector<std::string> lines, std::int64_t at) {
    ASSERT_TRUE(repo::restaurant::record_orphaned_line(conn, sale, "m-" + std::string(sale), lines, at).has_value());
  }

  std::vector<OrphanedLines> listed() {
    auto l = shared_bills::orphaned_lines(conn);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(std::vector<OrphanedLines>{});
  }
};

TEST_F(OrphanedLinesView, GroupsByBillInOrderAndShowsOnlyTheDishesStillHere) {
  auto closed = bill("sale-1", "T1-000001", 1000, "closed_elsewhere");
  closed.order_type = "takeaway";
  closed.tab_name = "Ann";
  closed.closed_reason = "paid";
  add_bill(closed);
  add_bill(bill("sale-2", "T1-000002"));
  // Quantities count thousandths, so 2500 is shown as "2.5" in the expected dish text.
  auto two_and_half = line("line-a", "sale-1", 0);
  two_and_half.quantity = pricing::Quantity{2500};
  add_line(two_and_half);

  // The later time is stored first, so the expected order, sale-1 at 100 before sale-2 at 200, is
  // not insertion order.
  orphan("sale-2", {"line-x"}, 200);
  orphan("sale-1", {"line-a", "line-gone"}, 100);
  orphan("sale-missing", {"line-m"}, 50);  // the bill has left this till

  const auto shown = listed();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (OrphanedLines{"sale-1", "Takeaway: Ann", "T1-000001", "paid", {"line-a", "line-gone"},
                                     {"2.5 Nyama choma"}}));
  // The group stays although line-x is not on the bill: its uuid is listed and the dish list is
  // empty.
  EXPECT_EQ(shown[1], (OrphanedLines{"sale-2", "Table ?", "T1-000002", std::nullopt, {"line-x"}, {}}));

  // Resolving both lines of sale-1 removes its whole group and leaves sale-2.
  ASSERT_TRUE(repo::restaurant::resolve_orphaned_line(conn, {"line-a", "line-gone"}, 300).has_value());
  ASSERT_EQ(listed().size(), 1u);
}

}  // namespace

}  // namespace orphaned_lines_test
