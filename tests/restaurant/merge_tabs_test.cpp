/*
 * Checks merge_tabs, which folds one open bill into another, by the rows, outbox payloads and
 * events it leaves behind. The tests store bills with BillTill's helpers, adjust columns with
 * plain SQL, merge, and read back the returned view or the stored rows. The kept bill takes over
 * lines, tickets, covers, age check, booking and deposit, while the other one ends as merged. The
 * last test compares snapshots of the tables around refused merges, so a partly applied merge
 * would show.
 */
#include "restaurant/merge_tabs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "auth/sessions.hpp"
#include "db/staff.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_tickets.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"

namespace merge_tabs_test {

using json = nlohmann::json;
using testing_support::BillTill;

// The kitchen layer as the till registers it, showing every ticket.
class ShowingKitchen : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord& ticket) override {
    TabTicket shown;
    shown.uuid = ticket.uuid;
    shown.sale_uuid = ticket.sale_uuid;
    return shown;
  }
};

class MergeTabs : public ::testing::Test, public BillTill {
 protected:
  void bill_with_lines(const std::string& sale_uuid, const std::vector<std::pair<std::string, std::int64_t>>& lines) {
    store_bill(sale_uuid);
    for (const auto& [uuid, position] : lines) store_line(dish(uuid, sale_uuid, position, 100));
  }

  // A failed merge is recorded with its message and gives back an empty view, so the test goes on
  // to its own checks instead of reading a missing value.
  TabView merge(const std::string& into, const std::string& from) {
    auto view = restaurant_ops::merge_tabs(*till, waiter_session, into, from);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(TabView{});
  }

  // A pending change of the bill written straight into the outbox.
  void pending_change(const std::string& sale_uuid) {
    // The sequence jumps 1000 past the highest stored one, and COALESCE lets it start at 1000 in
    // an empty outbox. Only the payload's sale_uuid names the bill; entity_uuid is the fixed text
    // 'entity'.
    auto conn = connection();
    const json payload = {{"sale_uuid", sale_uuid}};
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status) VALUES (lower(hex(randomblob(16))), "
        "(SELECT COALESCE(MAX(device_seq), 0) + 1000 FROM outbox), 'tab.lines_added', 'entity', 'staff-1', 1, ?1, "
        "1, 'pending')",
        payload.dump());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // One string of rows that a merge touches. Lines and bills are read from ordered subqueries so
  // that equal contents give equal strings. The ifnull matters because || with a NULL gives NULL,
  // and group_concat would then skip that bill.
  std::string store_state() {
    return row("SELECT group_concat(uuid || ':' || sale_uuid || ':' || position, ',') FROM "
               "(SELECT uuid, sale_uuid, position FROM tab_lines ORDER BY uuid)") +
           " " + row("SELECT group_concat(sale_uuid || ':' || status || ':' || tab_version || ':' || "
                     "ifnull(covers, '-'), ',') FROM (SELECT * FROM tabs ORDER BY sale_uuid)") +
           " " + row("SELECT group_concat(uuid || ':' || sale_uuid, ',') FROM tab_tickets") + " " +
           row("SELECT group_concat(sale_uuid || ':' || deposit_cents, ',') FROM tab_reservations") + " " +
           row("SELECT count(*) FROM outbox");
  }
};

