/*
 * Checks how a change to a restaurant bill is recorded: the bill takes a new version, a row for
 * the change joins the outbox, and an event follows when the change succeeds. The fixture tests
 * seed a till store with SQL, run the code, then read bill, outbox and events back. Versions are
 * worked out from outbox rows of the same bill, so rows seeded early in a test decide the numbers
 * expected later. The last tests pass plain values to the rules for business day, sold-out marks
 * and unsent dishes and need no till.
 */
#include "restaurant/bill_frame.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "records/try.hpp"
#include "restaurant/bill_pricing.hpp"
#include "tests/support/bill_till.hpp"

namespace bill_frame_test {

using json = nlohmann::json;
using repo::restaurant::Tab;
using testing_support::BillTill;

class BillFrame : public ::testing::Test, public BillTill {
 protected:
  // Loads the open bill and records one change of it in a write transaction of the till.
  std::expected<Tab, errors::PosError> change(const std::string& sale_uuid, std::string_view kind,
                                              json payload = json::object()) {
    // A till that fails to open, a bill that fails to load and a change that fails to record all
    // come back as the error, so callers check one result. The recording step updates the local
    // tab in place, which is why the returned tab already carries the new version.
    auto device = till->opened();
    if (!device) return std::unexpected(device.error());
    return (*device)->db.write([&](db::Connection& conn) -> std::expected<Tab, errors::PosError> {
      VORLEK_TRY(Tab tab, restaurant_ops::load_open_tab(conn, sale_uuid));
      VORLEK_TRY_VOID(restaurant_ops::record_tab_change(conn, tab, kind, kWaiter, payload));
      return tab;
    });
  }

  // An outbox row of the bill written straight into the store.
  void queue_row(std::string_view kind, std::string_view sale_uuid, std::string_view status = "pending",
                 std::string_view error_code = "") {
    // Going around record_tab_change leaves the bill's stored version alone, so a test can set up
    // unsent changes and bill version separately. The sequence number is 1000 above the highest in
    // the table, which puts the row after those already queued. An empty error code is stored as
    // NULL.
    auto conn = connection();
    const json payload = {{"sale_uuid", std::string(sale_uuid)}};
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status, last_error_code) VALUES (lower(hex(randomblob(16))), "
        "(SELECT COALESCE(MAX(device_seq), 0) + 1000 FROM outbox), ?1, 'entity', 'staff-1', 1, ?2, 1, ?3, "
        "NULLIF(?4, ''))",
        kind, payload.dump(), status, error_code);
    // ASSERT needs a void function and leaves only this helper on failure; the calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::string stored_version(const std::string& sale_uuid) {
    return row("SELECT tab_version FROM tabs WHERE sale_uuid = '" + sale_uuid + "'");
  }
};

// The version before the change is 4 from the server plus 2 unsent rows, so 6, and the change
// itself makes it 7. Had the code stepped from the stored 40, the result would be 41. The row
// being sent counts like the pending one, since the server has not yet confirmed it.
TEST_F(BillFrame, VersionIsTheServerVersionPlusUnsentChangesNeverSteppedFromTheStoredOne) {
  store_bill("sale-1");
  exec("UPDATE tabs SET server_version = 4, tab_version = 40 WHERE sale_uuid = 'sale-1'");
  queue_row("tab.lines_added", "sale-1");
  queue_row("tab.lines_sent", "sale-1", "sending");

  auto changed = change("sale-1", "tab.details_changed", {{"covers", 3}});
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ(changed->tab_version, 7);
  EXPECT_EQ(stored_version("sale-1"), "7");
  const auto sent = payloads("tab.details_changed");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole object also proves that nothing beyond the sale and the version before is
  // added to the caller's payload.
  EXPECT_EQ(sent[0], (json{{"covers", 3}, {"sale_uuid", "sale-1"}, {"tab_version_before", 6}}));
  // The new row depends on the bill itself, so its dependency is the sale uuid.
  EXPECT_EQ(row("SELECT depends_on_entity_uuid, actor_staff_uuid, status FROM outbox WHERE kind = "
                "'tab.details_changed'"),
            "sale-1|waiter-1|pending");
  EXPECT_EQ(row("SELECT edited_via, edited_by_name FROM tabs WHERE sale_uuid = 'sale-1'"), "till|Achieng Otieno");
}

