// The restaurant's reads through the headless driver: the floor, one bill, a bill brought up to date from the
// back office, and the fast sync pace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"

namespace driver_restaurant_reads_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Reads the floor and single bills back through the till and checks what is shown, what is fetched
// from the back office and what happens when that fails. Three fixtures set the till up
// differently: with its default options, without floor plans, and with bills shared between tills.
// Bills of another till arrive as events pushed to the branch and show on the floor after
// sync_now. Counting the requests for a bill's own path tells a bill answered by the till alone
// from one that was asked for. The table helper builds a free table, with null for its bill and
// reservation, so a test fills in only what differs.
Ordered table(const char* uuid, const char* name, int seats, const char* shape, int x, int y, int width, int height) {
  return {{"uuid", uuid}, {"name", name},     {"seats", seats},       {"shape", shape},         {"x", x},
          {"y", y},       {"width", width},   {"height", height},     {"tab", nullptr},         {"more_bills", 0},
          {"reservation", nullptr}};
}

class RestaurantReads : public testing_support::RestaurantTill {
 protected:
  // Takes the summary from the single-bill read, so the floor test also proves that both commands
  // describe a bill alike.
  Ordered summary(const std::string& sale_uuid) {
    return till.ok("tab", {{"session", waiter}, {"saleUuid", sale_uuid}})["summary"];
  }
  // A count of zero means the bill was answered without asking the back office for it.
  std::size_t bill_requests(const std::string& sale_uuid) const {
    return office.requests_to("/api/v1/pos/tabs/" + sale_uuid).size();
  }
};

TEST_F(RestaurantReads, TheFloorIsWrittenWholeInItsKeyOrder) {
  const std::string at_table = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}});
  add(at_table, {burger_with_chips()});
  const std::string takeaway = open_takeaway();
  // The answer is kept because the floor must repeat it unchanged in its sold_out list.
  const Ordered mark = till.ok("mark_sold_out", {{"session", waiter}, {"itemUuid", "item-juice"}, {"until", "manual"}});

  Ordered t1 = table("table-1", "T1", 4, "square", 10, 10, 80, 80);
  // The summary is read after the burger was added, so it matches the bill as the floor sees it.
  // Assigning to a key that table() already wrote keeps its place in the order, which the text
  // comparison below depends on.
  t1["tab"] = summary(at_table);
  Ordered t3 = table("table-3", "T3", 6, "rect", 10, 200, 160, 80);
  t3["reservation"] = {{"reservation_uuid", "res-1"}, {"local_time", "19:00"}, {"guest_name", "Njeri Kamau"},
                       {"party_size", 4},            {"status", "confirmed"},  {"status_words", "Booked"},
                       {"package_name", nullptr}};
  const Ordered expected = {
      {"enabled", true},
      {"kitchen_tickets", true},
      {"service_charge", {{"basis_points", nullptr}, {"label", "Service charge"}, {"on_takeaway", false}}},
      {"void_reasons", {"Wrong order", "Customer changed mind", "Kitchen error", "Spilled", "Other"}},
      {"floor_plans",
       {{{"uuid", "plan-1"},
         {"name", "Main hall"},
         {"width", 800},
         {"height", 600},
         {"tables", {t1, table("table-2", "T2", 2, "round", 120, 10, 60, 60), t3}}}}},
      {"other_tabs", {summary(takeaway)}},
      {"tickets_not_printed", Ordered::array()},
      {"tickets_not_on_screen", Ordered::array()},
      {"sold_out", {mark}},
      {"quick_sign_in", false},
      {"shared_bills", false},
      {"orphaned", Ordered::array()}};
  // Both sides are compared as text, so a key that moved fails the test just as a wrong value
  // does.
  EXPECT_EQ(till.ok("restaurant_view").dump(), expected.dump());
  // The mark as its own answer wrote it.
  EXPECT_EQ(mark["name"], "Juice");
  // The expected floor contains the mark itself, so a wrong mark would match on both sides. These
  // checks pin its content separately.
  EXPECT_EQ(mark["until"], "manual");
}

TEST_F(RestaurantReads, OneBillIsReadWhateverItsStatus) {
  // An unknown uuid is refused, whereas the paid bill below is still readable through the same
  // command.
  EXPECT_EQ(till.refusal("tab", {{"session", waiter}, {"saleUuid", "no-such-bill"}}), "tab_not_open");
  open_shift();
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-pilau"}}});
  ASSERT_TRUE(till.ok("pay_tab", {{"session", waiter},
                                  {"saleUuid", sale},
                                  {"tenders", {{{"method", "cash"}, {"amount_cents", 60000}}}},
                                  {"approvals", Json::array()},
                                  {"ageConfirmed", false}})
                  .is_object());
  const Ordered paid = till.ok("tab", {{"session", waiter}, {"saleUuid", sale}});
  EXPECT_EQ(paid["summary"]["sale_uuid"], sale);
  EXPECT_EQ(paid["lines"].size(), 1u);
  // A paid bill is on no table and in no list of the floor.
  EXPECT_EQ(till.ok("restaurant_view")["other_tabs"], Ordered::array());
}

TEST_F(RestaurantReads, BillsAreNotSharedSoNothingIsFetchedOrSpedUp) {
  const std::string sale = open_takeaway();
  // With sharing off a refresh still succeeds and answers the bill the till holds.
  EXPECT_EQ(till.ok("refresh_tab", {{"session", waiter}, {"saleUuid", sale}})["summary"]["sale_uuid"], sale);
  EXPECT_EQ(bill_requests(sale), 0u);
  EXPECT_EQ(till.ok("keep_bills_fresh"), false);
}

