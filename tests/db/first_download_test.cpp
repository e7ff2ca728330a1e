/*
 * Checks the bookkeeping of a first download: a start writes one progress row per entity with its
 * expected total, recorded pages add to that row, and finishing with a sequence number clears out
 * what the snapshot did not hold. The finish tests plant rows whose updated_seq lies below or at
 * that number and check which are switched off, deleted or kept. They run no start first, so
 * finishing does not depend on progress rows being there.
 */
#include "db/first_download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue_fixture.hpp"

namespace first_download_test {

namespace {

namespace ch = repo::changes;
using Row = ch::BootstrapProgressRow;

class FirstDownload : public testing_support::CatalogueDb {
 protected:
  // A failed read marks the test as failed and then gives an empty list, so that the caller can go
  // on without touching a missing value.
  std::vector<Row> progress() {
    auto rows = ch::bootstrap_progress(conn);
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    return rows.value_or(std::vector<Row>{});
  }

  std::int64_t finish(std::int64_t seq) {
    auto switched = ch::finish_bootstrap(conn, seq);
    EXPECT_TRUE(switched.has_value()) << switched.error().message();
    // No count can be -1, so a failed finish is not mistaken for one that switched off 0 rows.
    return switched.value_or(-1);
  }
};

TEST_F(FirstDownload, StartReplacesEveryRowInSummaryOrder) {
  // An empty summary is accepted and leaves no progress rows.
  ASSERT_TRUE(ch::start_bootstrap(conn, {}, 1).has_value());
  EXPECT_TRUE(progress().empty());

  ASSERT_TRUE(ch::start_bootstrap(conn, {{"staff", 3}, {"catalogue_item", 900}}, 1).has_value());
  // The second start shares no entity with the first, so leftovers of the first would show. Its
  // order is neither ascending by name nor sorted by total (4, 20, 1), so the listing has to keep
  // the order it was given.
  ASSERT_TRUE(ch::start_bootstrap(conn, {{"unit", 4}, {"customer", 20}, {"branch", 1}}, 2).has_value());
  EXPECT_EQ(progress(), (std::vector<Row>{{"unit", 4, 0, std::nullopt, false},
                                          {"customer", 20, 0, std::nullopt, false},
                                          {"branch", 1, 0, std::nullopt, false}}));
}

TEST_F(FirstDownload, AnEntityNamedTwiceFailsTheStart) {
  // The start is refused as a whole; neither total is picked over the other.
  EXPECT_FALSE(ch::start_bootstrap(conn, {{"unit", 4}, {"unit", 5}}, 1).has_value());
}

TEST_F(FirstDownload, PagesAddUpAndTheLastOneSetsPositionAndCompletion) {
  ASSERT_TRUE(ch::start_bootstrap(conn, {{"catalogue_item", 620}, {"unit", 2}}, 1).has_value());
  ASSERT_TRUE(ch::record_bootstrap_page(conn, "catalogue_item", 500, "i-500", false, 2).has_value());
  // Counts are added, not replaced: 500 + 120 = 620. The last page also clears the position
  // "i-500" and sets the completion flag.
  ASSERT_TRUE(ch::record_bootstrap_page(conn, "catalogue_item", 120, std::nullopt, true, 3).has_value());
  // A page for an entity that was never started succeeds but creates no row, so success alone does
  // not prove that anything was recorded.
  ASSERT_TRUE(ch::record_bootstrap_page(conn, "not_started", 7, "x", true, 3).has_value());
  EXPECT_EQ(progress(), (std::vector<Row>{{"catalogue_item", 620, 620, std::nullopt, true},
                                          {"unit", 2, 0, std::nullopt, false}}));
  EXPECT_EQ(value("SELECT updated_at FROM bootstrap_progress WHERE entity = 'catalogue_item'"), "3");
}

TEST_F(FirstDownload, FinishSwitchesOffWhatTheSnapshotDidNotHold) {
  // The boundary belongs to the snapshot: a row at 50 was in it, a row at 49 was not.
  constexpr std::int64_t S = 50;
  add_item({.uuid = "old", .name = "Old tea", .updated_seq = S - 1});
  add_item({.uuid = "kept", .name = "Kept coffee", .updated_seq = S});
  // Already switched off, so it must not be counted again.
  add_item({.uuid = "off", .name = "Gone", .is_active = false, .updated_seq = 1});
  // Search rows are planted for the two items that end up inactive and none for 'kept'. The search
  // must afterwards hold just 'kept' under the item's own name, so finishing has to fill the
  // search as well as empty it.
  add_search_row({.item_uuid = "old", .name = "old tea"});
  add_search_row({.item_uuid = "off", .name = "gone"});
  add_unit({.uuid = "u-old", .updated_seq = S - 1});
  // 'c-till' has the same old number as 'c-server' but was created locally, which keeps it active.
  exec("INSERT INTO customers (uuid, phone, points_balance, created_locally, updated_seq) VALUES "
       "('c-server', '0700', 0, 0, 3), ('c-till', '0701', 0, 1, 3), ('c-new', '0702', 0, 0, 50)");
  exec("INSERT INTO quick_key_layouts (uuid, name, columns, is_default, updated_seq) VALUES "
       "('l-old', 'Old', 5, 0, 3), ('l-new', 'New', 5, 1, 50)");
  // 'k-old' sits on a layout that stays, yet it goes: each key is judged by its own updated_seq.
  exec("INSERT INTO quick_keys (uuid, layout_uuid, page, position, updated_seq) VALUES "
       "('k-old', 'l-new', 1, 0, 49), ('k-new', 'l-new', 1, 1, 50)");
  exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) VALUES "
       "('so-old', 'kept', 'manual', '2026-12-01', 1, 49), ('so-new', 'kept', 'manual', '2026-12-01', 1, 50)");
  exec("INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) VALUES "
       "('f-old', 'Patio', 24, 16, 0, 1, 10)");

