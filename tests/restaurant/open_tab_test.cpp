/*
 * Checks open_tab, which creates a bill, gives it a receipt number and queues the opening in the
 * outbox. The fixture's helpers call it with the waiter's session and return either the view or
 * the error as JSON text; the tests compare these with the stored rows, the outbox payload and the
 * receipt counter. A table holds a single open bill, so a test that reuses one for dine-in has to
 * delete or close the earlier bill first.
 */
#include "restaurant/open_tab.hpp"

#include <gtest/gtest.h>

#include "tests/support/bill_till.hpp"

namespace open_tab_test {

using json = nlohmann::json;
using restaurant_ops::OpenTabInput;
using testing_support::BillTill;

class OpenTab : public ::testing::Test, public BillTill {
 protected:
  static OpenTabInput dine_in(std::string table, std::optional<std::int64_t> covers = std::nullopt) {
    return OpenTabInput{.order_type = "dine_in", .dining_table_uuid = std::move(table), .covers = covers};
  }

  TabView open(const OpenTabInput& input) {
    auto view = restaurant_ops::open_tab(*till, waiter_session, input);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(TabView{});
  }

  // Returns "opened" if the bill was opened after all, which matches no expected error text and
  // avoids reading an error that isn't there.
  std::string refusal(const OpenTabInput& input) {
    auto view = restaurant_ops::open_tab(*till, waiter_session, input);
    EXPECT_FALSE(view.has_value());
    return view ? "opened" : view.error().serialize().dump();
  }
};

TEST_F(OpenTab, ANewBillHasVersionOneAndQueuesItsOpeningWithoutAVersionBefore) {
  const TabView view = open(dine_in("table-1", 3));
  EXPECT_EQ(view.tab_version, 1);
  EXPECT_TRUE(view.lines.empty());
  EXPECT_EQ(view.summary.unsent_lines, 0);
  EXPECT_EQ(view.summary.place, "Table T1");
  EXPECT_EQ(view.summary.table_name, "T1");
  EXPECT_EQ(view.summary.waiter_name, "Achieng");
  const std::string& sale = view.summary.sale_uuid;

  // The payload names the bill as uuid, not sale_uuid, and has no version before because nothing
  // existed yet. Its outbox row depends on the bill's own uuid. Locally the bill is at version 1
  // while server_version is still 0, and it took counter value 42, shown as 000042.
  const auto opened = payloads("tab.opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(opened[0].contains("tab_version_before"));
  EXPECT_FALSE(opened[0].contains("sale_uuid"));
  EXPECT_EQ(opened[0]["uuid"], sale);
  EXPECT_EQ(opened[0]["receipt_number"], "NRB-000042");  // the test device's prefix
  EXPECT_EQ(opened[0]["covers"], 3);
  EXPECT_EQ(opened[0]["waiter_user_uuid"], kWaiter);
  EXPECT_EQ(opened[0]["delivery_by_user_uuid"], nullptr);
  EXPECT_TRUE(opened[0]["opened_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(row("SELECT entity_uuid, depends_on_entity_uuid FROM outbox WHERE kind = 'tab.opened'"),
            sale + "|" + sale);
  EXPECT_EQ(row("SELECT tab_version, server_version, status, receipt_counter FROM tabs"), "1|0|open|42");
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

TEST_F(OpenTab, ReceiptNumberTakesThePrefixWithoutItsDashesAndSixDigits) {
  exec("UPDATE device_state SET receipt_prefix = 'T1--'");
  struct Case {
    std::int64_t counter;
    const char* number;
  };
  // Six digits are a minimum, filled up with zeros: 7 becomes 000007, while 1234567 keeps all
  // seven. Both dashes of T1-- go and a single one is put back.
  const Case cases[] = {{7, "T1-000007"}, {1234567, "T1-1234567"}};
  for (const auto& c : cases) {
    exec("UPDATE receipt_counter SET next_value = " + std::to_string(c.counter));
    EXPECT_EQ(open(OpenTabInput{.order_type = "takeaway"}).summary.receipt_number, c.number);
  }
}

TEST_F(OpenTab, CoversAreHeldWithinRangeOrTakenFromTheTable) {
  struct Case {
    const char* order_type;
    std::optional<std::int64_t> covers;
    std::optional<std::int64_t> stored;
  };
  // -3 is raised to 0 and 5000 lowered to 999. Without a number, dine-in takes 4 from table-1, but
  // takeaway stays without covers although the same table is given.
  const Case cases[] = {
      {"dine_in", -3, 0}, {"dine_in", 5000, 999}, {"dine_in", std::nullopt, 4}, {"takeaway", std::nullopt, std::nullopt},
      {"takeaway", 2, 2},
  };
  for (const auto& c : cases) {
    // table-1 has to be free again, or the next dine-in case would be refused with table_taken.
    exec("DELETE FROM tabs");
    const TabView view = open(OpenTabInput{.order_type = c.order_type, .dining_table_uuid = "table-1", .covers = c.covers});
    EXPECT_EQ(view.summary.covers, c.stored) << c.order_type << " " << c.covers.value_or(-1);
  }
}

TEST_F(OpenTab, TextsAreTrimmedCutInCharactersAndKeptOnlyWhereTheyApply) {
  const std::string eighty(80, 'a');
  // Each é is one character but two bytes. The address keeps 255 characters, 250 x and five é,
  // which is 260 bytes; a limit of 255 bytes would cut the third é in half.
  const std::string long_street = std::string(250, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  const TabView delivery = open(OpenTabInput{.order_type = "delivery",
                                             .dining_table_uuid = "table-1",
                                             .tab_name = "  " + eighty + " ",
                                             .delivery_address = long_street,
                                             .delivery_phone = "\u00a0 0712 345 678 \u2003",
                                             .delivery_by_staff_uuid = "rider-1"});
  EXPECT_EQ(delivery.summary.tab_name, std::string(60, 'a'));
  EXPECT_EQ(delivery.summary.dining_table_uuid, std::nullopt);
  EXPECT_EQ(delivery.delivery_address, std::string(250, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(delivery.delivery_phone, "0712 345 678");
  EXPECT_EQ(delivery.delivery_by_staff_uuid, "rider-1");

  // Fields of another order type are dropped: the delivery above lost its table, and this dine-in
  // bill loses address, phone and rider. A name of spaces alone becomes no name.
  const TabView table = open(OpenTabInput{.order_type = "dine_in",
                                          .dining_table_uuid = "table-2",
                                          .tab_name = "   ",
                                          .delivery_address = "Ngong Road",
                                          .delivery_phone = "0712",
                                          .delivery_by_staff_uuid = "rider-1"});
  EXPECT_EQ(table.summary.tab_name, std::nullopt);
  EXPECT_EQ(table.delivery_address, std::nullopt);
  EXPECT_EQ(table.delivery_phone, std::nullopt);
  EXPECT_EQ(table.delivery_by_staff_uuid, std::nullopt);

  const TabView takeaway = open(OpenTabInput{.order_type = "takeaway", .dining_table_uuid = "table-2",
                                             .tab_name = " Ann "});
  EXPECT_EQ(takeaway.summary.place, "Takeaway: Ann");
  EXPECT_EQ(takeaway.summary.dining_table_uuid, std::nullopt);
}

TEST_F(OpenTab, ATableTakesOneOpenBillAtATime) {
  const std::string first = open(dine_in("table-1")).summary.sale_uuid;
  // The refusal carries the uuid of the bill that holds the table. The first bill moved the
  // counter from 42 to 43, and the refused one leaves it there.
  EXPECT_EQ(refusal(dine_in("table-1")), json({{"error", "table_taken"}, {"sale_uuid", first}}).dump());
  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "1");
  EXPECT_EQ(row("SELECT next_value FROM receipt_counter"), "43");

  // Each pass closes the bill that was open before it, so all three statuses are shown to free the
  // table.
  for (const char* closed : {"paid", "voided", "merged"}) {
    exec(std::string("UPDATE tabs SET status = '") + closed + "' WHERE status = 'open'");
    EXPECT_EQ(open(dine_in("table-1")).summary.dining_table_uuid, "table-1") << closed;
  }
}

TEST_F(OpenTab, RefusalsChangeNothing) {
  EXPECT_EQ(refusal(OpenTabInput{.order_type = "dine_in"}), R"({"error":"table_not_found"})");
  EXPECT_EQ(refusal(dine_in("table-9")), R"({"error":"table_not_found"})");

  auth::Session cashier = session;  // a cashier without the order-taking permission
  auto refused = restaurant_ops::open_tab(*till, cashier, OpenTabInput{.order_type = "takeaway"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");

  // Empty settings turn the restaurant part off for the till, so this comes after the cases that
  // need it on.
  tenant_settings(json::object());
  EXPECT_EQ(refusal(OpenTabInput{.order_type = "takeaway"}), R"({"error":"restaurant_off"})");

  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'tab.opened'"), "0");
  EXPECT_EQ(row("SELECT next_value FROM receipt_counter"), "42");
  EXPECT_TRUE(event_kinds().empty());
}

}  // namespace open_tab_test
