// Opening bills, ordering, line quantities and sending to the kitchen through the headless driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/json_keys.hpp"

namespace driver_restaurant_orders_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Runs bills through the till's commands as a waiter and checks both the answers and the refusals,
// from opening a table to sending courses to the kitchen. Tests usually open a bill, add dishes,
// take line uuids out of the returned view and pass them to the commands that change, void or
// send. bill_of expects success and returns the bill itself, while change_quantity and send return
// the whole answer with its "ok" or "error" key, so one helper serves both outcomes. Dishes must
// be on the bill before a test marks them sold out, because ordering a sold-out dish is refused.
class RestaurantOrders : public testing_support::RestaurantTill {
 protected:
  Ordered bill_of(const std::string& sale_uuid) {
    return till.ok("tab", {{"session", waiter}, {"saleUuid", sale_uuid}});
  }

  // The change is a signed difference, not the new quantity: -1 on a line of 3 asks for 2.
  Ordered change_quantity(const std::string& sale_uuid, const std::string& line_uuid, std::int64_t change) {
    return till.call("change_tab_line_quantity", {{"session", waiter},
                                                  {"saleUuid", sale_uuid},
                                                  {"lineUuid", line_uuid},
                                                  {"change", change},
                                                  {"ageConfirmed", false}});
  }

  // Without a course the command receives an explicit JSON null, which leaves later courses
  // unsent. A number sends that course.
  Ordered send(const std::string& sale_uuid, Json course = nullptr) {
    return till.call("send_tab", {{"session", waiter}, {"saleUuid", sale_uuid}, {"course", std::move(course)}});
  }

  // Gives an empty string when the answer carries no error object, so a call that unexpectedly
  // succeeds fails the comparison instead of reading a missing key.
  static std::string code_of(const Ordered& answer) {
    return answer.contains("error") && answer["error"].is_object() ? answer["error"].value("code", std::string())
                                                                   : std::string();
  }
};

TEST_F(RestaurantOrders, ABillOnATableTakesItsSeatsUnlessTheCoversAreGiven) {
  // Null and 0 are different inputs: null falls back to the table's 4 seats, while 0 stays 0.
  // Given numbers are clamped to the range 0 to 999, so 1500 becomes 999 and -3 becomes 0.
  const struct {
    Json covers;
    std::int64_t expected;
  } cases[] = {{nullptr, 4}, {1500, 999}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    const Json input = {{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}, {"covers", c.covers}};
    const Ordered view = till.ok("open_tab", {{"session", waiter}, {"input", input}});
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(view["summary"]["covers"], c.expected) << c.covers.dump();
    EXPECT_EQ(view["summary"]["place"], "Table T1");
    // An empty bill is voided without a right, which frees the table for the next case.
    const Json close = {{"session", waiter}, {"saleUuid", view["summary"]["sale_uuid"]}, {"reason", "Test"}};
    EXPECT_EQ(till.ok("void_tab", close), nullptr);
  }
}

TEST_F(RestaurantOrders, ATakenTableNamesTheBillOnIt) {
  const std::string first = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-2"}});
  const Ordered taken = till.error(
      "open_tab", {{"session", waiter}, {"input", {{"order_type", "dine_in"}, {"dining_table_uuid", "table-2"}}}});
  EXPECT_EQ(taken["code"], "table_taken");
  // The refusal carries the uuid of the bill already on the table, the same one open_bill
  // returned.
  EXPECT_EQ(taken["detail"]["sale_uuid"], first);
}