// Each case seeds one outbox row on a new bill and reads from the next change whether that row was
// counted. A row adds 1 when it is still to be sent and steps the version; reprints, applied rows
// and rows held for anything but a dependency add 0. A birthday redemption counts although its
// kind does not start with "tab.".
TEST_F(BillFrame, WhatCountsTowardTheVersionBefore) {
  struct Case {
    const char* what;
    const char* kind;
    const char* status;
    const char* error_code;
    std::int64_t before;
  };
  const Case cases[] = {
      {"pending reprint", "tab.ticket_reprinted", "pending", "", 0},
      {"pending birthday treat", "birthday_grant.redeemed", "pending", "", 1},
      {"held for its dependency", "tab.lines_sent", "held", "waiting_for_dependency", 1},
      {"held for another reason", "tab.lines_sent", "held", "server_error", 0},
      {"applied", "tab.lines_added", "applied", "", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate sale for each case keeps the rows left by earlier cases out of its count.
    const std::string sale = "sale-" + std::to_string(++n);
    store_bill(sale);
    queue_row(c.kind, sale, c.status, c.error_code);
    auto changed = change(sale, "tab.waiter_changed");
    ASSERT_TRUE(changed.has_value()) << c.what;
    EXPECT_EQ(changed->tab_version, c.before + 1) << c.what;
    // All cases share one outbox, so the newest payload of this kind is the one that belongs to
    // the current case.
    EXPECT_EQ(payloads("tab.waiter_changed").back()["tab_version_before"], c.before) << c.what;
  }
}

// One unsent row puts the bill at version 1. The reprint reports that 1 and leaves it there, while
// the sale "other" and the version 99 given by the caller are overwritten in the payload. The
// ticket uuid passes through untouched.
TEST_F(BillFrame, AReprintNeitherStepsTheVersionNorKeepsAGivenSaleOrVersion) {
  store_bill("sale-1");
  queue_row("tab.lines_added", "sale-1");
  auto reprinted = change("sale-1", "tab.ticket_reprinted",
                          {{"sale_uuid", "other"}, {"tab_version_before", 99}, {"ticket_uuid", "t-1"}});
  ASSERT_TRUE(reprinted.has_value()) << reprinted.error().message();
  EXPECT_EQ(reprinted->tab_version, 1);
  EXPECT_EQ(payloads("tab.ticket_reprinted")[0],
            (json{{"sale_uuid", "sale-1"}, {"tab_version_before", 1}, {"ticket_uuid", "t-1"}}));
  // The reprint just queued does not count either.
  auto next = change("sale-1", "tab.bill_printed");
  ASSERT_TRUE(next.has_value());
  // One counted row plus this change gives 2; counting the reprint would give 3.
  EXPECT_EQ(next->tab_version, 2);
}

// The first callback records a change and only then returns an error, so the version, the outbox
// row and the edit marks have already been written when the transaction is undone. The second
// callback differs only in succeeding, which shows that the failure alone held back the event.
TEST_F(BillFrame, AFailedChangeLeavesBillVersionAndOutboxAsTheyWere) {
  store_bill("sale-1");
  const std::string outbox_before = row("SELECT count(*) FROM outbox");
  auto failed = restaurant_ops::change_tab(
      *till, waiter_session, [](db::Connection& conn, const auth::Session& s) -> std::expected<int, errors::PosError> {
        VORLEK_TRY(Tab tab, restaurant_ops::load_open_tab(conn, "sale-1"));
        VORLEK_TRY_VOID(restaurant_ops::record_tab_change(conn, tab, "tab.moved", s.staff_uuid, json::object()));
        return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "line_not_on_tab");
  EXPECT_EQ(stored_version("sale-1"), "1");
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), outbox_before);
  EXPECT_EQ(row("SELECT edited_via FROM tabs WHERE sale_uuid = 'sale-1'"), "NULL");
  // Events must wait for the commit: screens told of a change that was rolled back would reload
  // for nothing.
  EXPECT_TRUE(event_kinds().empty());

  auto done = restaurant_ops::change_tab(
      *till, waiter_session, [](db::Connection& conn, const auth::Session& s) -> std::expected<int, errors::PosError> {
        VORLEK_TRY(Tab tab, restaurant_ops::load_open_tab(conn, "sale-1"));
        VORLEK_TRY_VOID(restaurant_ops::record_tab_change(conn, tab, "tab.moved", s.staff_uuid, json::object()));
        return 1;
      });
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

// A paid bill and an unknown one give the same code, so callers cannot tell them apart by it. The
// refusal comes from loading the bill, before anything is recorded.
TEST_F(BillFrame, OnlyOpenBillsChange) {
  store_bill("sale-1");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-1'");
  for (const char* sale : {"sale-1", "sale-unknown"}) {
    auto changed = change(sale, "tab.moved");
    ASSERT_FALSE(changed.has_value()) << sale;
    EXPECT_EQ(changed.error().code(), "tab_not_open") << sale;
  }
}

TEST_F(BillFrame, BusinessWithoutTablesIsRefusedButNotByTheShiftOwnerRule) {
  // Empty tenant settings take away the tables capability. Both pricing and changing must then
  // stop with the same code, even though the bill exists and the callback would succeed.
  tenant_settings(nlohmann::json::object());
  store_bill("sale-1");
  auto priced = restaurant_ops::price_tab(*till, waiter_session, "sale-1");
  ASSERT_FALSE(priced.has_value());
  EXPECT_EQ(priced.error().code(), "restaurant_off");
  auto changed = restaurant_ops::change_tab(
      *till, waiter_session, [](db::Connection&, const auth::Session&) -> std::expected<int, errors::PosError> {
        return 1;
      });
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code(), "restaurant_off");

  auto conn = connection();
  // The shift rule looks at the session and not at the capability, so it passes here; code that
  // needs both checks must make both.
  EXPECT_TRUE(restaurant_ops::require_shift_owner_or_manager(conn, waiter_session).has_value());
}

