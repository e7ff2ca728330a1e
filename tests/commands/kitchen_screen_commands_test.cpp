// A waiter's ready notices and a ticket sent again to the kitchen screen, called by name on a till whose
// store the test fills: the notices and the screen's delivery states come from the kitchen worker's passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/ready_notices.hpp"
#include "db/screen_delivery.hpp"
#include "db/tab_tickets.hpp"
#include "db/ticket_states.hpp"
#include "records/time_util.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace kitchen_screen_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;

class KitchenCommands : public ::testing::Test {
 protected:
  void notice(const std::string& line_uuid, const std::string& sale_uuid, const std::string& dish,
              std::int64_t created_at) {
    auto conn = rig.connection();
    const repo::kitchen_screen::ReadyNotice n{line_uuid, "ticket-" + sale_uuid, sale_uuid, "staff-1",
                                              "Table 4",  dish,                  created_at};
    ASSERT_TRUE(repo::kitchen_screen::add_ready_notice(conn, n).value_or(false)) << line_uuid;
  }

  // A Grill ticket of bill "sale-1" whose print failed `attempts` times with "paper out".
  void ticket(const std::string& uuid, std::int64_t attempts) {
    repo::restaurant::TabTicketRecord t;
    t.uuid = uuid;
    t.sale_uuid = "sale-1";
    t.kind = "order";
    t.station_uuid = "st-grill";
    t.station_name = "Grill";
    t.ticket_number = 3;
    t.business_date = "2024-05-01";
    t.sent_at = time_util::now_ms() - 60'000;
    TicketLine burger;
    burger.line_uuid = "line-1";
    burger.name = "Burger";
    burger.quantity = "2";
    t.lines = {burger};
    t.payload = std::vector<std::uint8_t>{'T', 'K', '\n'};
    auto conn = rig.connection();
    ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, t).has_value());
    rig.exec("UPDATE tab_tickets SET print_attempts = " + std::to_string(attempts) +
             ", print_error = 'paper out' WHERE uuid = '" + uuid + "'");
  }

  CommandRig rig;
};

TEST_F(KitchenCommands, ReadyNoticesComeOncePerOpenBillInCreationOrderAndAllAreSeen) {
  notice("line-2", "sale-open", "2 Chips", 200);
  notice("line-1", "sale-open", "Burger", 100);
  notice("line-3", "sale-paid", "Soda", 150);
  {
    // The hub told this till that the soda's bill was paid.
    auto conn = rig.connection();
    HubTicket paid = testing_support::sample_ticket("ticket-sale-paid");
    paid.sale_uuid = "sale-paid";
    paid.sale_closed_at = 160;
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, paid, time_util::now_ms()).has_value());
  }
  const Json session = rig.session();
  EXPECT_EQ(rig.call("take_ready_notices", {{"session", session}}),
            R"(ok [{"sale_uuid":"sale-open","place":"Table 4","dishes":["Burger","2 Chips"]}])");
  EXPECT_EQ(rig.row("SELECT COUNT(*) FROM ready_notices WHERE seen_at IS NOT NULL"), "3");
  EXPECT_EQ(rig.call("take_ready_notices", {{"session", session}}), "ok []");
}

TEST_F(KitchenCommands, ATicketTheScreenDidNotShowIsSentAgainAndNotPrinted) {
  ticket("t-screen", 0);
  {
    auto conn = rig.connection();
    const std::int64_t now = time_util::now_ms();
    ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, "t-screen", "screen", now).has_value());
    ASSERT_TRUE(
        repo::kitchen_screen::record_screen_attempt(conn, "t-screen", "not_shown", "no screen", std::nullopt, now)
            .has_value());
  }
  const Json retried = rig.ok("retry_ticket", {{"ticketUuid", "t-screen"}});
  // The send the retry starts may have run before the answer was read: this ticket's bill is not open here.
  const Json& screen = retried["screen"];
  const bool waiting = screen == Json{{"output", "screen"}, {"state", "waiting"}, {"error", nullptr}};
  const bool sent_again = screen == Json{{"output", "screen"}, {"state", "not_shown"}, {"error", "bill closed"}};
  EXPECT_TRUE(waiting || sent_again) << screen.dump();
  EXPECT_EQ(retried["printed_at"], nullptr);
}

TEST_F(KitchenCommands, ATicketThatFailedThreeTimesIsPrintedAgainAtOnce) {
  ticket("t-print", 3);
  const Json retried = rig.ok("retry_ticket", {{"ticketUuid", "t-print"}});
  // The Grill has no printer on this till: the one attempt fails and counts alone.
  EXPECT_EQ(retried["printed_at"], nullptr);
  EXPECT_EQ(retried["print_attempts"], 1);
  EXPECT_TRUE(retried["print_error"].is_string());
  EXPECT_NE(retried["print_error"], "paper out");
  EXPECT_EQ(rig.error("retry_ticket", {{"ticketUuid", "t-none"}})["code"], "ticket_not_found");
}

}  // namespace

}  // namespace kitchen_screen_commands_test