TEST_F(RestaurantOrders, ADishsOptionsComeInTheItemsGroupOrder) {
  const Ordered burger = till.ok("dish_options", {{"itemUuid", "item-burger"}});
  // Sides demands exactly one choice (min 1, max 1). Extras demands none, and its null max_select
  // must be written out rather than dropped.
  const Ordered expected = {
      {"item_uuid", "item-burger"},
      {"name", "Burger"},
      {"price_cents", 80000},
      {"sold_out", false},
      {"age_restricted", false},
      {"groups",
       {{{"uuid", "group-sides"},
         {"name", "Sides"},
         {"min_select", 1},
         {"max_select", 1},
         {"modifiers",
          {{{"uuid", "mod-chips"}, {"name", "Chips"}, {"price_cents", 5000}, {"sold_out", false}},
           {{"uuid", "mod-salad"}, {"name", "Salad"}, {"price_cents", 0}, {"sold_out", false}}}}},
        {{"uuid", "group-extras"},
         {"name", "Extras"},
         {"min_select", 0},
         {"max_select", nullptr},
         {"modifiers", {{{"uuid", "mod-cheese"}, {"name", "Cheese"}, {"price_cents", 3000}, {"sold_out", false}}}}}}}};
  // Comparing the dumped text makes the order of the keys part of the check, since ordered_json
  // keeps them as inserted.
  EXPECT_EQ(burger.dump(), expected.dump());
  // A dish without options answers an empty array, not null.
  EXPECT_EQ(till.ok("dish_options", {{"itemUuid", "item-pilau"}})["groups"], Ordered::array());
  EXPECT_EQ(till.refusal("dish_options", {{"itemUuid", "item-gone"}}), "item_not_found");
}

TEST_F(RestaurantOrders, ASoldOutDishStopsTheWholeOrder) {
  const std::string sale = open_takeaway();
  ASSERT_TRUE(till.ok("mark_sold_out", {{"session", waiter}, {"itemUuid", "item-juice"}, {"until", "end_of_day"}})
                  .is_object());
  // The pilau can be ordered and comes before the juice, so adding dish by dish would leave it on
  // the bill. The empty lines below prove that the order is taken whole or not at all.
  const Ordered refused = till.error("add_to_tab", {{"session", waiter},
                                                    {"saleUuid", sale},
                                                    {"dishes", {{{"item_uuid", "item-pilau"}},
                                                                {{"item_uuid", "item-juice"}}}},
                                                    {"ageConfirmed", false}});
  EXPECT_EQ(refused["code"], "sold_out");
  EXPECT_EQ(refused["detail"]["name"], "Juice");
  EXPECT_EQ(bill_of(sale)["lines"], Ordered::array());
}

TEST_F(RestaurantOrders, TakingOneAwayWithoutLineQuantitiesEditsNoLineInPlace) {
  const std::string sale = open_takeaway();
  const std::string single = last_line(add(sale, {{{"item_uuid", "item-pilau"}}}));
  const std::string triple = last_line(add(sale, {{{"item_uuid", "item-cake"}, {"quantity", 3}}}));
  // Going from 3 to 2 would need an edit of the line in place, which is refused here, and the line
  // keeps its quantity.
  EXPECT_EQ(code_of(change_quantity(sale, triple, -1)), "line_quantity_fixed");
  // One less of a single portion takes the line off.
  const Ordered after = change_quantity(sale, single, -1);
  ASSERT_TRUE(after.contains("ok")) << after.dump();
  ASSERT_EQ(after["ok"]["lines"].size(), 1u);
  EXPECT_EQ(after["ok"]["lines"][0]["uuid"], triple);
  EXPECT_EQ(after["ok"]["lines"][0]["quantity"], "3");
  // This juice is a single portion like the pilau above, but once sent it can no longer be taken
  // off this way.
  const std::string sent = last_line(add(sale, {{{"item_uuid", "item-juice"}}}));
  ASSERT_TRUE(send(sale).contains("ok"));
  EXPECT_EQ(code_of(change_quantity(sale, sent, -1)), "line_already_sent");
  ASSERT_TRUE(till.ok("sync_now").is_object());
  const auto types = received_types();
  // Only the pilau's removal leaves an event. The two refused changes, on the cake and the juice,
  // record nothing.
  EXPECT_EQ(std::count(types.begin(), types.end(), "tab.line_voided"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "tab.line_quantity_changed"), 0);
}

