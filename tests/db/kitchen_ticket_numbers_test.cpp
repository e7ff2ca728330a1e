#include "db/kitchen_ticket_numbers.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace rr = repo::restaurant;

class TabTicketNumbers : public ::testing::Test {
 protected:
  std::int64_t next(std::string_view station, std::string_view date) {
    auto n = rr::next_ticket_number(conn, station, date);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    return n.value_or(-1);
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(TabTicketNumbers, EachStationAndBusinessDayCountsFromOne) {
  EXPECT_EQ(next("grill", "2024-05-01"), 1);
  EXPECT_EQ(next("grill", "2024-05-01"), 2);
  EXPECT_EQ(next("bar", "2024-05-01"), 1);
  EXPECT_EQ(next("grill", "2024-05-02"), 1);
  EXPECT_EQ(next("grill", "2024-05-01"), 3);
  EXPECT_EQ(next("bar", "2024-05-01"), 2);
}

TEST_F(TabTicketNumbers, RaisingKeepsTheLargerNumberSoLaterNumbersFollowIt) {
  struct Case {
    const char* station;
    std::optional<std::int64_t> last;  // none: the pair has no row yet
    std::int64_t raised_to;
    std::int64_t next;
  };
  const Case cases[] = {
      {"above", 5, 7, 8},
      {"below", 5, 3, 6},
      {"equal", 5, 5, 6},
      {"fresh", std::nullopt, 4, 5},
  };
  for (const auto& c : cases) {
    if (c.last)
      for (std::int64_t i = 0; i < *c.last; ++i) next(c.station, "2024-05-01");
    ASSERT_TRUE(rr::raise_ticket_number(conn, c.station, "2024-05-01", c.raised_to).has_value()) << c.station;
    EXPECT_EQ(next(c.station, "2024-05-01"), c.next) << c.station;
    EXPECT_EQ(next(c.station, "2024-05-02"), 1) << c.station;
  }
}

}  // namespace
