#include "db/kitchen_stations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using repo::restaurant::KitchenStation;

class KitchenStations : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = testing_support::test_key();
    ASSERT_TRUE(migrations::run_migrations(conn, dir / "backups", key, migrations::migration_list()).has_value());
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_test_db(dir / "t.db");
};

TEST_F(KitchenStations, ListsActiveStationsBySortOrderThenNameWithEveryColumn) {
  ASSERT_TRUE(conn.execute_batch(
                      "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, "
                      "copies, print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output, "
                      "screen_device_uuid) VALUES "
                      "('grill', 'Grill', 'network', '10.0.0.20:9100', 80, 2, 'till-1', 1, 1, 1, 'both', 'till-9'),"
                      "('bar', 'Bar', 'usb', NULL, 58, 1, NULL, 1, 1, 1, 'print', NULL),"
                      "('pastry', 'Pastry', 'serial', 'COM3', 80, 1, NULL, 0, 0, 1, 'screen', NULL),"
                      "('cold', 'Cold', 'usb', NULL, 58, 1, NULL, 1, 0, 1, 'screen', 'till-9')")
                  .has_value());
  auto stations = repo::restaurant::kitchen_stations(conn);
  ASSERT_TRUE(stations.has_value()) << stations.error().message();
  const std::vector<KitchenStation> expected{
      {"cold", "Cold", "usb", std::nullopt, 58, 1, std::nullopt, 0, "screen", "till-9"},
      {"bar", "Bar", "usb", std::nullopt, 58, 1, std::nullopt, 1, "print", std::nullopt},
      {"grill", "Grill", "network", "10.0.0.20:9100", 80, 2, "till-1", 1, "both", "till-9"},
  };
  EXPECT_EQ(*stations, expected);
}

TEST(KitchenStationOutput, OnlyExactScreenOrBothShowOnScreen) {
  struct Case {
    const char* output;
    bool shows;
  };
  const Case cases[] = {{"screen", true}, {"both", true}, {"print", false}, {"SCREEN", false}, {"Both", false},
                        {"", false}};
  for (const auto& c : cases) {
    KitchenStation station;
    station.ticket_output = c.output;
    EXPECT_EQ(station.shows_on_screen(), c.shows) << c.output;
  }
}

}  // namespace
