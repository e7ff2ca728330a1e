/*
 * Checks the two ways out for dishes added to a bill after it was closed elsewhere:
 * reopen_lines_as_new_bill moves them to a fresh open bill, and leave_orphaned_lines marks them
 * resolved and leaves them in place. The fixture builds one such bill with its refused outbox row
 * and orphan records; some tests add tickets and further outbox rows first. Reopening queues new
 * mutations for opening, adding and, if a dish was sent, sending, with contents copied from the
 * refused row where it still exists.
 */
#include "restaurant/orphaned_line_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orphaned_lines.hpp"
#include "db/tab_tickets.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"

namespace orphaned_line_ops_test {

using json = nlohmann::json;
using testing_support::BillTill;

// Shows no ticket, so bills that carry tickets still have a view.
class KitchenDouble : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord&) override {
    return std::optional<TabTicket>{};
  }
};

// Bill "sale-1" closed elsewhere with its own dish "kept", and two dishes this till added afterwards that the
// back office refused in "m-add": "d1" (sent, with option "o1" and bottle deposit "dep1") and "d2" (unsent).
class OrphanedLineOps : public ::testing::Test, public BillTill {
 protected:
  static constexpr const char* kRunner = "runner-1";

  OrphanedLineOps() {
    use_kitchen_layer(kitchen);
    // The one permission given here is enough for reopening; the cleaner in a later test gets none
    // and is refused.
    testing_support::StaffRow runner = testing_support::staff_row(kRunner, "Wanjiru");
    runner.permissions = {std::string(permission_text(Permission::PointsAward))};
    add_staff(runner);
    runner_session = open_session_of(kRunner);

    store_bill("sale-1", "dine_in");
    exec(
        "UPDATE tabs SET status = 'closed_elsewhere', closed_reason = 'closed', dining_table_uuid = 'table-1', "
        "covers = 4, tab_name = 'Window', tab_version = 5");
    store_line(dish("kept", "sale-1", 0, 300));
    // dep1 sits at position 4, behind d2 at 3, so d1's group is not in one piece: a move that took
    // a run of neighbouring lines would either take d2 as well or miss dep1. d1 and o1 have a
    // sent_at, dep1 and d2 have none.
    TabLine d1 = dish("d1", "sale-1", 1, 500);
    d1.sent_at = 2'000;
    TabLine o1 = dish("o1", "sale-1", 2, 50);
    o1.parent_line_uuid = "d1";
    o1.sent_at = 2'000;
    TabLine dep1 = dish("dep1", "sale-1", 4, 30);
    dep1.deposit_for_line_uuid = "d1";
    for (const TabLine& l : {d1, o1, dish("d2", "sale-1", 3, 200), dep1}) store_line(l);

    // Tests refer to these by index: 0 is d1, 1 its option, 2 is d2 and 3 the deposit. The plain
    // string at the end has no uuid to look up and has to be passed over when lines are picked
    // out.
    added_lines = json::array({{{"uuid", "d1"}, {"name", "Dish d1"}},
                               {{"uuid", "o1"}, {"parent_line_uuid", "d1"}},
                               {{"uuid", "d2"}, {"name", "Dish d2"}},
                               {{"uuid", "dep1"}, {"deposit_for_line_uuid", "d1"}},
                               "not a line"});
    outbox_row("m-add", "tab.lines_added", "ent-add", "rejected",
               json{{"sale_uuid", "sale-1"},
                    {"lines", added_lines},
                    {"age_confirmed_at", "2024-05-01T10:00:00Z"},
                    {"age_confirmed_by_user_uuid", kWaiter}});
    auto conn = connection();
    // Just the two dishes are recorded; the option and the deposit are tied to d1 by
    // parent_line_uuid and deposit_for_line_uuid.
    EXPECT_TRUE(repo::restaurant::record_orphaned_line(conn, "sale-1", "m-add", {"d1", "d2"}, 3'000).has_value());
  }

  void outbox_row(const std::string& uuid, const std::string& kind, const std::string& entity,
                  const std::string& status, const json& payload, const std::string& depends_on = "") {
    auto conn = connection();
    // An empty depends_on is stored as NULL. The sequence is 1000 above the highest one, so these
    // rows sort after the mutations that the till queues later with lower numbers of its own. The
    // error code is tab_closed whatever the status.
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, actor_staff_uuid, "
        "client_created_at, payload, created_at, status, last_error_code) VALUES (?1, "
        "(SELECT COALESCE(MAX(device_seq), 0) + 1000 FROM outbox), ?2, ?3, NULLIF(?4, ''), 'waiter-1', 1, ?5, 1, ?6, "
        "'tab_closed')",
        uuid, kind, entity, depends_on, payload.dump(), status);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  void store_ticket(const std::string& uuid, const std::string& kind, const std::vector<std::string>& lines,
                    const std::string& entity) {
    repo::restaurant::TabTicketRecord ticket;
    ticket.uuid = uuid;
    ticket.sale_uuid = "sale-1";
    ticket.kind = kind;
    ticket.station_name = "Grill";
    ticket.business_date = "2024-05-01";
    ticket.sent_at = 2'000;
    ticket.printed_at = 2'100;
    for (const auto& line_uuid : lines) {
      TicketLine line;
      line.line_uuid = line_uuid;
      line.name = "Dish " + line_uuid;
      line.quantity = "1";
      ticket.lines.push_back(line);
    }
    // Links the ticket to a send by the entity_uuid of its outbox row. Tests vary it to get a
    // ticket of a refused send or of one without a refused row.
    ticket.sent_entity_uuid = entity;
    auto conn = connection();
    auto stored = repo::restaurant::insert_tab_ticket(conn, ticket);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::expected<TabView, errors::PosError> reopen(const std::vector<std::string>& lines) {
    return shared_bills::reopen_lines_as_new_bill(*till, runner_session, "sale-1", lines);
  }

  std::string new_bill() { return row("SELECT sale_uuid FROM tabs WHERE sale_uuid <> 'sale-1'"); }
  std::string lines_of(const std::string& sale_uuid) {
    return row(
        "SELECT group_concat(uuid || '@' || position, ',') FROM (SELECT uuid, position FROM tab_lines WHERE "
        "sale_uuid = '" +
        sale_uuid + "' ORDER BY position)");
  }
  // Gives "NULL" when no orphan is open, since group_concat over no rows is NULL.
  std::string open_orphans() {
    return row("SELECT group_concat(line_uuid, ',') FROM orphaned_lines WHERE resolved_at IS NULL");
  }
  // A reopening that stopped halfway would change one of these: one more bill, mutation or audit
  // row, a used receipt number, a line or ticket with another owner, or a resolved orphan.
  std::string whole_state() {
    return row(
        "SELECT (SELECT count(*) FROM tabs), (SELECT count(*) FROM outbox), (SELECT count(*) FROM audit_log), "
        "(SELECT next_value FROM receipt_counter), (SELECT group_concat(sale_uuid) FROM tab_lines), "
        "(SELECT group_concat(sale_uuid) FROM tab_tickets), "
        "(SELECT count(*) FROM orphaned_lines WHERE resolved_at IS NULL)");
  }

  std::shared_ptr<KitchenDouble> kitchen = std::make_shared<KitchenDouble>();
  auth::Session runner_session;
  json added_lines;
};

TEST_F(OrphanedLineOps, ADishNamedByItsOwnUuidMovesWithItsOptionDepositAndUnsentTicketsToAFreshBill) {
  outbox_row("m-sent", "tab.lines_sent", "ent-sent", "rejected", json{{"sale_uuid", "sale-1"}});
  outbox_row("m-wait", "tab.ticket_reprinted", "ent-wait", "held", json{{"sale_uuid", "sale-1"}}, "ent-sent");
  // Of these three only tk-order moves. tk-void belongs to the same refused send but is no order,
  // and tk-through is an order of ent-ok, which has no refused row.
  store_ticket("tk-order", "order", {"d1", "o1", "kept"}, "ent-sent");
  store_ticket("tk-void", "void", {"d1"}, "ent-sent");
  store_ticket("tk-through", "order", {"d1"}, "ent-ok");

  // A name that matches no orphan is ignored as long as another one matches.
  const auto view = reopen({"d1", "unknown"});
  ASSERT_TRUE(view.has_value()) << view.error().message();
  const std::string sale = new_bill();
  EXPECT_EQ(view->summary.sale_uuid, sale);
  // Order type, table and name come from the old bill, but its 4 covers do not. The runner becomes
  // both waiter and opener. Version 3 is one step each for opening, adding and sending.
  EXPECT_EQ(row("SELECT receipt_number, order_type, dining_table_uuid, tab_name, covers IS NULL, customer_uuid IS "
                "NULL, waiter_staff_uuid, opened_by_staff_uuid, status, tab_version FROM tabs WHERE sale_uuid = '" +
                sale + "'"),
            "NRB-000042|dine_in|table-1|Window|1|1|runner-1|runner-1|open|3");
  // The moved lines keep their order and are numbered from 0, so dep1 goes from 4 to 2. Lines left
  // behind keep their positions, gap included.
  EXPECT_EQ(lines_of(sale), "d1@0,o1@1,dep1@2");
  EXPECT_EQ(lines_of("sale-1"), "kept@0,d2@3");
  EXPECT_EQ(row("SELECT status, tab_version FROM tabs WHERE sale_uuid = 'sale-1'"), "closed_elsewhere|5");
  EXPECT_EQ(open_orphans(), "d2");

  const auto opened = payloads("tab.opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["uuid"], sale);
  EXPECT_EQ(opened[0]["waiter_user_uuid"], kRunner);
  EXPECT_EQ(opened[0]["covers"], nullptr);
  EXPECT_EQ(opened[0]["dining_table_uuid"], "table-1");
  const auto added = payloads("tab.lines_added");
  ASSERT_EQ(added.size(), 2u);  // the new bill's, then the refused one (stored with a higher sequence)
  EXPECT_EQ(added[0]["sale_uuid"], sale);
  // The line objects and the age check are taken over from m-add's payload, with d2 at index 2
  // left out.
  EXPECT_EQ(added[0]["lines"], (json{added_lines[0], added_lines[1], added_lines[3]}));
  EXPECT_EQ(added[0]["age_confirmed_at"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(added[0]["age_confirmed_by_user_uuid"], kWaiter);
  EXPECT_EQ(added[0]["age_confirmed_through"], nullptr);

  const auto sent = payloads("tab.lines_sent");
  ASSERT_EQ(sent.size(), 2u);
  // Only the dish is named as sent, though o1 had been sent too; the option appears inside the
  // ticket. The line "kept" is dropped from that ticket because it stays on the old bill. sent_at
  // is still the first send's 2000 ms, not the time of reopening.
  EXPECT_EQ(sent[0]["line_uuids"], (json{"d1"}));
  EXPECT_EQ(sent[0]["line_quantities"], (json::array({{{"line_uuid", "d1"}, {"quantity", "1.000"}}})));
  EXPECT_EQ(sent[0]["sent_at"], "1970-01-01T00:00:02Z");
  ASSERT_EQ(sent[0]["tickets"].size(), 1u);
  EXPECT_EQ(sent[0]["tickets"][0]["uuid"], "tk-order");
  ASSERT_EQ(sent[0]["tickets"][0]["lines"].size(), 2u);
  EXPECT_EQ(sent[0]["tickets"][0]["lines"][1]["line_uuid"], "o1");
  const std::string entity =
      row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.lines_sent' AND mutation_uuid <> 'm-sent'");
  // tk-order now points to the new send's entity, and so does m-wait, which had waited for
  // ent-sent. Without that change m-wait would go on depending on a send that was refused.
  EXPECT_EQ(row("SELECT group_concat(uuid || '>' || sale_uuid || '>' || sent_entity_uuid, ',') FROM (SELECT * FROM "
                "tab_tickets ORDER BY uuid)"),
            "tk-order>" + sale + ">" + entity + ",tk-through>sale-1>ent-ok,tk-void>sale-1>ent-sent");
  EXPECT_EQ(row("SELECT depends_on_entity_uuid, last_error_code FROM outbox WHERE mutation_uuid = 'm-wait'"),
            entity + "|waiting_for_dependency");
  // m-add is not marked as superseded; d2 is still an open orphan from it.
  EXPECT_EQ(row("SELECT status, superseded_by IS NULL FROM outbox WHERE mutation_uuid = 'm-add'"), "rejected|1");

  const json detail = json::parse(row("SELECT detail FROM audit_log WHERE action = 'tab.lines_reopened'"));
  EXPECT_EQ(detail, (json{{"from_sale_uuid", "sale-1"}, {"line_uuids", {"d1"}}}));
  EXPECT_EQ(row("SELECT staff_uuid, subject_uuid FROM audit_log WHERE action = 'tab.lines_reopened'"),
            std::string(kRunner) + "|" + sale);
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"tabs_changed"}));
}

TEST_F(OrphanedLineOps, UnsentDishesMoveWithoutTicketsOrASend) {
  store_ticket("tk-order", "order", {"d1", "d2"}, "ent-sent");
  outbox_row("m-sent", "tab.lines_sent", "ent-sent", "rejected", json{{"sale_uuid", "sale-1"}});
  // tk-order lists d2, but d2 has no sent_at, so the ticket stays and no send is queued. Opening
  // and adding alone make version 2.
  ASSERT_TRUE(reopen({"d2"}).has_value());
  EXPECT_EQ(lines_of(new_bill()), "d2@0");
  EXPECT_EQ(payloads("tab.lines_added").front()["lines"], (json{added_lines[2]}));
  EXPECT_EQ(payloads("tab.lines_sent").size(), 1u);  // only the refused one
  EXPECT_EQ(row("SELECT sale_uuid FROM tab_tickets"), "sale-1");
  EXPECT_EQ(row("SELECT tab_version FROM tabs WHERE sale_uuid <> 'sale-1'"), "2");
}

TEST_F(OrphanedLineOps, RefusedChangesGoneFromTheOutboxStillMoveTheLines) {
  exec("DELETE FROM outbox");
  ASSERT_TRUE(reopen({"d2", "d1"}).has_value());
  // The old positions decide the order, not the request; the audit entry below keeps the request's
  // d2, d1.
  EXPECT_EQ(lines_of(new_bill()), "d1@0,o1@1,d2@2,dep1@3");
  const auto added = payloads("tab.lines_added");
  ASSERT_EQ(added.size(), 1u);
  // With no refused payload to copy from, the new mutation has no line objects and no age key.
  // d1's sent_at still leads to a send, with an empty ticket list because none were stored.
  EXPECT_EQ(added[0]["lines"], json::array());
  EXPECT_FALSE(added[0].contains("age_confirmed_at"));
  EXPECT_EQ(payloads("tab.lines_sent").at(0)["tickets"], json::array());
  EXPECT_EQ(open_orphans(), "NULL");
  EXPECT_EQ(json::parse(row("SELECT detail FROM audit_log"))["line_uuids"], (json{"d2", "d1"}));
}

TEST_F(OrphanedLineOps, NothingToReopenIsRefusedAndChangesNothing) {
  store_bill("sale-2");
  struct Case {
    const char* what;
    const char* sale;
    std::vector<std::string> lines;
    const char* code;
  };
  // A named line has to be an orphan of that very bill: o1 only follows d1, and d1 is an orphan of
  // sale-1, not of sale-2. sale-1 is itself closed and still passes the check on the bill, so
  // tab_not_open here means that the bill is missing.
  const Case cases[] = {
      {"no lines", "sale-1", {}, "line_not_on_tab"},
      {"an option line", "sale-1", {"o1"}, "line_not_on_tab"},
      {"a line of the bill that was never orphaned", "sale-1", {"kept"}, "line_not_on_tab"},
      {"a bill without orphaned lines", "sale-2", {"d1"}, "line_not_on_tab"},
      {"a bill this till does not have", "sale-9", {"d1"}, "tab_not_open"},
  };
  const std::string before = whole_state();
  for (const auto& c : cases) {
    const auto refused = shared_bills::reopen_lines_as_new_bill(*till, runner_session, c.sale, c.lines);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.code) << c.what;
    EXPECT_EQ(whole_state(), before) << c.what;
  }
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(OrphanedLineOps, ReopeningNeedsTheSessionsOwnRightToTakeOrders) {
  testing_support::StaffRow cleaner = testing_support::staff_row("cleaner-1", "Juma");
  add_staff(cleaner);
  const auto refused = shared_bills::reopen_lines_as_new_bill(*till, open_session_of("cleaner-1"), "sale-1", {"d1"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");
  EXPECT_EQ(open_orphans(), "d1,d2");
}

TEST_F(OrphanedLineOps, LeavingLinesOffResolvesTheWholeGroupAndTouchesNothingElse) {
  store_bill("sale-2");
  struct Case {
    const char* sale;
    json left_off;
    const char* open_after;
  };
  // A bill without orphans is no error: it still gets an audit entry, with an empty list, and an
  // event. It runs first, while d1 and d2 are open, to show that another bill's orphans stay.
  const Case cases[] = {
      {"sale-2", json::array(), "d1,d2"},
      {"sale-1", json{"d1", "d2"}, "NULL"},
  };
  const std::string lines_before = row("SELECT group_concat(uuid || sale_uuid) FROM tab_lines");
  for (const auto& c : cases) {
    // Needs no right beyond a live session.
    testing_support::StaffRow cleaner = testing_support::staff_row(std::string("cleaner-") + c.sale, "Juma");
    add_staff(cleaner);
    const auto done = shared_bills::leave_orphaned_lines(*till, open_session_of(cleaner.uuid), c.sale);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(open_orphans(), c.open_after) << c.sale;
    const std::string subject = std::string("subject_uuid = '") + c.sale + "'";
    EXPECT_EQ(json::parse(row("SELECT detail FROM audit_log WHERE action = 'tab.lines_left_off' AND " + subject)),
              (json{{"line_uuids", c.left_off}}))
        << c.sale;
  }
  EXPECT_EQ(row("SELECT group_concat(uuid || sale_uuid) FROM tab_lines"), lines_before);
  // No mutation is queued and the refused one stays as it was. The single open bill is sale-2, so
  // none was created.
  EXPECT_EQ(row("SELECT count(*), min(status) FROM outbox"), "1|rejected");
  EXPECT_EQ(row("SELECT count(*) FROM tabs WHERE status = 'open'"), "1");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"tabs_changed", "tabs_changed"}));
}

}  // namespace orphaned_line_ops_test
