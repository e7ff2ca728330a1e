// Applied bill, waitlist, reservation and birthday-treat mutations, as the back office answers them through
// the sync engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/till/sync_hooks_fixture.hpp"

namespace {

using nlohmann::json;
using testing_support::SyncHooksTest;

TEST_F(SyncHooksTest, BillVersionsOnlyEverRise) {
  for (const char* bill : {"b-low", "b-high", "b-new", "b-split", "b-split2", "b-other", "b-answered"}) add_bill(bill);
  sql("UPDATE tabs SET server_version = 5 WHERE sale_uuid IN ('b-low', 'b-high');"
      "UPDATE tabs SET server_version = 1 WHERE sale_uuid = 'b-split'");
  queue("tab.lines_added", "m-1", {{"sale_uuid", "b-low"}}, applied({{"tab_version", 3}}));
  queue("tab.moved", "m-2", {{"sale_uuid", "b-high"}}, applied({{"tab_version", 7}}));
  queue("tab.opened", "b-new", {{"uuid", "b-new"}}, applied({{"tab_version", 1}}));
  queue("tab.split", "m-3", {{"sale_uuid", "b-split"}},
        applied({{"sales", json::array({{{"sale_uuid", "b-split"}, {"tab_version", 4}}, {{"sale_uuid", "b-split2"}},
                                        {{"sale_uuid", "b-split2"}, {"tab_version", 2.5}}, "b-split2"})}}));
  queue("tab.details_changed", "m-4", {{"sale_uuid", "b-other"}},
        applied({{"sale_uuid", "b-answered"}, {"tab_version", 9}}));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(column("SELECT sale_uuid || ':' || coalesce(server_version, '-') AS v FROM tabs ORDER BY sale_uuid"),
            "b-answered:9,b-high:7,b-low:5,b-new:1,b-other:-,b-split:4,b-split2:-");
}

TEST_F(SyncHooksTest, BillNoticesFollowTheStoredWarningsOfBillsOnTheTill) {
  add_bill("n-1", "takeaway", std::nullopt, "Ann");
  queue("tab.lines_added", "m-1", {{"sale_uuid", "n-1"}},
        applied(nullptr, {"table_shared", "points_low", "tab_was_unpaid"}));
  queue("tab.lines_added", "m-2", {{"sale_uuid", "n-gone"}}, applied(nullptr, {"table_shared", "tab_was_unpaid"}));
  queue("birthday_grant.redeemed", "g-1", {{"grant_uuid", "g-1"}, {"sale_uuid", "n-1"}},
        applied(json::object(), {"lines_moved_to_new_bill"}));
  ASSERT_TRUE(push().has_value());

  const auto notice = [](const char* warning) {
    return json{{"event", "bill_notice"}, {"sale_uuid", "n-1"}, {"place", "Takeaway: Ann"}, {"warning", warning}};
  };
  EXPECT_EQ(emitted, (std::vector<json>{notice("table_shared"), notice("tab_was_unpaid"),
                                        notice("lines_moved_to_new_bill")}));
}

TEST_F(SyncHooksTest, WaitlistAndReservationAnswersTakeTheServersStateAndUuids) {
  sql("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, added_at, created_locally) VALUES "
      "('wl-1', 'waiting', 'till', 'Achieng', 2, 1, 1), ('wl-2', 'waiting', 'till', 'Kamau', 3, 1, 1);"
      "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name, "
      "created_locally) VALUES ('res-local', 'W-1', 'seated', 'walk_in', '2024-05-01', '19:00', 2, 'Achieng', 1), "
      "('wi-same', 'W-2', 'arrived', 'walk_in', '2024-05-01', '19:00', 2, 'Baraka', 1), "
      "('wi-local', 'W-3', 'arrived', 'walk_in', '2024-05-01', '19:00', 2, 'Chebet', 1);"
      "INSERT INTO tab_reservations (sale_uuid, reservation_uuid) VALUES ('s-w', 'wi-local')");
  queue("waitlist.seated", "wl-1", {{"waitlist_entry_uuid", "wl-1"}, {"reservation_uuid", "res-local"}},
        applied({{"waitlist_entry_uuid", "wl-1"}, {"status", "seated"}, {"reservation_uuid", "res-server"},
                 {"sale_uuid", "s-1"}}));
  queue("waitlist.seated", "wl-2", {{"waitlist_entry_uuid", "wl-2"}, {"reservation_uuid", "res-other"}});
  queue("reservation.walk_in", "wi-same", {{"uuid", "wi-same"}},
        applied({{"reservation_uuid", "wi-same"}, {"status", "seated"}}));
  queue("reservation.walk_in", "wi-local", {{"uuid", "wi-local"}}, applied({{"reservation_uuid", "wi-server"}}));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(column("SELECT uuid || ':' || status || ':' || coalesce(reservation_uuid, '-') || ':' || "
                   "coalesce(sale_uuid, '-') || ':' || created_locally AS v FROM waitlist_entries ORDER BY uuid"),
            "wl-1:seated:res-server:s-1:0,wl-2:waiting:-:-:1");
  EXPECT_EQ(column("SELECT uuid || ':' || status AS v FROM reservations ORDER BY uuid"), "wi-same:seated");
  EXPECT_EQ(row("SELECT reservation_uuid FROM tab_reservations WHERE sale_uuid = 's-w'"), "wi-server");
}

TEST_F(SyncHooksTest, ARedeemedTreatPutsItsFreeDishOnTheBillOnce) {
  add_bill("f-1");
  add_bill("f-2");
  add_bill("f-3");
  add_bill("f-4");
  sql("INSERT INTO tab_lines (uuid, sale_uuid, position, name, quantity, unit_price_cents, discount_cents, "
      "charged_cents, added_by_staff_uuid, added_at) VALUES "
      "('dish-1', 'f-1', 0, 'Pilau', '1.000', 800, 0, 800, 'staff-waiter', 1), "
      "('fl-2', 'f-2', 0, 'Cake', '1.000', 0, 0, 0, 'staff-waiter', 1), "
      "('fl-3', 'f-3', 0, 'Cake', '1.000', 0, 0, 0, 'staff-waiter', 1);"
      "INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid) VALUES ('f-1', 'g-1'), ('f-2', 'g-2'), "
      "('f-3', 'g-other')");
  const json first{{"sale_uuid", "f-1"}, {"grant_uuid", "g-1"}, {"discount_cents", 1500},
                   {"free_line", {{"uuid", "fl-1"}, {"charged_cents", 0}}}};
  queue("birthday_grant.redeemed", "g-1", {{"grant_uuid", "g-1"}}, applied(first));
  queue("birthday_grant.redeemed", "g-1", {{"grant_uuid", "g-1"}}, applied(first));
  for (const char* n : {"2", "3"}) {
    queue("birthday_grant.redeemed", std::string("g-") + n, json::object(),
          applied({{"sale_uuid", std::string("f-") + n}, {"grant_uuid", std::string("g-") + n},
                   {"free_line", {{"uuid", std::string("fl-") + n}}}}));
  }
  queue("birthday_grant.redeemed", "g-4", json::object(),
        applied({{"sale_uuid", "f-4"}, {"grant_uuid", "g-4"},
                 {"free_line", {{"uuid", "fl-4"}, {"name", "Cake"}, {"charged_cents", 200},
                                {"catalogue_item_uuid", "item-cake"}}}}));
  // A bill that is not on the till has nothing to put the dish on.
  queue("birthday_grant.redeemed", "g-6", json::object(),
        applied({{"sale_uuid", "f-6"}, {"grant_uuid", "g-6"}, {"free_line", {{"uuid", "fl-6"}}}}));
  queue("birthday_grant.redeemed", "g-5", json::object(),
        applied({{"sale_uuid", "f-5"}, {"grant_uuid", "g-5"}, {"free_line", {{"name", "No uuid"}}}}));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(column("SELECT uuid || ':' || sale_uuid || ':' || position || ':' || coalesce(item_uuid, '-') || ':' || "
                   "name || ':' || quantity || ':' || unit_price_cents || ':' || discount_cents || ':' || "
                   "charged_cents || ':' || added_by_staff_uuid AS v FROM tab_lines WHERE uuid IN ('fl-1', 'fl-4') "
                   "ORDER BY uuid"),
            "fl-1:f-1:1:-:Birthday treat:1.000:1500:0:1500:staff-waiter,"
            "fl-4:f-4:0:item-cake:Cake:1.000:200:0:200:staff-waiter");
  EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "5");
  EXPECT_EQ(column("SELECT sale_uuid || ':' || coalesce(birthday_grant_uuid, '-') || ':' || "
                   "coalesce(birthday_free_line_uuid, '-') AS v FROM tab_reservations ORDER BY sale_uuid"),
            "f-1:g-1:fl-1,f-2:g-2:fl-2,f-3:g-other:-,f-4:-:fl-4,f-6:-:fl-6");
}

