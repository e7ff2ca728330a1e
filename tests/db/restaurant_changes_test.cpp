/*
 * Applies server change records to a migrated test database and reads the stored rows back as
 * text. Upserts and deletes both go through apply_change, which picks the table by the exact
 * entity name. The cases pin down how loosely typed JSON becomes column values: defaults for
 * missing fields, limits for sizes and fallbacks for unknown words. They also fix what a delete
 * does, which is to switch most rows off, remove a sold out mark and close a bill. Two functions
 * are called directly as well, switch_off and insert_sold_out.
 */
#include "db/restaurant_changes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sold_out.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace restaurant_changes_test {

namespace {

namespace rr = repo::restaurant;
using Json = nlohmann::json;

// The row queries fix the column order of the expected strings: values are joined by a bar, SQL
// NULL reads as NULL and an empty text as nothing. So k||24 is uuid k, an empty name and width 24.
constexpr std::string_view PLAN_ROW =
    "SELECT uuid, name, width, height, sort_order, is_active, updated_seq FROM floor_plans WHERE uuid = ?1";
constexpr std::string_view TABLE_ROW =
    "SELECT uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, updated_seq "
    "FROM dining_tables WHERE uuid = ?1";
// The last two columns come after updated_seq, so in the expected strings the sequence number is
// third from the end.
constexpr std::string_view STATION_ROW =
    "SELECT uuid, name, printer_connection, printer_address, paper_width_mm, copies, print_from_device_uuid, "
    "is_active, sort_order, updated_seq, ticket_output, screen_device_uuid FROM kitchen_stations WHERE uuid = ?1";
constexpr std::string_view GROUP_ROW =
    "SELECT uuid, name, min_select, max_select, sort_order, is_active, updated_seq FROM modifier_groups "
    "WHERE uuid = ?1";
constexpr std::string_view MODIFIER_ROW =
    "SELECT uuid, group_uuid, name, price_cents, item_uuid, variant_uuid, quantity_per_parent, "
    "kitchen_station_uuid, kitchen_station_name, sort_order FROM modifiers WHERE uuid = ?1";
// marked_by_staff_uuid is read too because a server record does not set it, yet must not wipe it
// either.
constexpr std::string_view MARK_ROW =
    "SELECT uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at, marked_by_staff_uuid, "
    "updated_seq FROM sold_out_items WHERE uuid = ?1";

// Each test gets its own directory and freshly migrated database, so rows do not carry over
// between tests, though they do between the cases of one loop.
class RestaurantChanges : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this helper but not the calling test, which then goes on to its own row
  // checks. Tests that care about the sequence number pass their own; the others find 7 in
  // updated_seq.
  void upsert(std::string_view entity, std::string_view key, const Json& data, std::int64_t seq = 7) {
    auto r = rr::apply_change(conn, entity, true, key, data, seq);
    ASSERT_TRUE(r.has_value()) << entity << ": " << r.error().message();
  }

  // The data is a decoy: a delete must go by the key and ignore the record, so a uuid taken from
  // it would miss the row and is_active true would leave it on.
  void remove(std::string_view entity, std::string_view key, std::int64_t seq = 8) {
    auto r = rr::apply_change(conn, entity, false, key, Json{{"uuid", "not-read"}, {"is_active", true}}, seq);
    ASSERT_TRUE(r.has_value()) << entity << ": " << r.error().message();
  }

  // Gives the first row as one string, or none when the query finds no row, which is how the tests
  // tell an absent row from one with empty columns.
  template <class... A>
  std::string row(std::string_view sql, const A&... args) {
    return testing_support::first_row(conn, sql, args...);
  }