// An option's own station wins, as with the ice. Without one it takes the station of its parent
// dish, so the lemon goes to the Grill with its dish. A dish uses its item's station, then its
// category's: the bread's station is only spaces, which counts as unset, so the drink goes to the
// Bar. A typed-in dish has no item to ask and gets no station.
TEST_F(BillFrame, KitchenStationComesFromTheOptionThenTheDishItemThenItsCategory) {
  exec("INSERT INTO catalogue_categories (uuid, name, is_active, updated_seq) VALUES ('cat-1', 'Drinks', 1, 1);"
       "UPDATE catalogue_categories SET kitchen_station_name = 'Bar' WHERE uuid = 'cat-1';"
       "UPDATE catalogue_items SET kitchen_station_name = 'Grill' WHERE uuid = 'item-soap';"
       "UPDATE catalogue_items SET kitchen_station_name = '  ', category_uuid = 'cat-1' WHERE uuid = 'item-bread';"
       "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, kitchen_station_name) "
       "VALUES ('mod-cold', 'grp-1', 'Ice', 0, '1', 'Cold room'), ('mod-plain', 'grp-1', 'Lemon', 0, '1', NULL)");
  TabLine grilled = dish("grilled", "sale-1", 0, 100);
  grilled.item_uuid = "item-soap";
  TabLine drink = dish("drink", "sale-1", 1, 100);
  drink.item_uuid = "item-bread";
  TabLine ice = dish("ice", "sale-1", 2, 0);
  ice.parent_line_uuid = "drink";
  ice.modifier_uuid = "mod-cold";
  TabLine lemon = dish("lemon", "sale-1", 3, 0);
  lemon.parent_line_uuid = "grilled";
  lemon.modifier_uuid = "mod-plain";
  TabLine typed = dish("typed", "sale-1", 4, 100);
  // The lookup needs all lines of the bill, because an option finds its dish through
  // parent_line_uuid.
  const std::vector<TabLine> lines = {grilled, drink, ice, lemon, typed};
  struct Case {
    const TabLine& line;
    std::optional<std::string> station;
  };
  const Case cases[] = {
      {grilled, "Grill"}, {drink, "Bar"}, {ice, "Cold room"}, {lemon, "Grill"}, {typed, std::nullopt},
  };
  auto conn = connection();
  for (const auto& c : cases) {
    auto station = restaurant_ops::kitchen_station_for_line(conn, c.line, lines);
    ASSERT_TRUE(station.has_value()) << station.error().message();
    EXPECT_EQ(*station, c.station) << c.line.uuid;
  }
}