TEST_F(MergeTabs, MovedLinesFollowTheKeptBillsLinesInTheirOldOrderAndTheOtherBillCloses) {
  bill_with_lines("sale-kept", {{"K0", 0}, {"K1", 1}, {"K2", 2}, {"K3", 3}, {"K4", 4}});
  bill_with_lines("sale-away", {{"M1", 0}, {"M2", 1}, {"M3", 1}});
  exec("UPDATE tab_lines SET sent_at = 9, seat = 3 WHERE uuid = 'M1';"
       "UPDATE tabs SET order_type = 'dine_in', dining_table_uuid = 'table-2' WHERE sale_uuid = 'sale-away'");

  const TabView kept = merge("sale-kept", "sale-away");
  std::vector<std::string> shown;
  for (const auto& line : kept.lines) shown.push_back(line.uuid);
  EXPECT_EQ(shown, (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4", "M1", "M2", "M3"}));
  EXPECT_EQ(kept.summary.sale_uuid, "sale-kept");
  struct Case {
    const char* line;
    const char* stored;
  };
  // M1 to M3 continue after the kept bill's highest position, 4, and get 5, 6 and 7. M2 and M3
  // shared position 1 and still end up on separate ones. M1's sent_at 9 and seat 3 travel with it.
  const Case cases[] = {
      {"K4", "sale-kept|4|NULL|NULL"}, {"M1", "sale-kept|5|9|3"}, {"M2", "sale-kept|6|NULL|NULL"},
      {"M3", "sale-kept|7|NULL|NULL"},
  };
  for (const auto& c : cases) {
    const std::string query = "SELECT sale_uuid, position, sent_at, seat FROM tab_lines WHERE uuid = '";
    EXPECT_EQ(row(query + c.line + "'"), c.stored)
        << c.line;
  }
  EXPECT_EQ(row("SELECT status, closed_reason, closed_at IS NOT NULL FROM tabs WHERE sale_uuid = 'sale-away'"),
            "merged|Merged into T1-sale-kept|1");
  auto conn = connection();
  const auto open = repo::restaurant::open_tabs(conn);
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].sale_uuid, "sale-kept");
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

TEST_F(MergeTabs, OneMutationCarriesBothVersionsBeforeAndEachBillStepsFromItsOwn) {
  bill_with_lines("sale-kept", {{"K0", 0}});
  bill_with_lines("sale-away", {{"M1", 0}});
  // tab_version is set far from server_version to show which one the merge builds on. The kept
  // bill has server version 4 and one pending change, so its version is 5 before the merge and 6
  // after it, not 41. The other has server version 2 and nothing pending, so it goes from 2 to 3.
  exec("UPDATE tabs SET server_version = 4, tab_version = 40 WHERE sale_uuid = 'sale-kept';"
       "UPDATE tabs SET server_version = 2, tab_version = 20 WHERE sale_uuid = 'sale-away'");
  pending_change("sale-kept");

  const TabView kept = merge("sale-kept", "sale-away");
  EXPECT_EQ(kept.tab_version, 6);
  const auto merged = payloads("tab.merged");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], (json{{"sale_uuid", "sale-kept"},
                             {"into_tab_version_before", 5},
                             {"from_sale_uuid", "sale-away"},
                             {"from_tab_version_before", 2}}));
  // The mutation depends on the bill that is merged away, has a 36-character entity uuid of its
  // own, and is the only row added beside the pending one.
  EXPECT_EQ(row("SELECT depends_on_entity_uuid, actor_staff_uuid, length(entity_uuid) FROM outbox WHERE kind = "
                "'tab.merged'"),
            "sale-away|waiter-1|36");
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "2");
  EXPECT_EQ(row("SELECT tab_version, edited_via, edited_by_name FROM tabs WHERE sale_uuid = 'sale-kept'"),
            "6|till|Achieng Otieno");
  EXPECT_EQ(row("SELECT tab_version, edited_via, edited_by_name, edited_at = closed_at FROM tabs WHERE sale_uuid = "
                "'sale-away'"),
            "3|till|Achieng Otieno|1");
}

TEST_F(MergeTabs, CoversAddUpAndTheAgeCheckJoinsABillWithoutOne) {
  using O = std::optional<std::int64_t>;
  struct Case {
    O kept_covers, away_covers;
    const char* covers;
    O kept_age, away_age;
    const char* age;
  };
  // A missing number of covers adds nothing, but two missing ones stay NULL rather than become 0.
  // The sum is not held to the 999 that applies when a bill is opened: 600 and 600 give 1200. The
  // kept bill's age check of 50 stays even when the other bill has 70; where the kept bill has
  // none, 70 is taken over together with manager-1.
  const Case cases[] = {
      {4, std::nullopt, "4", std::nullopt, 70, "70|manager-1"},
      {std::nullopt, std::nullopt, "NULL", 50, 70, "50|waiter-1"},
      {600, 600, "1200", 50, std::nullopt, "50|waiter-1"},
      {std::nullopt, 2, "2", std::nullopt, std::nullopt, "NULL|NULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string kept = "kept-" + std::to_string(++n);
    const std::string away = "away-" + std::to_string(n);
    store_bill(kept);
    store_bill(away);
    const auto set = [&](const std::string& sale, O covers, O age, const char* by) {
      auto conn = connection();
      // The staff column follows the time: without an age value it becomes NULL, so no bill names
      // a checker without a check.
      auto done = conn.execute(
          "UPDATE tabs SET covers = ?2, age_confirmed_at = ?3, age_confirmed_by_staff_uuid = "
          "CASE WHEN ?3 IS NULL THEN NULL ELSE ?4 END WHERE sale_uuid = ?1",
          sale, covers, age, by);
      ASSERT_TRUE(done.has_value());
    };
    set(kept, c.kept_covers, c.kept_age, "waiter-1");
    set(away, c.away_covers, c.away_age, "manager-1");
    merge(kept, away);
    EXPECT_EQ(row("SELECT covers FROM tabs WHERE sale_uuid = '" + kept + "'"), c.covers) << n;
    EXPECT_EQ(row("SELECT age_confirmed_at, age_confirmed_by_staff_uuid FROM tabs WHERE sale_uuid = '" + kept + "'"),
              c.age)
        << n;
  }
}

TEST_F(MergeTabs, TicketsMoveEvenFromABillWithoutLines) {
  bill_with_lines("sale-kept", {{"K0", 0}});
  store_bill("sale-away");
  {
    auto conn = connection();
    repo::restaurant::TabTicketRecord ticket;
    ticket.uuid = "ticket-1";
    ticket.sale_uuid = "sale-away";
    ticket.kind = "order";
    ticket.sent_at = 10;
    ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, ticket).has_value());
  }
  // A second till over the same data directory gets ShowingKitchen, so that the returned view can
  // include the ticket. It is given the same device and a session of its own before the merge, and
  // the stored rows are still read through the fixture.
  till::HostConfig config;
  config.data_dir = dir.path();
  config.start_workers = false;
  auto with_kitchen = std::make_shared<till::Till>(config, std::make_shared<ShowingKitchen>());
  ASSERT_TRUE(with_kitchen->install_device(till->device).has_value());
  auth::Session session;
  {
    auto conn = connection();
    auto member = repo::people::staff_by_uuid(conn, kWaiter);
    ASSERT_TRUE(member && *member);
    auto opened = auth_ops::open_session(*with_kitchen, **member, time_util::now_ms());
    ASSERT_TRUE(opened.has_value());
    session = *opened;
  }

  auto kept = restaurant_ops::merge_tabs(*with_kitchen, session, "sale-kept", "sale-away");
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  ASSERT_EQ(kept->tickets.size(), 1u);
  EXPECT_EQ(kept->tickets[0].uuid, "ticket-1");
  EXPECT_EQ(row("SELECT sale_uuid FROM tab_tickets WHERE uuid = 'ticket-1'"), "sale-kept");
  EXPECT_EQ(row("SELECT status FROM tabs WHERE sale_uuid = 'sale-away'"), "merged");
}

