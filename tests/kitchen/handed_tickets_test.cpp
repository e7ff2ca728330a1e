/*
 * Runs the printing of kitchen tickets handed to this till against a fake printer and a fake hub.
 * The tests put ticket copies into the till's own store, run the print call and then look at some
 * of three traces: the bytes the printer got, the printed_at column and the requests that reached
 * the hub. The time given to the call becomes the stamp, so a later call at NOW + 1 shows whether
 * a ticket was stamped anew.
 */
#include "kitchen/handed_tickets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/ticket_states.hpp"
#include "tests/kitchen/hub_linked_till.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace handed_tickets_test {

namespace {

using testing_support::FakeNetworkPrinter;
using testing_support::FakeResponse;
using testing_support::NOW;
using testing_support::ScreenStation;

bool holds(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

class HandedTickets : public testing_support::HubLinkedTill {
 protected:
  HandedTickets() {
    // The station shows its tickets on till-s, yet it carries the fake printer's address, so a
    // ticket handed to this till has somewhere to print.
    add_screen_station(*this, ScreenStation{"st-grill", "Grill", "screen", "till-s", 0, printer.address()});
    hub.on("POST", "/hub/v1/tickets/h-a/printed", FakeResponse::json(200, "{}"));
    hub.on("POST", "/hub/v1/tickets/h-b/printed", FakeResponse::json(200, "{}"));
  }

  // A copy of a hub ticket handed to this till, received `received_at` (hub time) with one dish.
  void handed(const std::string& uuid, std::int64_t received_at, const std::string& dish_name,
              const std::string& station_uuid = "st-grill") {
    // The line uuid is derived from the ticket uuid, so two tickets stored in one test do not
    // share a line.
    HubTicket t = testing_support::sample_ticket(uuid, received_at);
    t.station_uuid = station_uuid;
    t.lines = {testing_support::dish(dish_name, "line-" + uuid)};
    t.on_screen = false;
    // This is the fixture till's own device uuid; together with on_screen = false it makes the
    // copy one for this till to print.
    t.print_device_uuid = "till-1";
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, t, NOW).has_value());
  }

  void print(std::int64_t now_ms = NOW) {
    // A ticket that could not be printed does not fail the call, so tests with a broken printer
    // can use this helper too.
    const auto printed = kitchen_screen::print_handed_tickets(*till, *device, now_ms);
    ASSERT_TRUE(printed.has_value()) << printed.error().message();
  }

  std::string printed_at(const std::string& uuid) {
    // IFNULL turns an unstamped ticket into the text 'none', which the tests compare directly.
    return row("SELECT IFNULL(printed_at, 'none') FROM kitchen_ticket_states WHERE ticket_uuid = '" + uuid + "'");
  }

  FakeNetworkPrinter printer;
};

// h-b arrived 1000 ms before h-a, the reverse of their uuid order, so sorting by uuid would fail
// both the printer check and the report check.
TEST_F(HandedTickets, PrintInTheOrderTheyCameStampedAndReportedToTheHub) {
  handed("h-b", NOW - 2000, "Pilau");
  handed("h-a", NOW - 1000, "Nyama choma");
  print();
  const auto connections = printer.connections(2);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(holds(connections[0].bytes, "Pilau"));
  EXPECT_TRUE(holds(connections[1].bytes, "Nyama choma"));
  EXPECT_EQ(printed_at("h-b"), std::to_string(NOW));
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW));
  std::vector<std::string> reports;
  for (const auto& call : hub.calls()) reports.push_back(call.request.method + " " + call.request.target + " " + call.request.body);
  EXPECT_EQ(reports, (std::vector<std::string>{"POST /hub/v1/tickets/h-b/printed {}", "POST /hub/v1/tickets/h-a/printed {}"}));

  // A second print would stamp it again.
  print(NOW + 1);
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW));
}