// The time may be negative, which lands on the day before: midnight in Nairobi is passed as -3
// hours, giving 21:00 UTC on 9 March.
std::int64_t utc_ms(std::chrono::sys_days day, std::chrono::minutes time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>((day + time).time_since_epoch()).count();
}

// A moment before the start time still belongs to the previous date: with 06:00, 05:59 on the 10th
// is the 9th and 06:00 is the 10th. A one-digit hour is accepted. Text that is no valid time, such
// as "soon" or "25:00", makes the day start at midnight.
TEST(BusinessDate, TheDayStartsAtTheSetTimeInTheBranchZone) {
  using namespace std::chrono;
  struct Case {
    const char* starts_at;
    int nairobi_hour;
    int nairobi_minute;
    const char* date;
  };
  const Case cases[] = {
      {"06:00", 5, 59, "2024-03-09"}, {"06:00", 6, 0, "2024-03-10"}, {"06:00", 23, 59, "2024-03-10"},
      {"6:30", 6, 29, "2024-03-09"},  {"soon", 0, 0, "2024-03-10"},  {"", 0, 0, "2024-03-10"},
      {"00:00", 0, 0, "2024-03-10"},  {"25:00", 1, 0, "2024-03-10"},
  };
  settings::Settings s;
  s.time_zone = "Africa/Nairobi";  // UTC+3 all year
  for (const auto& c : cases) {
    s.business_day_starts_at = c.starts_at;
    const std::int64_t at = utc_ms(sys_days{2024y / March / 10}, hours(c.nairobi_hour - 3) + minutes(c.nairobi_minute));
    EXPECT_EQ(restaurant_ops::business_date(s, at), c.date) << c.starts_at << " " << c.nairobi_hour;
  }
}

// A mark without a variant covers the item and all its variants, even var-a9, which no mark names.
// A mark with a variant covers only that one, so item-b alone stays on sale while var-b1 is out.
// With nothing asked the answer is false; absent values must not match the absent fields of a
// mark.
TEST(SoldOutMarks, ItemMarksCoverTheirVariantsAndOptionMarksTheirOption) {
  using repo::restaurant::SoldOutItem;
  using O = std::optional<std::string>;
  const std::vector<SoldOutItem> marks = {
      {"m-1", "item-a", std::nullopt, std::nullopt, "manual", "2024-03-10", 1},
      {"m-2", "item-b", "var-b1", std::nullopt, "end_of_day", "2024-03-10", 2},
      {"m-3", std::nullopt, std::nullopt, "mod-1", "manual", "2024-03-10", 3},
  };
  struct Case {
    O item, variant, modifier;
    bool sold_out;
  };
  const Case cases[] = {
      {"item-a", std::nullopt, std::nullopt, true}, {"item-a", "var-a9", std::nullopt, true},
      {"item-b", "var-b1", std::nullopt, true},     {"item-b", "var-b2", std::nullopt, false},
      {"item-b", std::nullopt, std::nullopt, false}, {std::nullopt, std::nullopt, "mod-1", true},
      {"item-c", std::nullopt, "mod-2", false},     {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restaurant_ops::is_sold_out(marks, c.item, c.variant, c.modifier), c.sold_out)
        << c.item.value_or("-") << " " << c.variant.value_or("-") << " " << c.modifier.value_or("-");
  }
}

// Only a and b count: a has no course and b is in course 1. Course 2 waits, d was sent already, e
// is an option of a, and f is a deposit line for a.
TEST(UnsentNow, CountsUnsentDishesOfTheFirstCourseOrNone) {
  auto line = [](std::string uuid, std::optional<std::int64_t> course, bool sent) {
    TabLine l = BillTill::dish(uuid, "sale-1", 0, 100);
    l.course = course;
    if (sent) l.sent_at = 5;
    return l;
  };
  std::vector<TabLine> lines = {line("a", std::nullopt, false), line("b", 1, false), line("c", 2, false),
                                line("d", std::nullopt, true), line("e", std::nullopt, false),
                                line("f", std::nullopt, false)};
  // Indexes 4 and 5 are lines e and f; without these links both would count and the result would
  // be 4.
  lines[4].parent_line_uuid = "a";
  lines[5].deposit_for_line_uuid = "a";
  EXPECT_EQ(restaurant_ops::count_unsent_now(lines), 2);
}

}  // namespace bill_frame_test