  // Layouts, keys and sold-out marks are deleted, not switched off, and do not count towards the
  // result.
  EXPECT_EQ(finish(S), 4);  // item, unit, server customer, floor plan

  EXPECT_EQ(value("SELECT group_concat(uuid || '=' || is_active) FROM (SELECT * FROM catalogue_items ORDER BY uuid)"),
            "kept=1,off=0,old=0");
  EXPECT_EQ(value("SELECT group_concat(item_uuid || ':' || name) FROM catalogue_search"), "kept:Kept coffee");
  EXPECT_EQ(value("SELECT group_concat(uuid || '=' || is_active) FROM (SELECT * FROM customers ORDER BY uuid)"),
            "c-new=1,c-server=0,c-till=1");
  EXPECT_EQ(value("SELECT (SELECT group_concat(uuid) FROM quick_keys) || ' ' || "
                  "(SELECT group_concat(uuid) FROM quick_key_layouts) || ' ' || "
                  "(SELECT group_concat(uuid) FROM sold_out_items)"),
            "k-new l-new so-new");
}

TEST_F(FirstDownload, FinishPrunesServerBookingsButKeepsTillWork) {
  // The local_status 'arrived' does not save 'r-server'; what counts is created_locally, which
  // keeps 'r-till' at the same old number 3.
  exec("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name, "
       "created_locally, local_status, updated_seq) VALUES "
       "('r-server', 'R1', 'booked', 'online', '2026-12-20', '19:00', 2, 'Wanjiru', 0, 'arrived', 3), "
       "('r-till', 'R2', 'booked', 'walk_in', '2026-12-20', '19:00', 2, 'Otieno', 1, NULL, 3), "
       "('r-new', 'R3', 'booked', 'online', '2026-12-20', '19:00', 2, 'Achieng', 0, NULL, 50)");
  // Both grants are equally old. The one tied to a sale stays, the unused one goes.
  exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, valid_from, valid_to, updated_seq, "
       "used_on_sale_uuid) VALUES "
       "('g-free', 'c-1', 'percent', 'Treat', '2026-12-01', '2026-12-31', 3, NULL), "
       "('g-used', 'c-1', 'percent', 'Treat', '2026-12-01', '2026-12-31', 3, 's-1')");
  exec("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, added_at, created_locally, "
       "updated_seq) VALUES ('w-server', 'waiting', 'online', 'Kamau', 2, 1, 0, 3), "
       "('w-till', 'waiting', 'walk_in', 'Njeri', 2, 1, 1, 3)");

  // Three rows are deleted here, but the result counts only rows switched off, hence 0.
  EXPECT_EQ(finish(50), 0);
  EXPECT_EQ(value("SELECT group_concat(uuid) FROM (SELECT uuid FROM reservations ORDER BY uuid)"), "r-new,r-till");
  EXPECT_EQ(value("SELECT group_concat(uuid) FROM birthday_grants"), "g-used");
  EXPECT_EQ(value("SELECT group_concat(uuid) FROM waitlist_entries"), "w-till");
}

}  // namespace

}  // namespace first_download_test
