/*
 * Checks how ready-dish notices reach a waiter, by writing bills, dish lines and notices into a
 * till's database and then calling take_ready_notices or notice_bill. A take is judged twice: by
 * the groups it returns and by the seen_at value left on the stored notices. The tests expect a
 * successful take to stamp the waiter's notices so that a second take comes back empty, and a
 * refused take to stamp nothing. The notice_bill cases cover which bill and place a notice is
 * shown under when the line, the ticket copy and the bill disagree.
 */
#include "kitchen/ready_notices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/ticket_states.hpp"
#include "tests/kitchen/kitchen_till.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace ready_notices_test {

namespace {

using kitchen_screen::NoticeBill;
using kitchen_screen::ReadyDishes;
using repo::kitchen_screen::ReadyNotice;
using testing_support::NOW;

class ReadyNotices : public testing_support::KitchenTill {
 protected:
  // An open bill at table T1 or takeaway, with one dish line per uuid given.
  void bill(const std::string& sale_uuid, const std::string& status = "open", bool at_table = true,
            const std::vector<std::string>& lines = {}) {
    store_bill(sale_uuid, at_table ? "dine_in" : "takeaway");
    // Runs after store_bill because an UPDATE on a missing row would change nothing; it sets the
    // status and, for a dine-in bill, the table.
    exec("UPDATE tabs SET status = '" + status + "'" + (at_table ? ", dining_table_uuid = 'table-1'" : "") +
         " WHERE sale_uuid = '" + sale_uuid + "'");
    // Raised before use, so the first line given gets position 1 and the second position 2.
    std::int64_t position = 0;
    for (const std::string& line : lines) store_line(dish(line, sale_uuid, ++position, 100));
  }

  void notice(const std::string& line_uuid, const std::string& sale_uuid, const std::string& dish_text,
              std::int64_t created_at, const std::string& waiter = kWaiter) {
    auto conn = connection();
    // "Notice place" appears in no expectation: a take that used the notice's own text for a bill
    // held here would fail against "Table T1" or "Takeaway".
    const ReadyNotice n{line_uuid, "ticket-" + line_uuid, sale_uuid, waiter, "Notice place", dish_text, created_at};
    // An error and a notice that was not added both become false here. A failed ASSERT leaves this
    // helper only, and the calling test runs on.
    ASSERT_TRUE(repo::kitchen_screen::add_ready_notice(conn, n).value_or(false)) << line_uuid;
  }

  std::string seen_at(const std::string& line_uuid) {
    // A NULL is turned into the word "unseen", so one text comparison covers both an untouched
    // notice and one stamped with NOW.
    return row("SELECT IFNULL(seen_at, 'unseen') FROM ready_notices WHERE line_uuid = '" + line_uuid + "'");
  }
};

TEST_F(ReadyNotices, TakingGroupsTheDishesByOpenBillAndMarksEveryNoticeSeen) {
  bill("sale-a", "open", true, {"line-a1", "line-a2"});
  bill("sale-b", "open", false, {"line-b1"});
  bill("sale-paid", "paid", true, {"line-p1"});
  notice("line-a1", "sale-a", "Chips", 1);
  notice("line-b1", "sale-b", "Soda", 2);
  notice("line-p1", "sale-paid", "Tea", 3);
  notice("line-a2", "sale-a", "2 Chips", 4);
  // Same bill, but another waiter's notice, so it must be neither returned nor stamped.
  notice("line-other", "sale-a", "Ugali", 5, "waiter-2");

  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session, NOW);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  // Notices arrive as a1, b1, p1, a2. Chips opens the sale-a group, Soda opens sale-b, and "2
  // Chips" joins the earlier sale-a group instead of starting a third.
  const std::vector<ReadyDishes> expected{{"sale-a", "Table T1", {"Chips", "2 Chips"}}, {"sale-b", "Takeaway", {"Soda"}}};
  EXPECT_EQ(*taken, expected);
  // line-p1 is on a paid bill and missing from the result, yet it is stamped too, so it cannot
  // turn up in a later take.
  for (const char* line : {"line-a1", "line-b1", "line-p1", "line-a2"}) EXPECT_EQ(seen_at(line), std::to_string(NOW));
  EXPECT_EQ(seen_at("line-other"), "unseen");