// Without floor plans the tables stand on none: every bill is one of the others.
class NoFloorPlans : public testing_support::RestaurantTill {
 protected:
  // Only the floor plans are switched off; the other options keep their defaults.
  NoFloorPlans() : RestaurantTill({.floor_plans = false}) {}
};

TEST_F(NoFloorPlans, EveryBillIsListedApart) {
  const std::string at_table = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}});
  const std::string takeaway = open_takeaway();
  const Ordered view = till.ok("restaurant_view");
  EXPECT_EQ(view["floor_plans"], Ordered::array());
  ASSERT_EQ(view["other_tabs"].size(), 2u);
  // The bill opened first is listed first, and it appears here although it was opened on table-1.
  EXPECT_EQ(view["other_tabs"][0]["sale_uuid"], at_table);
  EXPECT_EQ(view["other_tabs"][1]["sale_uuid"], takeaway);
}

class SharedBillsTill : public testing_support::RestaurantTill {
 protected:
  // Turns on sharing between tills, which the other two fixtures leave off.
  SharedBillsTill() : RestaurantTill({.shared_bills = true}) {}

  std::size_t bill_requests(const std::string& sale_uuid) const {
    return office.requests_to("/api/v1/pos/tabs/" + sale_uuid).size();
  }
  // A bill the other till opened on table 1, `minutes` ago.
  void other_till_opens(const std::string& sale_uuid, int minutes) {
    // The event goes to the branch, not to the till under test, which learns of the bill at its
    // next sync. The opening time is counted back from the current clock in milliseconds: 30
    // minutes is 1,800,000.
    branch.push_as_other_till("tab.opened", {{"uuid", sale_uuid},
                                             {"receipt_number", "NRB9-" + sale_uuid},
                                             {"order_type", "dine_in"},
                                             {"dining_table_uuid", "table-1"},
                                             {"covers", 2},
                                             {"tab_name", nullptr},
                                             {"customer_uuid", nullptr},
                                             {"waiter_user_uuid", "staff-manager"},
                                             {"opened_at", testing_support::utc_text(
                                                               testing_support::clock_ms() - minutes * 60'000)}});
  }
};

TEST_F(SharedBillsTill, ATableWithThreeBillsShowsTheEarliestAndCountsTheOthers) {
  // The bills are pushed as 20, 30 and 10 minutes old, so the order of arrival differs from the
  // order of opening and cannot pass for it.
  other_till_opens("c3a1b2d4-0000-4000-8000-000000000002", 20);
  other_till_opens("c3a1b2d4-0000-4000-8000-000000000001", 30);
  other_till_opens("c3a1b2d4-0000-4000-8000-000000000003", 10);
  ASSERT_TRUE(till.ok("sync_now").is_object());
  const Ordered view = till.ok("restaurant_view");
  const Ordered& t1 = view["floor_plans"][0]["tables"][0];
  ASSERT_TRUE(t1["tab"].is_object()) << view.dump();
  EXPECT_EQ(t1["tab"]["sale_uuid"], "c3a1b2d4-0000-4000-8000-000000000001");
  // Three bills on the table less the one shown leaves 2.
  EXPECT_EQ(t1["more_bills"], 2);
  // The two bills not shown on the table are listed here so that they stay reachable, again the
  // earlier one first: 20 minutes old, then 10.
  ASSERT_EQ(view["other_tabs"].size(), 2u);
  EXPECT_EQ(view["other_tabs"][0]["sale_uuid"], "c3a1b2d4-0000-4000-8000-000000000002");
  EXPECT_EQ(view["other_tabs"][1]["sale_uuid"], "c3a1b2d4-0000-4000-8000-000000000003");
  EXPECT_EQ(view["shared_bills"], true);
}

TEST_F(SharedBillsTill, KeepingBillsFreshAnswersTrue) { EXPECT_EQ(till.ok("keep_bills_fresh"), true); }

TEST_F(SharedBillsTill, AnOfflineTillAnswersItsOwnBillWithoutAsking) {
  const std::string sale = open_takeaway();
  // The queued 503 makes the next sync fail, and that failure is what puts the till offline. It
  // has to happen before the refresh, or the refresh would ask for the bill.
  office.queue("GET", "/api/v1/pos/changes", testing_support::FakeResponse::json(503, R"({"error":"down"})"));
  ASSERT_TRUE(till.call("sync_now").contains("error"));
  const Ordered refreshed = till.ok("refresh_tab", {{"session", waiter}, {"saleUuid", sale}});
  EXPECT_EQ(refreshed["summary"]["sale_uuid"], sale);
  EXPECT_EQ(bill_requests(sale), 0u);
}

TEST_F(SharedBillsTill, AnUnreachableBackOfficeLeavesTheOwnBillAndALogLine) {
  const std::string sale = open_takeaway();
  // A successful sync comes first, so that the refresh really asks the back office, as the single
  // request below confirms.
  ASSERT_TRUE(till.ok("sync_now").is_object());
  const Ordered fetched = till.ok("refresh_tab", {{"session", waiter}, {"saleUuid", sale}});
  EXPECT_EQ(bill_requests(sale), 1u);
  // Stopped only after the sync and the first fetch, so the till still tries to reach the back
  // office and fails during the refresh itself.
  stop_back_office();
  const Ordered refreshed = till.ok("refresh_tab", {{"session", waiter}, {"saleUuid", sale}});
  // The caller gets the same bill as before and no error; the failure is visible only in the
  // driver's log.
  EXPECT_EQ(refreshed, fetched);
  EXPECT_NE(driver_log().find("could not refresh the bill from Vorlek"), std::string::npos) << driver_log();
}

}  // namespace

}  // namespace driver_restaurant_reads_test
