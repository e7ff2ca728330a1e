/*
 * Checks that refresh_tab answers with the till's own view of a bill, after first reading the back
 * office's copy when shared bills are on and the till is online. The copy may be applied, kept
 * aside or dropped, and a failed read is only logged. The receipt number tells whose data is
 * shown: T1-000077 comes from the copy, T1-sale-1 from the till's stored bill.
 */
#include "restaurant/refresh_tab.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/log_capture.hpp"

namespace refresh_tab_test {

using json = nlohmann::json;
using testing_support::FakeResponse;

constexpr const char* kBillPath = "/api/v1/pos/tabs/sale-1";

// The kitchen layer as refreshing sees it: ticket printing and ticket rendering, recorded.
class KitchenLayer : public testing_support::LaterOpsDouble,
                     public kitchen_ops::TicketPrinting,
                     public restaurant_ops::KitchenTickets {
 public:
  // Counted so the tests can tell that tickets are prepared when an open copy is applied, and not
  // when it is kept or dropped.
  void prepare_pending_tickets(till::Till&) override { ++prepared; }
  void print_ticket(till::Till&, std::string_view) override {}
  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord& ticket) override {
    // Only the two ids are filled in, as no test here looks at what a ticket contains.
    TabTicket shown;
    shown.uuid = ticket.uuid;
    shown.sale_uuid = ticket.sale_uuid;
    return shown;
  }
  int prepared = 0;
};

class RefreshTab : public ::testing::Test, public testing_support::BillTill {
 protected:
  void SetUp() override { use_kitchen_layer(kitchen); }

  void shared_and_online(bool shared, bool online) {
    // Replacing the row lets a test call this again with another setting for the same branch.
    exec(std::string("INSERT OR REPLACE INTO branches (uuid, name, code, is_hq, is_active, updated_seq, shared_bills) "
                     "VALUES ('branch-1', 'Main', 'NRB', 1, 1, 1, ") +
         (shared ? "1" : "0") + ")");
    set_setting("sync.online", online ? "1" : "0");
  }

  std::expected<TabView, errors::PosError> refresh() {
    return shared_bills::refresh_tab(*till, waiter_session, "sale-1");
  }

  static json copy(std::string_view status, std::int64_t version) {
    return json{{"sale_uuid", "sale-1"},
                {"status", status},
                {"tab_version", version},
                {"receipt_number", "T1-000077"},
                {"order_type", "takeaway"},
                {"tab_name", "From Vorlek"},
                {"waiter_user_uuid", "waiter-1"},
                {"lines", json::array({{{"uuid", "line-1"}, {"name", "Pilau"}, {"quantity", "1"},
                                        {"unit_price_cents", 800}, {"charged_cents", 800}}})}};
  }

  void serve(const json& bill) { office().on("GET", kBillPath, FakeResponse::json(200, json{{"data", bill}}.dump())); }

  std::shared_ptr<KitchenLayer> kitchen = std::make_shared<KitchenLayer>();
};

TEST_F(RefreshTab, WithoutSharedBillsOrOfflineAsksNothingAndAnswersTheTillsView) {
  struct Case {
    const char* what;
    bool shared;
    bool online;
  };
  // Each case switches off just one of the two conditions, which shows that either is enough to
  // stop the request.
  const Case cases[] = {{"switch off", false, true}, {"offline", true, false}};
  // A newer copy is on offer although none should be fetched, so a request that slipped out would
  // change the view as well as the request count.
  serve(copy("in_progress", 9));
  for (const auto& c : cases) {
    shared_and_online(c.shared, c.online);
    const auto absent = refresh();
    ASSERT_FALSE(absent.has_value()) << c.what;
    // With no bill on the till and no read allowed there is nothing to show, so the answer is an
    // error.
    EXPECT_EQ(absent.error().code(), "tab_not_open") << c.what;
    store_bill("sale-1");
    const auto shown = refresh();
    ASSERT_TRUE(shown.has_value()) << c.what << ": " << shown.error().message();
    EXPECT_EQ(shown->summary.receipt_number, "T1-sale-1") << c.what;
    // Removed so that the next case also starts without the bill.
    exec("DELETE FROM tabs");
  }
  EXPECT_TRUE(office().requests_to(kBillPath).empty());
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(RefreshTab, ACopyOfABillNotOnThisTillIsAppliedPreparedAndShown) {
  shared_and_online(true, true);
  serve(copy("in_progress", 3));
  const auto shown = refresh();
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->summary.receipt_number, "T1-000077");
  // The bill did not exist here and is created from the copy, where in_progress becomes open.
  EXPECT_EQ(row("SELECT status, tab_name FROM tabs WHERE sale_uuid = 'sale-1'"), "open|From Vorlek");
  EXPECT_EQ(kitchen->prepared, 1);
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"tabs_changed"}));
}

TEST_F(RefreshTab, CopiesNotAppliedAtOnceLeaveTheViewAsItWas) {
  struct Case {
    const char* what;
    const char* setup;
    const char* kept;
  };
  // The copy served is version 4. Against a confirmed 5 it is old and thrown away. With a pending
  // change of the same bill it is kept in the row, so that it does not overwrite what the back
  // office has yet to hear of.
  const Case cases[] = {
      {"older than the confirmed version", "UPDATE tabs SET server_version = 5", "0"},
      {"unsent change here",
       "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, payload, "
       "created_at, status) VALUES ('m-1', 9000, 'tab.lines_added', 'e', 'waiter-1', 1, '{\"sale_uuid\":\"sale-1\"}', "
       "1, 'pending')",
       "1"},
  };
  shared_and_online(true, true);
  serve(copy("in_progress", 4));
  for (const auto& c : cases) {
    store_bill("sale-1");
    exec(c.setup);
    const auto shown = refresh();
    ASSERT_TRUE(shown.has_value()) << c.what << ": " << shown.error().message();
    EXPECT_EQ(shown->summary.receipt_number, "T1-sale-1") << c.what;
    EXPECT_EQ(row("SELECT server_snapshot IS NOT NULL FROM tabs"), c.kept) << c.what;
    exec("DELETE FROM tabs; DELETE FROM outbox WHERE mutation_uuid = 'm-1'");
  }
  // Neither case changed the bill, so no tickets are prepared and no screen is told to reload.
  EXPECT_EQ(kitchen->prepared, 0);
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(RefreshTab, ABillClosedThereIsShownClosedNotRefused) {
  shared_and_online(true, true);
  store_bill("sale-1");
  serve(copy("collected", 6));
  const auto shown = refresh();
  // The caller still gets a view although the bill has just stopped being open here.
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->summary.sale_uuid, "sale-1");
  EXPECT_EQ(row("SELECT status FROM tabs WHERE sale_uuid = 'sale-1'"), "closed_elsewhere");
  // The refresh raises tabs_changed alone, while the reconcile pass announces a paid bill behind a
  // refused void with tab_closed_elsewhere.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"tabs_changed"}));
}

TEST_F(RefreshTab, AnUnreachableBackOfficeIsLoggedAndTheTillsViewAnswered) {
  shared_and_online(true, true);
  store_bill("sale-1");
  office().on("GET", kBillPath, FakeResponse::json(503, R"({"error":"unavailable"})"));
  // Created before the refresh so that it catches the warning. The 503 itself does not reach the
  // caller.
  testing_support::LogCapture log;
  const auto shown = refresh();
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->summary.receipt_number, "T1-sale-1");
  EXPECT_NE(log.text().find("could not refresh the bill from Vorlek"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("sale=sale-1"), std::string::npos);
}

}  // namespace refresh_tab_test