// A deposit line goes only with its dish; an option line may go alone.
TEST_F(RestaurantOrders, ABottleDepositIsNoLineToTakeOffButAnOptionIs) {
  const std::string sale = open_takeaway();
  const Ordered view = add(sale, {burger_with_chips(), {{"item_uuid", "item-soda"}}});
  // The soda's bottle shows among its options.
  const Ordered& bottle = view["lines"][1]["options"][0];
  ASSERT_EQ(bottle["name"], "Bottle");
  // The deposit is listed with a uuid of its own, yet voiding by that uuid is refused as if the
  // line were not on the bill.
  EXPECT_EQ(till.refusal("void_tab_line", {{"session", waiter}, {"saleUuid", sale}, {"lineUuid", bottle["uuid"]}}),
            "line_not_on_tab");
  const std::string option = view["lines"][0]["options"][0]["uuid"];
  const Ordered without = till.ok("void_tab_line", {{"session", waiter}, {"saleUuid", sale}, {"lineUuid", option}});
  // The burger stays with no options at all, although its Sides group has a min_select of 1:
  // voiding does not apply the group's minimum again.
  EXPECT_EQ(without["lines"][0]["name"], "Burger");
  EXPECT_EQ(without["lines"][0]["options"], Ordered::array());
}

TEST_F(RestaurantOrders, ALaterCourseIsSentOnlyWhenAsked) {
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-cake"}, {"course", 2}}});
  // A bill with only a course 2 line has nothing for a plain send, which is an error rather than
  // an empty list of tickets.
  EXPECT_EQ(code_of(send(sale)), "nothing_to_send");
  const Ordered sent = send(sale, 2);
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  ASSERT_EQ(sent["ok"]["tickets"].size(), 1u);
  EXPECT_EQ(sent["ok"]["tickets"][0]["kind"], "course");
  EXPECT_EQ(sent["ok"]["tickets"][0]["course"], 2);
}

TEST_F(RestaurantOrders, ASendNamesDishesWithoutStationOnceAndSoldOutDishesPerLine) {
  const std::string sale = open_takeaway();
  // The burger comes first so that the grill is the first station met. Pilau and juice are each
  // ordered twice to show how repeated names are reported.
  add(sale, {burger_with_chips(), {{"item_uuid", "item-pilau"}}, {{"item_uuid", "item-juice"}},
             {{"item_uuid", "item-pilau"}}, {{"item_uuid", "item-juice"}}});
  ASSERT_TRUE(till.ok("mark_sold_out", {{"session", waiter}, {"itemUuid", "item-juice"}, {"until", "manual"}})
                  .is_object());
  const Ordered sent = send(sale);
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  const Ordered& result = sent["ok"];
  EXPECT_EQ(testing_support::keys_of(result), (std::vector<std::string>{"tab", "tickets", "no_station", "sold_out"}));
  // Two pilau lines give one name here, while the two juice lines below give two.
  EXPECT_EQ(result["no_station"], Ordered({"Pilau"}));
  EXPECT_EQ(result["sold_out"], Ordered({"Juice", "Juice"}));
  // Nothing stays waiting, not even the pilau that no station received.
  EXPECT_EQ(result["tab"]["unsent_now"], 0);
  // One ticket per station in the order the stations first come, each after its first print: the grill's
  // printer took it, the bar's does not answer.
  ASSERT_EQ(result["tickets"].size(), 2u);
  const Ordered& grill_ticket = result["tickets"][0];
  EXPECT_EQ(grill_ticket["station_name"], "Grill");
  EXPECT_NE(grill_ticket["printed_at"], nullptr);
  EXPECT_EQ(grill_ticket["print_attempts"], 1);
  EXPECT_EQ(grill_ticket["lines"][0]["modifiers_text"], "Chips");
  const Ordered& bar = result["tickets"][1];
  EXPECT_EQ(bar["station_name"], "Bar");
  EXPECT_EQ(bar["printed_at"], nullptr);
  // A failed print counts as an attempt too, so the count is 1 as for the grill, and only
  // printed_at and print_error tell the two apart.
  EXPECT_EQ(bar["print_attempts"], 1);
  EXPECT_TRUE(bar["print_error"].is_string());
  // Both juices are on the bar's ticket: marking a dish sold out after it was ordered reports it
  // but does not hold it back.
  EXPECT_EQ(bar["lines"].size(), 2u);
  EXPECT_FALSE(grill.connections(1).empty());
}

}  // namespace

}  // namespace driver_restaurant_orders_test