  void exec(std::string_view sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  testing_support::TempDir dir;
  // Declared after dir because it opens a file inside it; members are destroyed in reverse, so the
  // connection goes before the directory.
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(RestaurantChanges, EmptyOrNonObjectDataTakesEveryDefaultUnderTheKey) {
  // An array, a string and null are taken like an empty object: no error, and every field falls
  // back to its default.
  for (const Json& data : {Json::object(), Json::array({1, 2}), Json("floor"), Json(nullptr)}) {
    SCOPED_TRACE(data.dump());
    // Empties the tables so that each kind of data is tested as a first insert and not as an
    // overwrite of the row from the pass before.
    exec("DELETE FROM floor_plans; DELETE FROM dining_tables; DELETE FROM kitchen_stations; "
         "DELETE FROM modifier_groups; DELETE FROM sold_out_items");
    upsert("floor_plan", "k", data);
    upsert("dining_table", "k", data);
    upsert("kitchen_station", "k", data);
    upsert("modifier_group", "k", data);
    upsert("sold_out_item", "k", data);
    EXPECT_EQ(row(PLAN_ROW, "k"), "k||24|16|0|1|7");
    // A table without data gets 4 seats, a square shape, position 0,0 and size 2 by 2; its plan
    // uuid is empty text, not NULL.
    EXPECT_EQ(row(TABLE_ROW, "k"), "k|||4|square|0|0|2|2|1|7");
    EXPECT_EQ(row(STATION_ROW, "k"), "k||network|NULL|80|1|NULL|1|0|7|print|NULL");
    EXPECT_EQ(row(GROUP_ROW, "k"), "k||0|NULL|0|1|7");
    // Without a time or a date the mark gets marked_at 0 and an empty business_date, and it lasts
    // until end_of_day.
    EXPECT_EQ(row(MARK_ROW, "k"), "k|NULL|NULL|NULL|end_of_day||0|NULL|7");
  }
}

// Numbers may come as text ("30" is stored as 30) and fractions become whole (20.4 is stored as
// 20). The uuid in the data wins over the key, so no row may exist under the key afterwards.
TEST_F(RestaurantChanges, FullRecordsFillEveryColumnAndTheDataUuidBeatsTheKey) {
  upsert("floor_plan", "key",
         {{"uuid", "p-1"}, {"name", "Terrace"}, {"width", "30"}, {"height", 20.4}, {"sort_order", -2}}, 11);
  upsert("dining_table", "key",
         {{"uuid", "t-1"}, {"floor_plan_uuid", "p-1"}, {"name", "T1"}, {"seats", 6}, {"shape", "round"},
          {"x", 3}, {"y", "5"}, {"width", 4}, {"height", 3}},
         12);
  upsert("kitchen_station", "key",
         {{"uuid", "s-1"}, {"name", "Grill"}, {"printer_connection", "serial"}, {"printer_address", " /dev/ttyS0 "},
          {"paper_width_mm", 58}, {"copies", 2}, {"print_from_device_uuid", ""}, {"sort_order", 3},
          {"ticket_output", "both"}, {"screen_device_uuid", "dev-9"}},
         13);
  EXPECT_EQ(row(PLAN_ROW, "p-1"), "p-1|Terrace|30|20|-2|1|11");
  EXPECT_EQ(row(TABLE_ROW, "t-1"), "t-1|p-1|T1|6|round|3|5|4|3|1|12");
  // The printer address keeps its outer spaces, and an empty print_from_device_uuid stays empty
  // text, whereas an empty screen_device_uuid becomes NULL in the station cases further down.
  EXPECT_EQ(row(STATION_ROW, "s-1"), "s-1|Grill|serial| /dev/ttyS0 |58|2||1|3|13|both|dev-9");
  EXPECT_EQ(row(PLAN_ROW, "key"), "none");
}

// Off is what a present number or text says unless it is a nonzero whole number, "1" or "true".
// Missing, null, arrays and objects mean on. The match is exact, so "TRUE" and " 1" are off.
TEST_F(RestaurantChanges, ActiveFlagReadsLikeTheBackOfficeMeansIt) {
  struct Case {
    Json value;  // a discarded value leaves the field out
    int stored;
  };
  // The JSON number type matters, not just the value: 1.0 and 1e2 are parsed as floating point and
  // read as off, and 18446744073709551615 does not fit a signed 64-bit integer and is off as well,
  // while -3 is on.
  const Case cases[] = {
      {Json("yes"), 0},
      {Json(0), 0},
      {Json(false), 0},
      {Json(0.5), 0},
      {Json(1.0), 0},
      {Json::parse("1e2"), 0},
      {Json::parse("18446744073709551615"), 0},
      {Json("TRUE"), 0},
      {Json(" 1"), 0},
      {Json("1"), 1},
      {Json("true"), 1},
      {Json(1), 1},
      {Json(-3), 1},
      {Json(true), 1},
      {Json(nullptr), 1},
      {Json::array({0}), 1},
      {Json::object({{"on", false}}), 1},
      {Json(Json::value_t::discarded), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.is_discarded() ? std::string("missing") : c.value.dump());
    Json data = Json::object();
    if (!c.value.is_discarded()) data["is_active"] = c.value;
    // The same record goes to all three entities, since plans, tables and stations must read the
    // flag alike. Modifier groups are left out because they store 1 even when false is sent.
    upsert("floor_plan", "p", data);
    upsert("dining_table", "t", data);
    upsert("kitchen_station", "s", data);
    const std::string want = std::to_string(c.stored);
    EXPECT_EQ(row("SELECT is_active FROM floor_plans WHERE uuid = ?1", "p"), want);
    EXPECT_EQ(row("SELECT is_active FROM dining_tables WHERE uuid = ?1", "t"), want);
    EXPECT_EQ(row("SELECT is_active FROM kitchen_stations WHERE uuid = ?1", "s"), want);
  }
}

// Values below the least are raised to it and not replaced by the default: a plan width of 0
// becomes 1, not 24. Seats and positions may go down to 0, widths and heights down to 1.
TEST_F(RestaurantChanges, PlanAndTableSizesAreHeldToTheirLeastValues) {
  upsert("floor_plan", "p", {{"width", 0}, {"height", -5}});
  EXPECT_EQ(row(PLAN_ROW, "p"), "p||1|1|0|1|7");
  upsert("dining_table", "t", {{"seats", -2}, {"x", -1}, {"y", -9}, {"width", 0}, {"height", "-3"}});
  EXPECT_EQ(row(TABLE_ROW, "t"), "t|||0|square|0|0|1|1|1|7");
}

// Matching is by exact text with no trimming or case folding, so "Round" and "round " fall back to
// square just as an unknown word or a number does.
TEST_F(RestaurantChanges, TableShapeKeepsOnlyTheTwoExactWords) {
  const struct {
    Json shape;
    std::string_view stored;
  } cases[] = {{"round", "round"}, {"rect", "rect"}, {"square", "square"}, {"Round", "square"},
               {"oval", "square"},  {3, "square"},    {"round ", "square"}, {nullptr, "square"}};
  for (const auto& c : cases) {
    upsert("dining_table", "t", {{"shape", c.shape}});
    EXPECT_EQ(row("SELECT shape FROM dining_tables WHERE uuid = ?1", "t"), c.stored) << c.shape.dump();
  }
}

// Copies are clamped to 1 to 9, so 12 becomes 9 and -4 becomes 1. Paper width is not clamped: 58
// is kept and the other widths tried, 57 and 112, become 80. Unknown connections fall back to
// network and unknown outputs to print, and an address or screen uuid of nothing but white space
// is stored as NULL.
TEST_F(RestaurantChanges, StationFieldsAreHeldToWhatThePrinterCanDo) {
  const struct {
    Json data;
    std::string_view stored;  // printer_connection, printer_address, paper_width_mm, copies, ticket_output,
                              // screen_device_uuid
  } cases[] = {
      {{{"copies", 0}}, "network|NULL|80|1|print|NULL"},
      {{{"copies", 12}}, "network|NULL|80|9|print|NULL"},
      {{{"copies", "3"}}, "network|NULL|80|3|print|NULL"},
      {{{"copies", -4}}, "network|NULL|80|1|print|NULL"},
      {{{"paper_width_mm", 58}}, "network|NULL|58|1|print|NULL"},
      {{{"paper_width_mm", 57}}, "network|NULL|80|1|print|NULL"},
      {{{"paper_width_mm", "58"}}, "network|NULL|58|1|print|NULL"},
      {{{"paper_width_mm", 112}}, "network|NULL|80|1|print|NULL"},
      {{{"printer_address", "   "}, {"screen_device_uuid", ""}}, "network|NULL|80|1|print|NULL"},
      {{{"printer_address", "\t\n"}, {"screen_device_uuid", " \t"}}, "network|NULL|80|1|print|NULL"},
      {{{"printer_connection", "usb"}, {"ticket_output", "screen"}}, "usb|NULL|80|1|screen|NULL"},
      {{{"printer_connection", "USB"}, {"ticket_output", "Screen"}}, "network|NULL|80|1|print|NULL"},
      {{{"printer_connection", "bluetooth"}, {"ticket_output", "none"}}, "network|NULL|80|1|print|NULL"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same station; this works because a field missing from the new
    // record returns to its default and does not keep the value of the case before.
    upsert("kitchen_station", "s", c.data);
    EXPECT_EQ(row("SELECT printer_connection, printer_address, paper_width_mm, copies, ticket_output, "
                  "screen_device_uuid FROM kitchen_stations WHERE uuid = ?1",
                  "s"),
              c.stored)
        << c.data.dump();
  }
}

// An upsert replaces the whole row. A lower sequence number is no reason to skip it: after 50
// comes 10, and 10 is what is stored. Fields absent from the second record go back to their
// defaults, so width 30 becomes 24 and the station loses its address.
TEST_F(RestaurantChanges, UpsertOverwritesTheStoredRowWhateverItsSeq) {
  upsert("floor_plan", "p", {{"name", "Main"}, {"width", 30}, {"is_active", false}}, 50);
  upsert("floor_plan", "p", {{"name", "Main hall"}}, 10);
  EXPECT_EQ(row(PLAN_ROW, "p"), "p|Main hall|24|16|0|1|10");

  upsert("kitchen_station", "s", {{"printer_address", "10.0.0.5"}, {"copies", 3}}, 50);
  upsert("kitchen_station", "s", {{"name", "Bar"}}, 51);
  EXPECT_EQ(row(STATION_ROW, "s"), "s|Bar|network|NULL|80|1|NULL|1|0|51|print|NULL");
}

// Covers the group's own limits and one option for each way a field can be filled, wrong or
// missing. A negative min_select is stored as 0 and a max_select of 0 as NULL.
TEST_F(RestaurantChanges, ModifierGroupWritesItsOptionsInOrder) {
  upsert("modifier_group", "key",
         {{"uuid", "g-1"},
          {"name", "Sides"},
          {"min_select", -1},
          {"max_select", 0},
          {"sort_order", 2},
          {"is_active", false},
          {"modifiers",
           {{{"uuid", "m-1"},
             {"name", "Chips"},
             {"price_cents", 15000},
             {"catalogue_item_uuid", "i-chips"},
             {"item_uuid", "i-other"},
             {"variant_uuid", "v-large"},
             {"quantity_per_parent", "0.5"},
             {"kitchen_station_uuid", "s-1"},
             {"kitchen_station_name", " Fryer "},
             {"sort_order", 1}},
            {{"uuid", "m-2"}, {"name", "Salad"}, {"price_cents", -100}, {"item_uuid", "i-salad"},
             {"quantity_per_parent", nullptr}},
            {{"uuid", "m-3"}, {"quantity_per_parent", "lots"}},
            {{"uuid", "m-4"}, {"quantity_per_parent", 2}},
            "not an option"}}},
         20);
  // The sixth value is is_active: the record says false, yet an upserted group is stored as
  // active. Only a delete or switch_off turns a group off in these tests.
  EXPECT_EQ(row(GROUP_ROW, "g-1"), "g-1|Sides|0|NULL|2|1|20");
  // catalogue_item_uuid wins over item_uuid when both are there, and the quantity is stored with
  // three decimals, so "0.5" becomes 0.500.
  EXPECT_EQ(row(MODIFIER_ROW, "m-1"), "m-1|g-1|Chips|15000|i-chips|v-large|0.500|s-1| Fryer |1");
  // A negative price is stored as 0, item_uuid is used when there is no catalogue_item_uuid, and a
  // null quantity means 1.
  EXPECT_EQ(row(MODIFIER_ROW, "m-2"), "m-2|g-1|Salad|0|i-salad|NULL|1.000|NULL|NULL|0");
  // Text that is no number gives quantity 0, unlike null or a missing field, which give 1.
  EXPECT_EQ(row(MODIFIER_ROW, "m-3"), "m-3|g-1||0|NULL|NULL|0.000|NULL|NULL|0");
  EXPECT_EQ(row(MODIFIER_ROW, "m-4"), "m-4|g-1||0|NULL|NULL|2.000|NULL|NULL|0");
  // The list entry that is a plain string is not skipped: it becomes an option with an empty uuid
  // and every default.
  EXPECT_EQ(row(MODIFIER_ROW, ""), "|g-1||0|NULL|NULL|1.000|NULL|NULL|0");

  // A later record for the group replaces its options as well; one without a modifiers list leaves
  // the group with none, so all five rows go.
  upsert("modifier_group", "g-1", {{"min_select", 1}, {"max_select", 3}}, 21);
  EXPECT_EQ(row(GROUP_ROW, "g-1"), "g-1||1|3|0|1|21");
  EXPECT_EQ(row("SELECT count(*) FROM modifiers"), "0");
}

// The option uuid is unique across groups, so a second group that names m-1 takes it over, while
// m-2 stays where it was. Options without a uuid share the empty one, and of two such the later
// wins.
TEST_F(RestaurantChanges, OptionsMoveBetweenGroupsAndUnnamedOnesCollapse) {
  upsert("modifier_group", "g-1", {{"modifiers", {{{"uuid", "m-1"}, {"name", "Chips"}}, {{"uuid", "m-2"}}}}});
  upsert("modifier_group", "g-2",
         {{"modifiers", {{{"uuid", "m-1"}, {"name", "Fries"}}, {{"name", "first"}}, {{"name", "second"}}}}});
  // The inner query sorts by uuid so that the joined text is stable; the row with the empty uuid
  // comes first and starts with the equals sign.
  EXPECT_EQ(row("SELECT group_concat(uuid || '=' || group_uuid || ':' || name, ',') FROM "
                "(SELECT * FROM modifiers ORDER BY uuid)"),
            "=g-2:second,m-1=g-2:Fries,m-2=g-1:");
}

TEST_F(RestaurantChanges, DeletesSwitchRowsOffAndKeepTheGroupsOptions) {
  upsert("floor_plan", "p", Json::object());
  upsert("dining_table", "t", Json::object());
  upsert("kitchen_station", "s", Json::object());
  upsert("modifier_group", "g", {{"modifiers", {{{"uuid", "m-1"}}}}});
  upsert("sold_out_item", "so", Json::object());

  // Each delete has its own sequence number, so the checks below show that the row took the number
  // of its own delete.
  remove("floor_plan", "p", 30);
  remove("dining_table", "t", 31);
  remove("kitchen_station", "s", 32);
  remove("modifier_group", "g", 33);
  remove("sold_out_item", "so");
  EXPECT_EQ(row("SELECT is_active || ' ' || updated_seq FROM floor_plans WHERE uuid = ?1", "p"), "0 30");
  EXPECT_EQ(row("SELECT is_active || ' ' || updated_seq FROM dining_tables WHERE uuid = ?1", "t"), "0 31");
  EXPECT_EQ(row("SELECT is_active || ' ' || updated_seq FROM kitchen_stations WHERE uuid = ?1", "s"), "0 32");
  EXPECT_EQ(row("SELECT is_active || ' ' || updated_seq FROM modifier_groups WHERE uuid = ?1", "g"), "0 33");
  // Deleting a group must not touch its options, unlike an upsert without a modifiers list, which
  // removes them.
  EXPECT_EQ(row("SELECT group_uuid FROM modifiers WHERE uuid = ?1", "m-1"), "g");
  // A sold out mark has no active flag among its columns read here; deleting it removes the row.
  EXPECT_EQ(row(MARK_ROW, "so"), "none");

  // Unknown uuids change nothing and are no error.
  for (std::string_view entity : {"floor_plan", "dining_table", "kitchen_station", "modifier_group", "sold_out_item"})
    remove(entity, "nobody");
  EXPECT_EQ(row("SELECT count(*) FROM floor_plans"), "1");
}

TEST_F(RestaurantChanges, SwitchOffReachesEachOfItsTables) {
  // Most of these inserts give values by position and so depend on the column order of the schema;
  // a new column in one of those tables breaks them. All rows share the uuid x, so only the table
  // argument tells them apart.
  exec("INSERT INTO floor_plans VALUES ('x', 'P', 24, 16, 0, 1, 1);"
       "INSERT INTO dining_tables VALUES ('x', 'x', 'T', 4, 'square', 0, 0, 2, 2, 1, 1);"
       "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
       "updated_seq) VALUES ('x', 'S', 'network', 80, 1, 1, 1);"
       "INSERT INTO modifier_groups VALUES ('x', 'G', 0, NULL, 0, 1, 1)");
  const struct {
    rr::RestaurantTable table;
    std::string_view check;
  } cases[] = {
      {rr::RestaurantTable::FloorPlans, "SELECT is_active || ' ' || updated_seq FROM floor_plans WHERE uuid = ?1"},
      {rr::RestaurantTable::DiningTables, "SELECT is_active || ' ' || updated_seq FROM dining_tables WHERE uuid = ?1"},
      {rr::RestaurantTable::KitchenStations,
       "SELECT is_active || ' ' || updated_seq FROM kitchen_stations WHERE uuid = ?1"},
      {rr::RestaurantTable::ModifierGroups,
       "SELECT is_active || ' ' || updated_seq FROM modifier_groups WHERE uuid = ?1"},
  };
  std::int64_t seq = 40;
  for (const auto& c : cases) {
    // Checked just before the row's own call, so an earlier switch_off that also reached this
    // table would show up here.
    EXPECT_EQ(row(c.check, "x"), "1 1");
    ASSERT_TRUE(rr::switch_off(conn, c.table, "x", seq).has_value());
    EXPECT_EQ(row(c.check, "x"), "0 " + std::to_string(seq));
    // A new number for each table, so a stored value can be traced to the call that wrote it.
    ++seq;
  }
}

TEST_F(RestaurantChanges, ServerMarksKeepTheTillsMarksAndWhoMadeThem) {
  // The till's mark carries a staff uuid, which a server record does not bring along; the rest of
  // the test follows what happens to it.
  ASSERT_TRUE(rr::insert_sold_out(conn, {"till-mark", "i-1", std::nullopt, std::nullopt, "manual", "2024-05-01", 1000},
                                  "staff-1", 3)
                  .has_value());
  // Concerns the same item as the till's mark but has another uuid, so it must be added next to it
  // and not replace it.
  upsert("sold_out_item", "server-mark",
         {{"item_uuid", "i-1"}, {"variant_uuid", "v-1"}, {"until", "manual"}, {"business_date", "2024-05-01"}}, 9);
  EXPECT_EQ(row(MARK_ROW, "till-mark"), "till-mark|i-1|NULL|NULL|manual|2024-05-01|1000|staff-1|3");
  EXPECT_EQ(row(MARK_ROW, "server-mark"), "server-mark|i-1|v-1|NULL|manual|2024-05-01|0|NULL|9");

  // Overwriting the till's own mark keeps who made it.
  upsert("sold_out_item", "till-mark",
         {{"catalogue_item_uuid", "i-2"}, {"item_uuid", "i-1"}, {"modifier_uuid", "m-1"}, {"until", "MANUAL"}}, 10);
  // Everything else is overwritten, missing fields included: the variant is NULL, the date empty
  // and the time 0. MANUAL is not the exact word manual, so the mark falls back to end_of_day.
  EXPECT_EQ(row(MARK_ROW, "till-mark"), "till-mark|i-2|NULL|m-1|end_of_day||0|staff-1|10");
}

// Times are stored as UTC milliseconds: 18:30 at +03:00 is 15:30Z, and .250999 is cut to 250 ms,
// not rounded. A space may stand in place of the T. Only text is read as a time, so the very same
// moment given as a number is stored as 0, like text that is no date.
TEST_F(RestaurantChanges, SoldOutMarkedAtTimes) {
  const struct {
    Json marked_at;
    std::int64_t stored;
  } cases[] = {
      {"2024-05-01T18:30:00.250+03:00", 1714577400250},
      {"2024-05-01T15:30:00.250999Z", 1714577400250},
      {"2024-05-01 15:30:00Z", 1714577400000},
      {1714577400250, 0},
      {"yesterday", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    upsert("sold_out_item", "so", {{"marked_at", c.marked_at}});
    EXPECT_EQ(row("SELECT marked_at FROM sold_out_items WHERE uuid = ?1", "so"), std::to_string(c.stored))
        << c.marked_at.dump();
  }
}

// A bill record becomes the local bill; its delete closes the bill as closed elsewhere.
TEST_F(RestaurantChanges, BillRecordsReachTheServerBillHandling) {
  upsert("tab", "s-9", Json{{"sale_uuid", "s-9"}, {"tab_version", 1}, {"receipt_number", "T1-000007"},
                            {"lines", Json::array()}});
  EXPECT_EQ(row("SELECT status, receipt_number, closed_reason FROM tabs WHERE sale_uuid = 's-9'"),
            "open|T1-000007|NULL");
  // The till did not close this bill itself, so besides the status the row gets the reason closed
  // and closed_unannounced set to 1.
  remove("tab", "s-9");
  EXPECT_EQ(row("SELECT status, closed_reason, closed_unannounced FROM tabs WHERE sale_uuid = 's-9'"),
            "closed_elsewhere|closed|1");
}

// Names are matched exactly, so another case, a leading space or the plural table name is an
// unknown entity. Such a record is accepted without an error, for upserts and deletes alike, as
// the helpers assert.
TEST_F(RestaurantChanges, OtherEntityNamesChangeNothing) {
  for (std::string_view entity : {"Floor_plan", "FLOOR_PLAN", "floor_plans", " floor_plan", "dining_tables",
                                  "Sold_out_item", "modifier_groups", "Tab", "tabs", "reservation", ""}) {
    upsert(entity, "k", {{"uuid", "k"}, {"name", "x"}});
    remove(entity, "k");
  }
  // One sum over the five tables is enough, since counts cannot be negative and a row in any of
  // them makes it more than 0.
  EXPECT_EQ(row("SELECT (SELECT count(*) FROM floor_plans) + (SELECT count(*) FROM dining_tables) + "
                "(SELECT count(*) FROM kitchen_stations) + (SELECT count(*) FROM modifier_groups) + "
                "(SELECT count(*) FROM sold_out_items)"),
            "0");
}

}  // namespace

}  // namespace restaurant_changes_test
