/*
 * Tests how a till finds the kitchen stations it shows, whether it counts as a kitchen screen, and
 * which unfinished work then blocks it. The fixture gives a migrated database and helpers that
 * write station and settings rows; the tests call the kitchen_screen functions on the same
 * connection. screen_stations is told the device id, while the other two functions need a
 * device_state row first and fail without it.
 */
#include "core/kitchen_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/device_state.hpp"
#include "db/parked_sales.hpp"
#include "db/shifts.hpp"
#include "tests/support/shift_rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace {

using kitchen_screen::KitchenScreenStation;

class KitchenScreen : public ::testing::Test {
 protected:
  // Derives the name from the uuid, so "first" becomes "Station first". A nullopt screen stores
  // NULL. A failed ASSERT leaves just this helper: the calling test goes on with the failure
  // recorded.
  void station(const std::string& uuid, const std::string& output, const std::optional<std::string>& screen,
               std::int64_t sort_order = 0, bool active = true) {
    ASSERT_TRUE(conn.execute("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, "
                             "is_active, sort_order, updated_seq, ticket_output, screen_device_uuid) "
                             "VALUES (?1, 'Station ' || ?1, 'usb', 80, 1, ?2, ?3, 1, ?4, ?5)",
                             uuid, active, sort_order, output, screen)
                    .has_value());
  }
  // Takes a JSON array as text and wraps it in an object. OR REPLACE lets a loop call this again,
  // since the key is fixed.
  void features(const std::string& capabilities) {
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) "
                             "VALUES ('tenant_settings', ?1, 1)",
                             R"({"capabilities": )" + capabilities + "}")
                    .has_value());
  }

  // Declared before conn because the database file is opened inside this folder.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

// "later" is added before "first", so the result has to be sorted by sort_order. The other rows
// fail on the output, the device or the active flag. Outputs and device ids are compared with
// case, so "SCREEN" and "Till-1" don't match.
TEST_F(KitchenScreen, ShowsActiveScreenStationsOfExactlyThisDeviceInStationOrder) {
  station("later", "screen", "till-1", 2);
  station("first", "both", "till-1", 1);
  station("printed", "print", "till-1");
  station("capitals", "SCREEN", "till-1");
  station("elsewhere", "screen", "till-2");
  station("nowhere", "screen", std::nullopt);
  station("switched-off", "screen", "till-1", 0, false);
  station("other-case", "screen", "Till-1");

  auto shown = kitchen_screen::screen_stations(conn, "till-1");
  ASSERT_TRUE(shown.has_value());
  const std::vector<KitchenScreenStation> expected{{"first", "Station first"}, {"later", "Station later"}};
  EXPECT_EQ(*shown, expected);
}

TEST_F(KitchenScreen, IsAKitchenScreenOnlyWithTablesAndAStationShownHere) {
  struct Case {
    const char* name;
    const char* capabilities;
    const char* output;  // of the one station pointed at this till; none without a station
    bool expected;
  };
  // The row without the tables feature uses "both", an output that would otherwise qualify, so the
  // missing feature alone decides it.
  const Case cases[] = {
      {"tables and a screen station", R"(["tables"])", "screen", true},
      {"tables and a print-only station", R"(["tables"])", "print", false},
      {"no tables feature", R"(["kitchen_tickets"])", "both", false},
      {"tables without stations", R"(["tables"])", nullptr, false},
  };
  ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device("Pass screen")).has_value());
  for (const auto& c : cases) {
    // Otherwise the last case would still find the "both" station of the case before it and come
    // out true.
    ASSERT_TRUE(conn.execute("DELETE FROM kitchen_stations").has_value());
    features(c.capabilities);
    if (c.output) station("s", c.output, "till-1");
    auto screen = kitchen_screen::is_kitchen_screen(conn);
    ASSERT_TRUE(screen.has_value()) << c.name;
    EXPECT_EQ(*screen, c.expected) << c.name;
  }
}

// A missing device record is an error and not a false, which would pass the till off as an
// ordinary one.
TEST_F(KitchenScreen, ATillWithoutADeviceRecordCannotSay) {
  auto screen = kitchen_screen::is_kitchen_screen(conn);
  ASSERT_FALSE(screen.has_value());
  EXPECT_EQ(screen.error().code(), "not_found");
  EXPECT_EQ(screen.error().message(), "database: not found: device_state");
}

// With both in the way the shift is named first. An inner nullopt means that nothing blocks, and
// the outer error is kept for store failures.
TEST_F(KitchenScreen, AnOpenShiftThenAParkedSaleBlockOnlyAKitchenScreenTill) {
  struct Case {
    const char* name;
    bool screen;
    bool shift_open;
    bool parked;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"kitchen screen with nothing in the way", true, false, false, std::nullopt},
      {"kitchen screen with an open shift", true, true, false, "open_shift"},
      {"kitchen screen with an open shift and a parked sale", true, true, true, "open_shift"},
      {"kitchen screen with a parked sale", true, false, true, "parked_sales"},
      {"ordinary till with both", false, true, true, std::nullopt},
  };
  ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device("Pass screen")).has_value());
  features(R"(["tables"])");
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("DELETE FROM kitchen_stations").has_value());
    ASSERT_TRUE(conn.execute("DELETE FROM shifts").has_value());
    ASSERT_TRUE(conn.execute("DELETE FROM parked_sales").has_value());
    // The print station still points at this till, so the ordinary till differs by its output
    // alone.
    station("s", c.screen ? "screen" : "print", "till-1");
    if (c.shift_open) {
      ASSERT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value()) << c.name;
    }
    if (c.parked) {
      // No shift is named, so the sale can be parked and can block while no shift row exists.
      const ParkedSale parked{.uuid = "p-1", .label = "Table 4", .cart = nlohmann::json::object(),
                              .staff_uuid = "staff-1", .shift_uuid = std::nullopt, .catalogue_seq = 1,
                              .created_at = 2'000};
      ASSERT_TRUE(repo::sales::park_sale(conn, parked).has_value()) << c.name;
    }
    auto blocker = kitchen_screen::kitchen_screen_blocker(conn);
    ASSERT_TRUE(blocker.has_value()) << c.name;
    EXPECT_EQ(*blocker, c.expected) << c.name;
  }
}

// A nullopt here would tell the caller that nothing blocks, so the failed lookup has to be passed
// on.
TEST_F(KitchenScreen, BlockerOfATillWithoutADeviceRecordIsTheStoreError) {
  auto blocker = kitchen_screen::kitchen_screen_blocker(conn);
  ASSERT_FALSE(blocker.has_value());
  EXPECT_EQ(blocker.error().code(), "not_found");
}

}  // namespace