TEST_F(MergeTabs, TheBookingAndItsDepositJoinTheKeptBill) {
  bill_with_lines("sale-kept", {{"K0", 0}});
  bill_with_lines("sale-away", {{"M1", 0}});
  auto link = repo::reservations::TabReservation::empty_link("sale-away");
  link.reservation_uuid = "res-1";
  link.header = json{{"uuid", "res-1"}, {"reference", "R-7"}};
  link.deposit_cents = 2000;
  {
    auto conn = connection();
    ASSERT_TRUE(repo::reservations::save_tab_reservation(conn, link).has_value());
  }
  // The link moves as a whole: the kept bill gets the booking and the 2000 cents, and the other
  // bill's row stays but is emptied. If it kept its deposit, the same money would stand on two
  // bills.
  const TabView kept = merge("sale-kept", "sale-away");
  EXPECT_EQ(kept.bill.deposit_cents, 2000);
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents FROM tab_reservations WHERE sale_uuid = 'sale-kept'"),
            "res-1|2000");
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents FROM tab_reservations WHERE sale_uuid = 'sale-away'"),
            "NULL|0");
}

TEST_F(MergeTabs, ARefusedOrFailedMergeChangesNothing) {
  bill_with_lines("sale-kept", {{"K0", 0}});
  bill_with_lines("sale-away", {{"M1", 0}});
  bill_with_lines("sale-merged", {{"X1", 0}});
  exec("UPDATE tabs SET status = 'merged' WHERE sale_uuid = 'sale-merged'");
  // Deposits that cannot be added up fail the merge at its last step.
  bill_with_lines("sale-rich", {{"R1", 0}});
  bill_with_lines("sale-more", {{"R2", 0}});
  {
    auto conn = connection();
    // The largest int64 plus 1 does not fit, so adding these two deposits has to end in overflow.
    for (const auto& [sale, cents] : {std::pair{"sale-rich", std::numeric_limits<std::int64_t>::max()},
                                      std::pair{"sale-more", std::int64_t{1}}}) {
      auto link = repo::reservations::TabReservation::empty_link(sale);
      link.deposit_cents = cents;
      ASSERT_TRUE(repo::reservations::save_tab_reservation(conn, link).has_value());
    }
  }
  struct Case {
    const char* what;
    const char* into;
    const char* from;
    bool signed_in;
    const char* code;
  };
  // The first case has an empty session and still gets merge_into_itself, so that check comes
  // before the one for the session. A merged bill and an unknown one give the same tab_not_open.
  const Case cases[] = {
      {"into itself, signed out", "sale-kept", "sale-kept", false, "merge_into_itself"},
      {"into itself", "sale-kept", "sale-kept", true, "merge_into_itself"},
      {"into a merged bill", "sale-merged", "sale-away", true, "tab_not_open"},
      {"from a merged bill", "sale-kept", "sale-merged", true, "tab_not_open"},
      {"from an unknown bill", "sale-kept", "sale-unknown", true, "tab_not_open"},
      {"deposits too large", "sale-rich", "sale-more", true, "overflow"},
  };
  // Taken once after all setup and compared after each case. The overflow case fails late, so
  // whatever the merge wrote before that has to be rolled back for the strings to match.
  const std::string before = store_state();
  for (const auto& c : cases) {
    auto refused = restaurant_ops::merge_tabs(*till, c.signed_in ? waiter_session : auth::Session{}, c.into, c.from);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.code) << c.what;
    EXPECT_EQ(store_state(), before) << c.what;
  }
  EXPECT_TRUE(event_kinds().empty());
}

}  // namespace merge_tabs_test
