// A bill's kitchen tickets through the headless driver: printed or sent again, given up on, printed again as
// a new ticket.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/commands/driver_restaurant.hpp"

namespace driver_kitchen_tickets_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

class KitchenTickets : public testing_support::RestaurantTill {
 protected:
  // A bill with a burger and a juice sent: the grill's ticket printed, the bar's not.
  void SetUp() override {
    // The base has to set up first, since the sale, the sending and the waiter's session all rest
    // on its till.
    RestaurantTill::SetUp();
    sale = open_takeaway();
    add(sale, {burger_with_chips(), {{"item_uuid", "item-juice"}}});
    const Ordered sent = till.ok("send_tab", {{"session", waiter}, {"saleUuid", sale}});
    // Stops before the tickets are indexed; a failure here also keeps the test's body from
    // running.
    ASSERT_EQ(sent["tickets"].size(), 2u);
    // The tests rely on this order, the grill's ticket first and the bar's second.
    grill_ticket = sent["tickets"][0];
    bar_ticket = sent["tickets"][1];
    burger_line = sent["tab"]["lines"][0]["uuid"];
  }

  std::string sale;
  std::string burger_line;
  Ordered grill_ticket;
  Ordered bar_ticket;
};

// A print that fails is still an "ok" answer: the ticket comes back with `print_error` filled in.
// Only an unknown ticket is a command error.
TEST_F(KitchenTickets, ATicketIsPrintedAgainWithoutASession) {
  EXPECT_EQ(till.refusal("retry_ticket", {{"ticketUuid", "no-such-ticket"}}), "ticket_not_found");
  const Ordered failed = till.ok("retry_ticket", {{"ticketUuid", bar_ticket["uuid"]}});
  EXPECT_EQ(failed["printed_at"], nullptr);
  EXPECT_EQ(failed["print_attempts"], 1);
  EXPECT_TRUE(failed["print_error"].is_string());
  // The bar's station now prints where the grill does.
  branch.add_change("kitchen_station", {{"uuid", "station-bar"}, {"name", "Bar"}, {"printer_connection", "network"},
                                        {"printer_address", grill.address()}, {"sort_order", 1}, {"is_active", true}});
  // Until the sync, the till knows only the old station; the retry after it goes to the new
  // printer.
  ASSERT_TRUE(till.ok("sync_now").is_object());
  const Ordered printed = till.ok("retry_ticket", {{"ticketUuid", bar_ticket["uuid"]}});
  EXPECT_NE(printed["printed_at"], nullptr);
  EXPECT_EQ(printed["print_error"], nullptr);
  // A retry keeps the ticket and its uuid, unlike a reprint.
  EXPECT_EQ(printed["uuid"], bar_ticket["uuid"]);
}

// The waiter lacks the right, so the first call names the permission to be approved. One approval
// covers one call: its second use is approval_invalid. The manager's call then succeeds with a
// null approval, even though the ticket was already given up on.
TEST_F(KitchenTickets, GivingUpOnATicketNeedsTheRightOrOneApproval) {
  const Json args = {{"session", waiter}, {"ticketUuid", bar_ticket["uuid"]}};
  const Ordered refused = till.error("dismiss_ticket", args);
  EXPECT_EQ(refused["code"], "permission_required");
  EXPECT_EQ(refused["detail"]["permission"], "tenant.pos.sent_lines.void");
  Json approved = args;
  approved["approval"] = approval("tenant.pos.sent_lines.void");
  EXPECT_EQ(till.ok("dismiss_ticket", approved), nullptr);
  EXPECT_EQ(till.refusal("dismiss_ticket", approved), "approval_invalid");
  // The right of the session: the approval is not looked at.
  const Json own_right = {{"session", manager}, {"ticketUuid", bar_ticket["uuid"]}, {"approval", nullptr}};
  EXPECT_EQ(till.ok("dismiss_ticket", own_right), nullptr);
}

// The reprint has its own uuid and kind but the same lines as the ticket it was made from.
TEST_F(KitchenTickets, AReprintIsANewTicketAndAVoidIsNotReprinted) {
  const Ordered reprint = till.ok("reprint_ticket", {{"session", waiter}, {"ticketUuid", grill_ticket["uuid"]}});
  EXPECT_NE(reprint["uuid"], grill_ticket["uuid"]);
  EXPECT_EQ(reprint["kind"], "reprint");
  EXPECT_EQ(reprint["lines"], grill_ticket["lines"]);

  const Ordered voided = till.ok(
      "void_tab_line", {{"session", manager}, {"saleUuid", sale}, {"lineUuid", burger_line}, {"reason", "Burnt"}});
  // The void ticket is found by its kind, so its place in the list does not matter. The iterator
  // points into `voided`, which must outlive it.
  const auto void_ticket =
      std::ranges::find_if(voided["tickets"], [](const Ordered& t) { return t["kind"] == "void"; });
  ASSERT_NE(void_ticket, voided["tickets"].end()) << voided.dump();
  EXPECT_EQ(till.refusal("reprint_ticket", {{"session", waiter}, {"ticketUuid", (*void_ticket)["uuid"]}}),
            "void_not_reprinted");
}

}  // namespace

}  // namespace driver_kitchen_tickets_test
