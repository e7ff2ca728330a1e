/*
 * Checks how sold-out marks are listed, looked up, added, purged and deleted. A mark names either
 * an item, perhaps with a variant, or a modifier, and lasts until it is taken off by hand or until
 * its business day has passed. Tests plant rows with raw SQL, make one repository call and compare
 * the uuids that remain. Reading the table directly matters, because the normal listing hides
 * marks whose day is over.
 */
#include "db/sold_out.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace sold_out_test {

namespace {

using repo::restaurant::SoldOutItem;

// Dates written year first with leading zeros sort as text in calendar order. The SQL texts below
// repeat this date as a literal, so changing it here means changing them too.
constexpr const char* TODAY = "2024-05-02";

class SoldOutMarks : public ::testing::Test {
 protected:
  void exec(const char* sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Marks of every kind around TODAY, newest marked_at last.
  void add_marks_around_today() {
    // Only 'day-before' is out of force on TODAY. 'manual-old' has a far older date but no daily
    // end, and 'day-later' lies ahead.
    exec("INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, "
         "marked_at, marked_by_staff_uuid, updated_seq) VALUES "
         "('manual-old', 'chips', NULL, NULL, 'manual', '2024-04-01', 100, NULL, 3),"
         "('day-before', 'soup', NULL, NULL, 'end_of_day', '2024-05-01', 200, 'staff-1', 0),"
         "('day-today', 'cake', 'slice', NULL, 'end_of_day', '2024-05-02', 300, 'staff-1', 0),"
         "('day-later', NULL, NULL, 'm-cheese', 'end_of_day', '2024-05-03', 400, NULL, 7)");
  }

  // Keeps the order the query returned, so comparing the result checks the sorting as well. A
  // failed query is reported and gives an empty list.
  std::vector<std::string> uuids_in_force(const char* date) {
    auto marks = repo::restaurant::sold_out_items(conn, date);
    EXPECT_TRUE(marks.has_value()) << marks.error().message();
    std::vector<std::string> out;
    if (marks)
      for (const auto& m : *marks) out.push_back(m.uuid);
    return out;
  }

  // Lists every row, in force or not, sorted by uuid; expected lists compared with it have to be
  // in alphabetical order.
  std::vector<std::string> stored_uuids() {
    auto stmt = conn.prepare("SELECT uuid FROM sold_out_items ORDER BY uuid");
    EXPECT_TRUE(stmt.has_value());
    std::vector<std::string> out;
    if (!stmt) return out;
    auto rows = db::collect_rows<std::string>(*stmt);
    EXPECT_TRUE(rows.has_value());
    if (rows)
      for (auto& [uuid] : *rows) out.push_back(uuid);
    return out;
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

// Builds a mark that ends with the day TODAY. The initializer is positional, so it depends on the
// field order of SoldOutItem.
SoldOutItem item_mark(const char* uuid, const char* item, std::optional<std::string> variant = std::nullopt) {
  return SoldOutItem{uuid, item, std::move(variant), std::nullopt, "end_of_day", TODAY, 1'714'600'000'000};
}

TEST_F(SoldOutMarks, InForceAreManualMarksAndDayMarksOfTodayOrLaterNewestFirst) {
  add_marks_around_today();
  // The marking times 400, 300 and 100 give this order. 'day-before', marked at 200, is left out
  // because its date is earlier than TODAY, while a date equal to TODAY still counts.
  EXPECT_EQ(uuids_in_force(TODAY), (std::vector<std::string>{"day-later", "day-today", "manual-old"}));

  auto marks = repo::restaurant::sold_out_items(conn, TODAY);
  ASSERT_TRUE(marks.has_value()) << marks.error().message();
  EXPECT_EQ(marks->at(1), (SoldOutItem{"day-today", "cake", "slice", std::nullopt, "end_of_day", "2024-05-02", 300}));
}

TEST_F(SoldOutMarks, PurgeDeletesExactlyTheDayMarksNoLongerInForce) {
  add_marks_around_today();
  auto purged = repo::restaurant::purge_day_sold_out(conn, TODAY);
  ASSERT_TRUE(purged.has_value()) << purged.error().message();
  EXPECT_EQ(*purged, 1);
  // The same three marks that the listing shows for this date. Purge and listing must agree on the
  // boundary, or a mark still in force would be deleted.
  EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"day-later", "day-today", "manual-old"}));
}

TEST_F(SoldOutMarks, LookupFindsAMarkWhateverItsDate) {
  add_marks_around_today();
  auto old = repo::restaurant::sold_out_item(conn, "day-before");
  ASSERT_TRUE(old.has_value()) << old.error().message();
  // The optional is compared with a plain value, so an empty result would fail here too without
  // being dereferenced.
  EXPECT_EQ(*old, (SoldOutItem{"day-before", "soup", std::nullopt, std::nullopt, "end_of_day", "2024-05-01", 200}));

  auto unknown = repo::restaurant::sold_out_item(conn, "nothing");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
}

TEST_F(SoldOutMarks, MarkingAVariantTakesOffEveryOtherMarkOfTheItem) {
  exec("INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at, "
       "updated_seq) VALUES "
       "('whole', 'pizza', NULL, NULL, 'manual', '2024-04-30', 1, 2),"
       "('small', 'pizza', 'var-small', NULL, 'end_of_day', '2024-05-02', 2, 0),"
       "('large', 'pizza', 'var-large', NULL, 'end_of_day', '2024-05-01', 3, 0),"
       "('other', 'pasta', NULL, NULL, 'manual', '2024-05-02', 4, 0),"
       "('option', NULL, NULL, 'm-olives', 'manual', '2024-05-02', 5, 0)");

  // The item alone decides what is taken off: the whole-item mark and the marks of both other
  // variants go, whatever their kind or date. The pasta mark and the modifier mark name no pizza
  // and stay.
  auto r = repo::restaurant::insert_sold_out(conn, item_mark("medium", "pizza", "var-medium"), "staff-7", 41);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"medium", "option", "other"}));

  // The staff uuid and sequence number are separate arguments of insert_sold_out and not fields of
  // the mark, so they are checked in the table.
  auto stored = repo::query_one_row(
      conn, "SELECT variant_uuid, marked_by_staff_uuid, updated_seq FROM sold_out_items WHERE uuid = 'medium'",
      [](const db::Statement& s) { return db::read_row<std::string, std::string, std::int64_t>(s); });
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, std::make_tuple(std::string("var-medium"), std::string("staff-7"), std::int64_t{41}));
}