TEST_F(SyncHooksTest, BirthdayWarningGivesOneRefusalAndTakesTheTreatOffTheBills) {
  add_bill("w-1", "takeaway", std::nullopt, "Ann");
  sql("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid, birthday_free_line_uuid, treat_in_lines_cents) "
      "VALUES ('w-1', 'g-w', 'line-free', 500), ('w-2', 'g-w', NULL, 300), ('w-3', 'g-x', NULL, 100), "
      "('w-4', 'g-y', NULL, 100)");
  queue("sale.recorded", "sale-w", {{"birthday_grant_uuid", "g-w"}, {"sale_uuid", "w-1"}},
        applied(nullptr, {"points_low", "birthday_grant_used", "birthday_grant_after_payment"}));
  queue("birthday_grant.redeemed", "g-x", {{"grant_uuid", "g-x"}},
        applied(nullptr, {"birthday_grant_after_payment"}));
  // The grant member found first is not a text: no treat is taken off.
  queue("sale.recorded", "sale-y", {{"birthday_grant_uuid", nullptr}, {"grant_uuid", "g-y"}},
        applied(nullptr, {"birthday_grant_used"}));
  queue("sale.recorded", "sale-z", {{"birthday_grant_uuid", "g-y"}}, applied(nullptr, {"points_low"}));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(emitted, (std::vector<json>{
                         {{"event", "birthday_treat_refused"}, {"error_code", "birthday_grant_used"},
                          {"place", "Takeaway: Ann"}},
                         {{"event", "birthday_treat_refused"}, {"error_code", "birthday_grant_after_payment"},
                          {"place", nullptr}},
                         {{"event", "birthday_treat_refused"}, {"error_code", "birthday_grant_used"},
                          {"place", nullptr}},
                     }));
  EXPECT_EQ(column("SELECT sale_uuid || ':' || coalesce(birthday_grant_uuid, '-') || ':' || "
                   "coalesce(birthday_free_line_uuid, '-') || ':' || coalesce(treat_in_lines_cents, '-') AS v "
                   "FROM tab_reservations ORDER BY sale_uuid"),
            "w-1:-:-:-,w-2:-:-:-,w-3:-:-:-,w-4:g-y:-:100");
}

TEST_F(SyncHooksTest, BirthdayWarningIsNotCollectedWhenTheBillStepFails) {
  add_bill("f-bad");
  sql("UPDATE tabs SET server_version = 'broken' WHERE sale_uuid = 'f-bad';"
      "INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid) VALUES ('f-bad', 'g-f')");
  const auto redeemed = queue("birthday_grant.redeemed", "g-f", {{"grant_uuid", "g-f"}, {"sale_uuid", "f-bad"}},
                              applied({{"sale_uuid", "f-bad"}, {"tab_version", 3}}, {"birthday_grant_used"}));

  ASSERT_FALSE(push().has_value());
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(row("SELECT birthday_grant_uuid FROM tab_reservations WHERE sale_uuid = 'f-bad'"), "g-f");
  EXPECT_EQ(outbox(redeemed, "status"), "pending");
}

}  // namespace