TEST_F(HandedTickets, AVoidPrintsItsBannerWithoutItsVoidedLines) {
  HubTicket t = testing_support::sample_ticket("h-a", NOW - 1000);
  t.kind = "void";
  t.void_reason = "guest left";
  HubTicketLine gone = testing_support::dish("Samaki", "line-gone");
  // A voided line stays in the stored ticket; the printout has to leave it out while the kept line
  // and the banner still appear.
  gone.voided_at = NOW - 5;
  t.lines = {gone, testing_support::dish("Chapati", "line-kept")};
  t.print_device_uuid = "till-1";
  {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, t, NOW).has_value());
  }
  print();
  const auto connections = printer.connections(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(holds(connections[0].bytes, "VOID"));
  EXPECT_TRUE(holds(connections[0].bytes, "Chapati"));
  EXPECT_FALSE(holds(connections[0].bytes, "Samaki"));
}

// The unprintable h-x is the older of the two, so it comes up first; h-a still printing shows that
// it does not block the tickets behind it. Two calls give one connection: h-x is passed over each
// time and h-a is not printed twice.
TEST_F(HandedTickets, ATicketOfAStationUnknownHereStaysUnprinted) {
  handed("h-x", NOW - 3000, "Pizza", "st-unknown");
  handed("h-a", NOW - 1000, "Nyama choma");
  print();
  print(NOW + 1);
  const auto connections = printer.connections(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(holds(connections[0].bytes, "Nyama choma"));
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW));
  EXPECT_EQ(printed_at("h-x"), "none");
}

TEST_F(HandedTickets, APrinterFailureLeavesTheTicketForTheNextCall) {
  handed("h-a", NOW - 1000, "Nyama choma");
  exec("UPDATE kitchen_stations SET printer_address = '" + testing_support::refused_address() + "'");
  {
    testing_support::LogCapture log;
    print();
    EXPECT_NE(log.text().find("a ticket handed to this till did not print"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ticket=h-a"), std::string::npos) << log.text();
  }
  EXPECT_EQ(printed_at("h-a"), "none");
  // The hub is told after a successful print, so a failed one must leave no request behind.
  EXPECT_TRUE(hub.calls().empty());

  exec("UPDATE kitchen_stations SET printer_address = '" + printer.address() + "'");
  print(NOW + 1);
  EXPECT_EQ(printer.connections(1).size(), 1u);
  // The stamp is the time of the call that succeeded, NOW + 1, not that of the failed attempt.
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW + 1));
}

TEST_F(HandedTickets, AHubThatCannotBeToldLeavesTheTicketPrintedHere) {
  handed("h-a", NOW - 1000, "Nyama choma");
  // The hub's address is read from the stored branch device, so changing the row is enough to make
  // the report fail while the printer still works.
  exec("UPDATE branch_devices SET payload = json_set(payload, '$.hub_address', '" + testing_support::refused_address() +
       "')");
  {
    testing_support::LogCapture log;
    print();
    EXPECT_NE(log.text().find("could not tell the hub the ticket printed"), std::string::npos) << log.text();
  }
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW));
  print(NOW + 1);
  // The local stamp settles whether a ticket is done: the missed report does not bring it up for
  // printing again, or this would read NOW + 1.
  EXPECT_EQ(printed_at("h-a"), std::to_string(NOW));
}

TEST_F(HandedTickets, ACopyThatDoesNotReadFailsTheCallBeforeAnyPrint) {
  handed("h-a", NOW - 1000, "Nyama choma");
  handed("h-b", NOW - 500, "Pilau");
  exec("UPDATE kitchen_ticket_states SET ticket = '{\"uuid\":' WHERE ticket_uuid = 'h-b'");
  // Called directly because the print helper asserts success. h-a is readable and older, yet the
  // broken JSON of h-b fails the whole call, so the copies are read before the first one is
  // printed.
  const auto printed = kitchen_screen::print_handed_tickets(*till, *device, NOW);
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed_at("h-a"), "none");
}

TEST_F(HandedTickets, TheStopFlagLeavesTheTicketsForLater) {
  handed("h-a", NOW - 1000, "Nyama choma");
  till->stopping = true;
  // Stopping is not an error: the call succeeds, but nothing is stamped or reported.
  print();
  till->stopping = false;
  EXPECT_EQ(printed_at("h-a"), "none");
  EXPECT_TRUE(hub.calls().empty());
}

}  // namespace

}  // namespace handed_tickets_test
