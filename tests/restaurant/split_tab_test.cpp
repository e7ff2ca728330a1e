/*
 * Checks that a split moves chosen dishes from an open bill onto new bills, and that a refused or
 * failed split leaves the store as it was. Tests store bills and lines through the till helper,
 * call the split with groups of line uuids, and compare the returned views with rows read by SQL.
 * In the views the source bill comes first, so group i is at index i + 1. The refusal and failure
 * tests take a text snapshot of the store before the call and compare it afterwards.
 */
#include "restaurant/split_tab.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/tab_reservations.hpp"
#include "tests/support/bill_till.hpp"

namespace split_tab_test {

using json = nlohmann::json;
using restaurant_ops::SplitGroups;
using testing_support::BillTill;

// The test framework builds a new object for each test, so each one gets a `BillTill` of its own
// and sale names can repeat between tests.
class SplitTab : public ::testing::Test, public BillTill {
 protected:
  // A bill holding one dish per uuid, in that order.
  void bill_with_dishes(const std::string& sale_uuid, const std::vector<std::string>& dishes) {
    store_bill(sale_uuid);
    // Positions count from 0: {"A", "B", "C"} are stored at 0, 1 and 2.
    std::int64_t position = 0;
    for (const std::string& uuid : dishes) store_line(dish(uuid, sale_uuid, position++, 100));
  }

  // On an error this marks the test failed and returns no views, so callers must assert the size
  // before they index into the result.
  std::vector<TabView> split(const std::string& sale_uuid, const SplitGroups& groups) {
    auto views = restaurant_ops::split_tab(*till, waiter_session, sale_uuid, groups);
    EXPECT_TRUE(views.has_value()) << views.error().message();
    return views.value_or(std::vector<TabView>{});
  }

  static std::vector<std::string> line_uuids(const TabView& view) {
    std::vector<std::string> out;
    for (const auto& line : view.lines) out.push_back(line.uuid);
    return out;
  }

