#include "db/kitchen_stations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using repo::restaurant::KitchenStation;

class KitchenStations : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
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

class KitchenStationLookup : public KitchenStations {
 protected:
  void SetUp() override {
    KitchenStations::SetUp();
    ASSERT_TRUE(conn.execute_batch(
                        "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, "
                        "paper_width_mm, copies, print_from_device_uuid, is_active, sort_order, updated_seq, "
                        "ticket_output, screen_device_uuid) VALUES "
                        "('grill', 'Grill', 'network', '10.0.0.20:9100', 80, 2, 'till-1', 1, 1, 1, 'both', 'till-9'),"
                        "('grill-2', ' GRILL ', 'usb', NULL, 58, 1, NULL, 1, 0, 1, 'print', NULL),"
                        "('old-bar', 'Bar', 'usb', NULL, 58, 1, NULL, 0, 0, 4, 'print', NULL),"
                        "('cafe', 'Caf\u00c9', 'usb', NULL, 58, 1, NULL, 1, 0, 1, 'print', NULL)")
                    .has_value());
  }

  std::optional<std::string> named(const std::string& name) {
    auto station = repo::restaurant::kitchen_station_named(conn, name);
    EXPECT_TRUE(station.has_value()) << station.error().message();
    if (!station || !*station) return std::nullopt;
    return (*station)->uuid;
  }
};

TEST_F(KitchenStationLookup, NameMatchesIgnoringAsciiCaseAndOuterSpacesOnly) {
  ASSERT_TRUE(conn.execute("UPDATE kitchen_stations SET is_active = 0 WHERE uuid = 'grill-2'").has_value());
  struct Case {
    const char* argument;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"Grill", "grill"},
      {"gRILL", "grill"},
      {"  grill  ", "grill"},
      {"Gr ill", std::nullopt},
      {"Grill\t", std::nullopt},
      {"Bar", std::nullopt},  // switched off, though the name is exact
      {"Caf\u00c9", "cafe"},
      {"caf\u00e9", std::nullopt},  // only A to Z fold
  };
  for (const auto& c : cases) EXPECT_EQ(named(c.argument), c.found) << c.argument;
}

TEST_F(KitchenStationLookup, OfTwoStationsWithTheSameNameTheLowerSortOrderWins) {
  EXPECT_EQ(named("grill"), "grill-2");
}

TEST_F(KitchenStationLookup, UuidLookupFindsASwitchedOffStationWithEveryColumn) {
  auto bar = repo::restaurant::kitchen_station(conn, "old-bar");
  ASSERT_TRUE(bar.has_value()) << bar.error().message();
  EXPECT_EQ(*bar, (KitchenStation{"old-bar", "Bar", "usb", std::nullopt, 58, 1, std::nullopt, 0, "print",
                                  std::nullopt}));
  auto grill = repo::restaurant::kitchen_station(conn, "grill");
  ASSERT_TRUE(grill.has_value()) << grill.error().message();
  EXPECT_EQ(*grill, (KitchenStation{"grill", "Grill", "network", "10.0.0.20:9100", 80, 2, "till-1", 1, "both",
                                    "till-9"}));

  auto unknown = repo::restaurant::kitchen_station(conn, "pastry");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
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