  const auto again = kitchen_screen::take_ready_notices(*till, waiter_session, NOW + 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST_F(ReadyNotices, ANoticeGoesWithTheBillItsLineIsOnNow) {
  bill("sale-kept", "open", false, {"line-merged"});
  bill("sale-paid", "paid", true, {"line-paid"});
  bill("sale-voided", "voided");
  bill("sale-open");
  {
    auto conn = connection();
    HubTicket closed = testing_support::sample_ticket("ticket-closed");
    closed.sale_closed_at = NOW - 5;
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, closed, NOW).has_value());
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, testing_support::sample_ticket("ticket-open"), NOW)
                    .has_value());
  }
  // The cases separate the sources that decide. A stored line wins over the notice: line-merged
  // names sale-gone but resolves to sale-kept and its place. Without a stored line the notice's
  // own place is kept, and a closed ticket copy outweighs a bill still open here. With no trace of
  // line, ticket or bill, the last value stays true.
  const struct {
    const char* what;
    ReadyNotice notice;
    NoticeBill expected;
  } cases[] = {
      {"its line went with a merge", {"line-merged", "ticket-x", "sale-gone", "", "Table T1", "Chips", 1},
       {"sale-kept", "Takeaway", true}},
      {"its line's bill is paid", {"line-paid", "ticket-x", "sale-paid", "", "Table T1", "Chips", 1},
       {"sale-paid", "Table T1", false}},
      {"the screen copy says the bill closed", {"line-away", "ticket-closed", "sale-open", "", "Bar", "Chips", 1},
       {"sale-open", "Bar", false}},
      {"its bill is voided here", {"line-away", "ticket-open", "sale-voided", "", "Bar", "Chips", 1},
       {"sale-voided", "Bar", false}},
      {"its bill is open here", {"line-away", "ticket-open", "sale-open", "", "Bar", "Chips", 1},
       {"sale-open", "Bar", true}},
      {"nothing of it is here", {"line-away", "ticket-away", "sale-away", "", "Terrace 2", "Chips", 1},
       {"sale-away", "Terrace 2", true}},
  };
  auto conn = connection();
  for (const auto& c : cases) {
    const auto got = kitchen_screen::notice_bill(conn, c.notice);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.expected) << c.what;
  }
}

TEST_F(ReadyNotices, AFailedTakeMarksNothingSeen) {
  bill("sale-a", "open", true, {"line-a1"});
  notice("line-a1", "sale-a", "Chips", 1);
  // A copy is altered so that waiter_session stays valid for the second half, where the pending
  // migration must be the only cause of refusal.
  auth::Session gone = waiter_session;
  gone.session_uuid = "not-a-session";
  const auto expired = kitchen_screen::take_ready_notices(*till, gone, NOW);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "session_expired");

  till->opened().value()->migration_pending = true;
  const auto waiting = kitchen_screen::take_ready_notices(*till, waiter_session, NOW);
  // Cleared before the assertions, since a failing ASSERT would leave the test with the flag still
  // set.
  till->opened().value()->migration_pending = false;
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().code(), "migration_pending");
  EXPECT_EQ(seen_at("line-a1"), "unseen");
}

// A staff member no longer active still takes their notices.
TEST_F(ReadyNotices, AnInactiveWaiterStillTakesTheirNotices) {
  bill("sale-a", "open", true, {"line-a1"});
  notice("line-a1", "sale-a", "Chips", 1);
  exec("UPDATE staff SET is_active = 0 WHERE uuid = 'waiter-1'");
  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session, NOW);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(taken->size(), 1u);
}

}  // namespace

}  // namespace ready_notices_test
