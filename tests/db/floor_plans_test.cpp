/*
 * Checks the reads of floor plans and dining tables on a migrated database in a temporary
 * directory. The listings leave out rows that are themselves switched off and keep a fixed order,
 * while the lookup of one table by uuid ignores the switch. The second fixture builds on the first
 * and plants its plans and tables before each test.
 */
#include "db/floor_plans.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace floor_plans_test {

namespace {

using repo::restaurant::DiningTable;
using repo::restaurant::FloorPlan;

class FloorPlanStore : public ::testing::Test {
 protected:
  void exec(const char* sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Must stay declared before conn: members are built in this order and destroyed in reverse, so
  // the directory is there before the file is opened and outlives the connection.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(FloorPlanStore, NoActivePlanListsNothing) {
  exec("INSERT INTO floor_plans VALUES ('old', 'Old terrace', 24, 16, 0, 0, 3)");
  auto plans = repo::restaurant::floor_plans(conn);
  ASSERT_TRUE(plans.has_value()) << plans.error().message();
  EXPECT_TRUE(plans->empty());
}

TEST_F(FloorPlanStore, ListsActivePlansBySortOrderThenName) {
  // 'p-off' has the lowest sort_order and would come first if it were not switched off. Bar and
  // Terrace share 2, so the name decides.
  exec("INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) VALUES "
       "('p-terrace', 'Terrace', 30, 20, 2, 1, 1),"
       "('p-main', 'Main hall', 24, 16, 1, 1, 1),"
       "('p-bar', 'Bar', 12, 8, 2, 1, 1),"
       "('p-off', 'Annex', 10, 10, 0, 0, 1)");
  auto plans = repo::restaurant::floor_plans(conn);
  ASSERT_TRUE(plans.has_value()) << plans.error().message();
  const std::vector<FloorPlan> expected{
      {"p-main", "Main hall", 24, 16, 1},
      {"p-bar", "Bar", 12, 8, 2},
      {"p-terrace", "Terrace", 30, 20, 2},
  };
  EXPECT_EQ(*plans, expected);
}

TEST_F(FloorPlanStore, AColumnOfTheWrongTypeFailsTheListing) {
  // The insert itself succeeds with text in the width column; the read is what fails. One bad row
  // fails the whole listing, although 'p-1' is sound.
  exec("INSERT INTO floor_plans VALUES ('p-1', 'Main', 24, 16, 0, 1, 1),"
       "('p-2', 'Patio', 'wide', 16, 1, 1, 1)");
  EXPECT_FALSE(repo::restaurant::floor_plans(conn).has_value());
}

class DiningTableStore : public FloorPlanStore {
 protected:
  void SetUp() override {
    FloorPlanStore::SetUp();
    // Plan p-off is switched off; table t-gone is switched off.
    exec("INSERT INTO floor_plans VALUES ('p-main', 'Main', 24, 16, 0, 1, 1), ('p-off', 'Annex', 10, 10, 1, 0, 1);"
         "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
         "updated_seq) VALUES "
         "('t-window', 'p-main', 'Window', 2, 'round', 8, 0, 2, 2, 1, 1),"
         "('t-b', 'p-main', 'B', 4, 'square', 2, 4, 2, 2, 1, 1),"
         "('t-a', 'p-main', 'A', 6, 'rect', 2, 4, 4, 2, 1, 1),"
         "('t-door', 'p-main', 'Door', 4, 'square', 0, 4, 2, 2, 1, 1),"
         "('t-annex', 'p-off', 'Annex 1', 4, 'square', 0, 9, 2, 2, 1, 1),"
         "('t-gone', 'p-main', 'Gone', 8, 'rect', 0, 0, 4, 2, 0, 5)");
  }
};

TEST_F(DiningTableStore, ListsActiveTablesOfEveryPlanByYThenXThenName) {
  auto tables = repo::restaurant::dining_tables(conn);
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  // Window has y 0; Door, A and B share y 4, where Door's x 0 precedes 2; A and B share both, so
  // the name decides. 't-annex' is listed although its plan is switched off: only the table's own
  // switch counts.
  const std::vector<DiningTable> expected{
      {"t-window", "p-main", "Window", 2, "round", 8, 0, 2, 2},
      {"t-door", "p-main", "Door", 4, "square", 0, 4, 2, 2},
      {"t-a", "p-main", "A", 6, "rect", 2, 4, 4, 2},
      {"t-b", "p-main", "B", 4, "square", 2, 4, 2, 2},
      {"t-annex", "p-off", "Annex 1", 4, "square", 0, 9, 2, 2},
  };
  EXPECT_EQ(*tables, expected);
}

TEST_F(DiningTableStore, LookupFindsASwitchedOffTableAndNothingForAnUnknownUuid) {
  auto gone = repo::restaurant::dining_table(conn, "t-gone");
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  // The expected value has no field for the switch, so a caller cannot see from the result that
  // the table is off.
  EXPECT_EQ(*gone, (DiningTable{"t-gone", "p-main", "Gone", 8, "rect", 0, 0, 4, 2}));

  auto unknown = repo::restaurant::dining_table(conn, "t-nowhere");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
}

}  // namespace

}  // namespace floor_plans_test