TEST_F(SoldOutMarks, MarkingAnOptionTakesOffOnlyThatOptionsMarks) {
  exec("INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at, "
       "updated_seq) VALUES "
       "('olives-old', NULL, NULL, 'm-olives', 'manual', '2024-04-30', 1, 0),"
       "('anchovies', NULL, NULL, 'm-anchovies', 'manual', '2024-04-30', 2, 0),"
       "('pizza', 'pizza', NULL, NULL, 'manual', '2024-04-30', 3, 0)");
  // This mark and 'anchovies' both have no item. Two absent items must not count as the same item,
  // or marking olives would also take off the anchovies.
  SoldOutItem mark{"olives-new", std::nullopt, std::nullopt, "m-olives", "manual", TODAY, 9};
  auto r = repo::restaurant::insert_sold_out(conn, mark, "staff-7", 0);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"anchovies", "olives-new", "pizza"}));
}

TEST_F(SoldOutMarks, AMarkTheTableRefusesIsAnError) {
  exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('taken', 'pasta', 'manual', '2024-05-02', 1, 0)");
  SoldOutItem forever = item_mark("fresh", "pizza");
  forever.until = "forever";
  // The first mark reuses the stored uuid but names another item. Had it named pasta, the stored
  // mark would be among those its insertion takes off, and the uuid need not clash. The second has
  // a fresh uuid and fails on its until value alone.
  const SoldOutItem refused[] = {item_mark("taken", "pizza"), forever};
  for (const auto& mark : refused) {
    auto r = repo::restaurant::insert_sold_out(conn, mark, "staff-7", 0);
    EXPECT_FALSE(r.has_value()) << mark.uuid;
  }
}

TEST_F(SoldOutMarks, DeleteForTakesOffTheGivenItemsAndOptionsMarksOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> item;
    std::optional<std::string> option;
    std::int64_t deleted;
    std::vector<std::string> left;
  };
  // Giving neither an item nor an option deletes nothing; it does not mean everything. An item
  // takes its variant marks along, so "cake" removes 2. With both given, either match is enough:
  // one soup mark and one cheese mark make 2, though no single row names both.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, 0, {"cake-slice", "cake-whole", "cheese", "soup"}},
      {"item", "cake", std::nullopt, 2, {"cheese", "soup"}},
      {"option", std::nullopt, "m-cheese", 1, {"cake-slice", "cake-whole", "soup"}},
      {"both", "soup", "m-cheese", 2, {"cake-slice", "cake-whole"}},
      {"unknown", "bread", "m-jam", 0, {"cake-slice", "cake-whole", "cheese", "soup"}},
  };
  for (const auto& c : cases) {
    // All cases share one database, so the table is emptied and filled again for each.
    exec("DELETE FROM sold_out_items;"
         "INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, "
         "marked_at, updated_seq) VALUES "
         "('cake-whole', 'cake', NULL, NULL, 'manual', '2024-05-02', 1, 0),"
         "('cake-slice', 'cake', 'slice', NULL, 'manual', '2024-05-02', 2, 0),"
         "('cheese', NULL, NULL, 'm-cheese', 'manual', '2024-05-02', 3, 0),"
         "('soup', 'soup', NULL, NULL, 'manual', '2024-05-02', 4, 0)");
    auto deleted = repo::restaurant::delete_sold_out_for(conn, c.item, c.option);
    ASSERT_TRUE(deleted.has_value()) << c.name << ": " << deleted.error().message();
    EXPECT_EQ(*deleted, c.deleted) << c.name;
    EXPECT_EQ(stored_uuids(), c.left) << c.name;
  }
}

}  // namespace

}  // namespace sold_out_test