  // Every line as uuid, bill and position, plus the bills, the counter and the outbox: what a refused
  // split must leave alone.
  std::string store_state() {
    // The inner ORDER BY sorts the rows before they are joined, so that equal rows give equal
    // text, such as "A:sale-1:0,B:sale-1:1". Bills are compared by uuid and version and the outbox
    // by its row count; a change to another column does not show here.
    return row("SELECT group_concat(uuid || ':' || sale_uuid || ':' || position, ',') FROM "
               "(SELECT uuid, sale_uuid, position FROM tab_lines ORDER BY uuid)") +
           " " + row("SELECT group_concat(sale_uuid || ':' || tab_version, ',') FROM (SELECT * FROM tabs ORDER BY "
                     "sale_uuid)") +
           " " + row("SELECT next_value FROM receipt_counter") + " " + row("SELECT count(*) FROM outbox");
  }
};

TEST_F(SplitTab, EachGroupOpensABillInOrderAndTheFirstGuestKeepsTheRest) {
  bill_with_dishes("sale-1", {"A", "B", "C"});
  // These values tell copied fields from those that stay behind: the new bills take the order
  // type, table, name and age confirmation, but not the covers or the printed time.
  exec("UPDATE tabs SET order_type = 'dine_in', dining_table_uuid = 'table-1', covers = 3, tab_name = 'Window', "
       "bill_printed_at = 5, age_confirmed_at = 7, age_confirmed_by_staff_uuid = 'manager-1', server_version = 4 "
       "WHERE sale_uuid = 'sale-1'");
  // C is in no group, so it is what the first guest keeps.
  const auto views = split("sale-1", {{"A"}, {"B"}});
  ASSERT_EQ(views.size(), 3u);

  EXPECT_EQ(views[0].summary.sale_uuid, "sale-1");
  EXPECT_EQ(line_uuids(views[0]), std::vector<std::string>{"C"});
  // Two groups raise the source's version by one, not two: the payload below gives 4 as the
  // version before.
  EXPECT_EQ(views[0].tab_version, 5);
  struct Expected {
    const char* line;
    const char* receipt_number;
  };
  const Expected opened[] = {{"A", "NRB-000042"}, {"B", "NRB-000043"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const TabView& view = views[i + 1];
    EXPECT_EQ(line_uuids(view), std::vector<std::string>{opened[i].line}) << i;
    EXPECT_EQ(view.summary.receipt_number, opened[i].receipt_number);
    EXPECT_EQ(view.split_from_sale_uuid, "sale-1");
    EXPECT_EQ(view.tab_version, 1);
    EXPECT_EQ(view.summary.covers, std::nullopt);
    EXPECT_TRUE(view.age_confirmed);
    EXPECT_EQ(row("SELECT status, order_type, dining_table_uuid, tab_name, waiter_staff_uuid, bill_printed_at, "
                  "age_confirmed_by_staff_uuid, server_version, tab_version FROM tabs WHERE sale_uuid = '" +
                  view.summary.sale_uuid + "'"),
              "open|dine_in|table-1|Window|waiter-1|NULL|manager-1|1|1");
  }
  // The two new bills took 42 and 43, so 44 is next.
  EXPECT_EQ(row("SELECT next_value FROM receipt_counter"), "44");

  // The new bills are not announced one by one; a single tab.split entry carries both groups.
  EXPECT_TRUE(payloads("tab.opened").empty());
  const auto split_payloads = payloads("tab.split");
  ASSERT_EQ(split_payloads.size(), 1u);
  // The split itself makes the new bills' uuids, so the expected payload takes them from the
  // returned views.
  EXPECT_EQ(split_payloads[0],
            (json{{"groups",
                   {{{"uuid", views[1].summary.sale_uuid}, {"receipt_number", "NRB-000042"}, {"line_uuids", {"A"}}},
                    {{"uuid", views[2].summary.sale_uuid}, {"receipt_number", "NRB-000043"}, {"line_uuids", {"B"}}}}},
                  {"sale_uuid", "sale-1"},
                  {"tab_version_before", 4}}));
  EXPECT_EQ(row("SELECT depends_on_entity_uuid FROM outbox WHERE kind = 'tab.split'"), "sale-1");
  EXPECT_EQ(row("SELECT tab_version, covers, bill_printed_at FROM tabs WHERE sale_uuid = 'sale-1'"), "5|3|5");
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

TEST_F(SplitTab, ADishTakesItsOptionsAndDepositsAndKeepsItsKitchenMarks) {
  store_bill("sale-1");
  // A's lines are stored at 0, 1, 3 and 4, with B's at 2 and 5 mixed in, so that renumbering
  // shows. The three kitchen marks have different values, so a swapped column would show too.
  TabLine a = dish("A", "sale-1", 0, 500);
  a.sent_at = 111;
  a.seat = 2;
  a.course = 1;
  TabLine a_option = dish("A-option", "sale-1", 1, 50);
  a_option.parent_line_uuid = "A";
  TabLine b = dish("B", "sale-1", 2, 300);
  TabLine a_deposit = dish("A-deposit", "sale-1", 3, 20);
  a_deposit.deposit_for_line_uuid = "A";
  // This deposit hangs on A through the option, two links away, so following A's direct children
  // alone would leave it behind.
  TabLine option_deposit = dish("A-option-deposit", "sale-1", 4, 20);
  option_deposit.deposit_for_line_uuid = "A-option";
  TabLine b_option = dish("B-option", "sale-1", 5, 50);
  b_option.parent_line_uuid = "B";
  for (const TabLine& line : {a, a_option, b, a_deposit, option_deposit, b_option}) store_line(line);

  // Just A is named; its option and both deposits must come along unasked.
  const auto views = split("sale-1", {{"A"}});
  ASSERT_EQ(views.size(), 2u);
  const std::string& moved_to = views[1].summary.sale_uuid;
  struct Case {
    const char* line;
    std::string stored;
  };
  // Moved lines are renumbered from 0 in their old order: 0, 1, 3, 4 become 0, 1, 2, 3. Lines that
  // stay keep 2 and 5, gaps included.
  const Case cases[] = {
      {"A", moved_to + "|0|111|2|1"},
      {"A-option", moved_to + "|1|NULL|NULL|NULL"},
      {"A-deposit", moved_to + "|2|NULL|NULL|NULL"},
      {"A-option-deposit", moved_to + "|3|NULL|NULL|NULL"},
      {"B", "sale-1|2|NULL|NULL|NULL"},
      {"B-option", "sale-1|5|NULL|NULL|NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(std::string("SELECT sale_uuid, position, sent_at, seat, course FROM tab_lines WHERE uuid = '") +
                  c.line + "'"),
              c.stored)
        << c.line;
  }
  // The payload lists the dish and its deposits. A-option moved as well but is not named in it.
  EXPECT_EQ(payloads("tab.split")[0]["groups"][0]["line_uuids"], (json{"A", "A-deposit", "A-option-deposit"}));
}

TEST_F(SplitTab, ARefusedSplitChangesNothing) {
  store_bill("sale-1");
  for (const TabLine& line : {dish("A", "sale-1", 0, 100), dish("B", "sale-1", 1, 100), dish("C", "sale-1", 2, 100)}) {
    store_line(line);
  }
  // An option and a deposit let the table name lines that are on the bill and yet cannot be split
  // off by themselves.
  TabLine option = dish("A-option", "sale-1", 3, 10);
  option.parent_line_uuid = "A";
  TabLine deposit = dish("A-deposit", "sale-1", 4, 10);
  deposit.deposit_for_line_uuid = "A";
  store_line(option);
  store_line(deposit);
  // D serves two cases: a dish foreign to sale-1, and the one dish of its own bill.
  bill_with_dishes("sale-other", {"D"});
  store_bill("sale-empty");
  // With two dishes, giving away E would leave F, so the paid status is the one reason to refuse.
  bill_with_dishes("sale-paid", {"E", "F"});
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-paid'");

  struct Case {
    const char* what;
    const char* sale;
    SplitGroups groups;
    const char* code;
  };
  // In "every dish given away" the option and the deposit are in no group, but they do not count
  // as a dish left on the bill.
  const Case cases[] = {
      {"no groups", "sale-1", {}, "split_invalid"},
      {"an empty group", "sale-1", {{"A"}, {}}, "split_invalid"},
      {"a dish twice in a group", "sale-1", {{"A", "A"}}, "split_invalid"},
      {"a dish in two groups", "sale-1", {{"A"}, {"A"}}, "split_invalid"},
      {"an option line", "sale-1", {{"A-option"}}, "split_invalid"},
      {"a deposit line", "sale-1", {{"A-deposit"}}, "split_invalid"},
      {"an unknown line", "sale-1", {{"Z"}}, "split_invalid"},
      {"a dish of another bill", "sale-1", {{"D"}}, "split_invalid"},
      {"every dish given away", "sale-1", {{"A", "B"}, {"C"}}, "split_invalid"},
      {"the only dish", "sale-other", {{"D"}}, "split_invalid"},
      {"a bill without dishes", "sale-empty", {{"A"}}, "split_invalid"},
      {"no groups on a bill without dishes", "sale-empty", {}, "split_invalid"},
      {"a paid bill", "sale-paid", {{"E"}}, "tab_not_open"},
      {"an unknown bill", "sale-unknown", {{"A"}}, "tab_not_open"},
  };
  // One snapshot serves all cases, since none of them may change the store.
  const std::string before = store_state();
  for (const auto& c : cases) {
    auto refused = restaurant_ops::split_tab(*till, waiter_session, c.sale, c.groups);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.code) << c.what;
    EXPECT_EQ(store_state(), before) << c.what;
  }
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(SplitTab, AFailureAfterTheFirstNewBillUndoesTheWholeSplit) {
  bill_with_dishes("sale-1", {"A", "B", "C"});
  // The second new bill's receipt number is already taken.
  store_bill("sale-old");
  // The counter gives A's bill 42 and B's bill 43. The clash therefore comes after the first new
  // bill was made, and there is work to undo.
  exec("UPDATE tabs SET receipt_number = 'NRB-000043', status = 'paid' WHERE sale_uuid = 'sale-old'");
  const std::string before = store_state();

  auto failed = restaurant_ops::split_tab(*till, waiter_session, "sale-1", {{"A"}, {"B"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "database_error");
  // The snapshot includes the receipt counter, so the numbers taken on the way must be given back
  // as well.
  EXPECT_EQ(store_state(), before);
  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "2");
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(SplitTab, TheBirthdayTreatGoesWithItsFreeDish) {
  struct Case {
    SplitGroups groups;
    bool moves;
  };
  // The treat is on B: splitting off B moves it, splitting off A leaves it.
  const Case cases[] = {{{{"B"}}, true}, {{{"A"}}, false}};
  int n = 0;
  for (const auto& c : cases) {
    // Both cases run on one till, so bills, grants and dishes carry the case number.
    const std::string sale = "sale-" + std::to_string(++n);
    const std::string grant = "grant-" + std::to_string(n);
    bill_with_dishes(sale, {"A" + std::to_string(n), "B" + std::to_string(n), "C" + std::to_string(n)});
    SplitGroups groups = c.groups;
    // Turns "B" into "B1" to match the stored uuid. Just the first entry of a group is changed, so
    // a case with two dishes in a group would need more here.
    for (auto& group : groups) group[0] += std::to_string(n);
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to, "
         "updated_seq, used_on_sale_uuid, used_at) VALUES ('" + grant + "', 'cust-1', 'free_item', 'Birthday treat', "
         "NULL, '2024-05-01', '2024-05-07', 10, '" + sale + "', 5000)");
    exec("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid, birthday_free_line_uuid, "
         "treat_in_lines_cents) VALUES ('" + sale + "', '" + grant + "', 'B" + std::to_string(n) + "', 100)");

    const auto views = split(sale, groups);
    ASSERT_EQ(views.size(), 2u);
    const std::string holder = c.moves ? views[1].summary.sale_uuid : sale;
    EXPECT_EQ(row("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = '" + grant + "'"), holder) << n;
    // The link is looked up by its grant because the bill it belongs to is what may change.
    EXPECT_EQ(row("SELECT sale_uuid FROM tab_reservations WHERE birthday_grant_uuid = '" + grant + "'"), holder)
        << n;
  }
}

}  // namespace split_tab_test
