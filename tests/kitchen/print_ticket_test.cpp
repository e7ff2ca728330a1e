/*
 * Checks how one stored ticket is printed, retried, given up and reported, and how a ticket is
 * rendered for display. The print tests store a ticket, call print_ticket with a chosen time and
 * read back the print columns, the queued order_ticket.updated reports, the events and the bytes
 * at a fake printer. A try passes through a claim on the ticket row, then the station lookup and
 * the network, and ends in a recorded outcome. The render tests call render_ticket on a record in
 * memory, with the station, bill and screen rows it looks up taken from the database.
 */
#include "kitchen/print_ticket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/local_changes.hpp"
#include "db/screen_delivery.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/kitchen_send.hpp"
#include "tests/kitchen/kitchen_till.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using nlohmann::json;
using testing_support::FakeNetworkPrinter;
using testing_support::KitchenTill;
using testing_support::NOW;
using testing_support::refused_address;
using testing_support::PrinterStation;

// These are the bytes of a ticket built by ticket() without a payload argument, so the first test
// can compare them with what reached the printer.
const std::vector<std::uint8_t> kBytes = {'T', 'K', '\n'};

// The bill stands behind each ticket's place and waiter. Without it the place falls back to "Bill"
// and the actor to "unknown".
class PrintTicket : public KitchenTill {
 protected:
  void SetUp() override { store_bill("sale-1"); }

  // Uses the name that tickets from ticket() carry, so they find this station without further
  // setup. A null address gives a station that cannot print.
  void grill(std::optional<std::string> address) { add_station({"st-grill", "Grill", std::move(address)}); }

  // printed_at, print_attempts, print_error, next_attempt_at, print_claim, print_claimed_at.
  std::string print_columns(const std::string& uuid) {
    return row("SELECT printed_at, print_attempts, print_error, next_attempt_at, print_claim, print_claimed_at "
               "FROM tab_tickets WHERE uuid = '" + uuid + "'");
  }

  // Returns the first report of the ticket, so it suits tickets reported once. A missing report is
  // recorded as a failure without ending the test. Reading a key of a const json requires the key
  // to exist, which is why tests for an absent key use contains.
  json update_of(const std::string& ticket_uuid) {
    for (const json& p : payloads("order_ticket.updated"))
      if (p["ticket_uuid"] == ticket_uuid) return p;
    ADD_FAILURE() << "no update of " << ticket_uuid;
    return json::object();
  }
};

// One good try sets printed_at, counts the attempt and clears the error, the next try and both
// claim columns.
TEST_F(PrintTicket, FirstTryPrintsRecordsReportsAndTellsTheScreens) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  auto t = ticket("t-1");
  t.sent_by_staff_uuid = SaleTill::kCashier;
  t.sent_entity_uuid = "entity-1";
  store_ticket(t);

  kitchen_ops::print_ticket(*till, "t-1", NOW);

  const auto printed = printer.connections(1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].bytes, kBytes);
  EXPECT_EQ(print_columns("t-1"), std::to_string(NOW) + "|1|NULL|NULL|NULL|NULL");
  // The comparison is exact, so an additional key fails it. There is no ticket_number here because
  // the ticket has no print device.
  const json expected = {{"ticket_uuid", "t-1"},
                         {"printed_at", selling::rfc3339_from_ms(NOW)},
                         {"print_attempts", 1},
                         {"print_error", nullptr},
                         {"dismissed_at", nullptr}};
  EXPECT_EQ(payloads("order_ticket.updated"), std::vector<json>{expected});
  const auto heads = mutation_heads("order_ticket.updated");
  ASSERT_EQ(heads.size(), 1u);
  // A head is a 36-character id, then what the change depends on, then the actor. The ticket's own
  // sender and sent entity take precedence over the waiter and the bill.
  EXPECT_EQ(heads[0].size(), 36u + std::string("|entity-1|staff-1").size()) << heads[0];
  EXPECT_TRUE(heads[0].ends_with("|entity-1|staff-1")) << heads[0];
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

// Tries at NOW and NOW + 5000 fail and set the next one to NOW + 5000 and NOW + 10,000. The try at
// NOW + 10,000 is the third and leaves no next time.
TEST_F(PrintTicket, FailedTriesComeBackAfterFiveSecondsAndTheThirdGivesUp) {
  grill(refused_address());
  store_ticket(ticket("t-1"));

  for (std::int64_t attempt = 1; attempt <= 2; ++attempt) {
    const std::int64_t now = NOW + (attempt - 1) * 5000;
    kitchen_ops::print_ticket(*till, "t-1", now);
    const auto stored_ticket = stored("t-1");
    EXPECT_EQ(stored_ticket.print_attempts, attempt);
    EXPECT_TRUE(stored_ticket.print_error.value_or("").starts_with("the printer cannot be reached: "))
        << stored_ticket.print_error.value_or("none");
    EXPECT_EQ(stored_ticket.next_attempt_at, now + 5000);
    EXPECT_EQ(stored_ticket.printed_at, std::nullopt);
    // A failure that will be tried again stays on the till: neither the report queue nor the
    // screens hear of it.
    EXPECT_TRUE(payloads("order_ticket.updated").empty());
    EXPECT_TRUE(event_kinds().empty());
  }

  kitchen_ops::print_ticket(*till, "t-1", NOW + 10'000);
  const auto given_up = stored("t-1");
  EXPECT_EQ(given_up.print_attempts, 3);
  EXPECT_EQ(given_up.next_attempt_at, std::nullopt);
  // "NULL|NULL" is nine characters long, so this cuts out the last two columns, print_claim and
  // print_claimed_at.
  EXPECT_EQ(print_columns("t-1").substr(print_columns("t-1").size() - 9), "NULL|NULL") << "claim cleared";
  const json update = update_of("t-1");
  EXPECT_EQ(update["print_attempts"], 3);
  EXPECT_EQ(update["print_error"], *given_up.print_error);
  EXPECT_EQ(update["printed_at"], nullptr);
  // The notice comes before tabs_changed. The test of given-up tickets relies on this order when
  // it takes the second event from the end.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"kitchen_ticket_not_printed", "tabs_changed"}));
  EXPECT_EQ(events().front().serialize(),
            (json{{"event", "kitchen_ticket_not_printed"},
                  {"ticket_uuid", "t-1"},
                  {"station_name", "Grill"},
                  {"place", "Takeaway"}}));
}

TEST_F(PrintTicket, TicketsFindTheirStationByUuidElseByTheActiveStationsName) {
  FakeNetworkPrinter printer;
  add_station({"st-grill", "Grill", printer.address()});
  // The final false switches the station off. It can then be found by uuid but not by name.
  add_station({"st-old", "Fryer", std::nullopt, 80, 1, std::nullopt, false});
  struct Case {
    const char* uuid;
    std::optional<std::string> station_uuid;
    std::optional<std::string> station_name;
    std::optional<std::string> error;  // none: printed
  };
  // A matching uuid decides even when the name differs. Otherwise the name is compared without
  // regard to case and outer spaces, among active stations. The fryer shows both sides: by name it
  // counts as removed, by uuid it is found and fails for want of an address.
  const std::vector<Case> cases = {
      {"t-by-uuid", "st-grill", "Renamed", std::nullopt},
      {"t-no-uuid", std::nullopt, "Grill", std::nullopt},
      {"t-unknown-uuid", "st-elsewhere", " grill ", std::nullopt},
      {"t-no-station", std::nullopt, "Nowhere", "the station was removed"},
      {"t-nothing", std::nullopt, std::nullopt, "the station was removed"},
      {"t-off-by-name", std::nullopt, "Fryer", "the station was removed"},
      {"t-no-address", "st-old", "Fryer", "no printer is set for this station"},
  };
  for (const Case& c : cases) {
    auto t = ticket(c.uuid);
    t.station_uuid = c.station_uuid;
    t.station_name = c.station_name;
    store_ticket(t);
    kitchen_ops::print_ticket(*till, c.uuid, NOW);
    const auto after = stored(c.uuid);
    EXPECT_EQ(after.print_error, c.error) << c.uuid;
    EXPECT_EQ(after.printed_at.has_value(), !c.error) << c.uuid;
    // A missing station or address uses up an attempt just like a printer that cannot be reached.
    EXPECT_EQ(after.print_attempts, 1) << c.uuid;
  }
  EXPECT_EQ(printer.connections(3).size(), 3u);
}

// Calls the recording step directly, since a real printer error would not be this long.
TEST_F(PrintTicket, ALongFailureTextIsKeptAsItsFirst255Characters) {
  store_ticket(ticket("t-1"));
  std::string text;
  // In UTF-8 this letter takes two bytes, so the text has 300 characters in 600 bytes. The kept
  // part is 255 characters in 510 bytes; a cut at 255 bytes would split the 128th letter.
  for (int i = 0; i < 300; ++i) text += "é";
  ::database::TicketPrintOutcome outcome{text, "t-1", "sale-1", std::nullopt, NOW, false};
  auto recorded = ::database::record_ticket_print(till->opened().value()->database(), outcome);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  std::string kept;
  for (int i = 0; i < 255; ++i) kept += "é";
  EXPECT_EQ(recorded->ticket.print_error, kept);
  EXPECT_EQ(stored("t-1").print_error, kept);
  EXPECT_EQ(recorded->place, "Takeaway");

  auto gone = ::database::record_ticket_print(till->opened().value()->database(),
                                              {std::nullopt, "t-none", "sale-1", std::nullopt, NOW, false});
  // A ticket that is not in the database is an error with its own code, not an outcome recorded
  // for nothing.
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "ticket_not_found");
}

TEST_F(PrintTicket, TicketsWithoutBytesPrintedOrDismissedAreLeftAlone) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  auto no_payload = ticket("t-no-payload", std::nullopt);
  // A due time alone must not start a print: there are still no bytes to send.
  no_payload.next_attempt_at = NOW;
  auto printed = ticket("t-printed");
  printed.printed_at = NOW - 1000;
  auto dismissed = ticket("t-dismissed");
  dismissed.dismissed_at = NOW - 1000;
  for (const auto& t : {no_payload, printed, dismissed}) {
    store_ticket(t);
    kitchen_ops::print_ticket(*till, t.uuid, NOW);
    // Compares the whole record, so a claim, attempt or error left behind by a skipped call would
    // show.
    EXPECT_EQ(stored(t.uuid), t) << t.uuid;
  }
  kitchen_ops::print_ticket(*till, "t-unknown", NOW);
  // Proves that the printer does accept jobs. Without this ticket the test would also pass if
  // nothing could print at all.
  store_ticket(ticket("t-due"));
  kitchen_ops::print_ticket(*till, "t-due", NOW);
  EXPECT_EQ(printer.connections(1).size(), 1u) << "only the due ticket reached the printer";
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

// Whichever thread comes second finds the ticket either claimed or already printed, and must leave
// it alone in both cases. The result does not depend on which one wins.
TEST_F(PrintTicket, OnlyOneOfTwoCallsAtOnceHoldsTheClaim) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  store_ticket(ticket("t-1"));
  std::thread other([&] { kitchen_ops::print_ticket(*till, "t-1", NOW); });
  kitchen_ops::print_ticket(*till, "t-1", NOW);
  other.join();
  // Gives a wrong second print time to reach the printer before the connections are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(printer.connections(1).size(), 1u);
  EXPECT_EQ(stored("t-1").print_attempts, 1);
}

// A claim expires so that a holder that never finishes does not block the ticket for good.
TEST_F(PrintTicket, AClaimHoldsForSixtySeconds) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  struct Case {
    std::int64_t age_ms;
    bool printed;
  };
  // The limit itself still belongs to the claim: at exactly 60,000 ms the ticket is skipped, at
  // 61,000 ms another call may take it over. A skipped call does not count as an attempt.
  const std::vector<Case> cases = {{59'000, false}, {60'000, false}, {61'000, true}};
  for (const Case& c : cases) {
    const std::string uuid = "t-" + std::to_string(c.age_ms);
    store_ticket(ticket(uuid));
    exec("UPDATE tab_tickets SET print_claim = 'other-claim', print_claimed_at = " + std::to_string(NOW - c.age_ms) +
         " WHERE uuid = '" + uuid + "'");
    kitchen_ops::print_ticket(*till, uuid, NOW);
    EXPECT_EQ(stored(uuid).printed_at.has_value(), c.printed) << c.age_ms;
    EXPECT_EQ(stored(uuid).print_attempts, c.printed ? 1 : 0) << c.age_ms;
  }
}

TEST_F(PrintTicket, TheReportCarriesTheNumberOnlyForATicketWithAPrintDevice) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  struct Case {
    const char* uuid;
    std::optional<std::string> device;
    std::optional<std::int64_t> number;
    std::optional<json> expected;  // none: no key
  };
  // An absent key and a null are different reports. Without a print device the number 7 is left
  // out; with one it is sent, and a device ticket that has no number sends null.
  const std::vector<Case> cases = {
      {"t-here", std::nullopt, 7, std::nullopt},
      {"t-device", "till-1", 7, json(7)},
      {"t-device-no-number", "till-1", std::nullopt, json(nullptr)},
  };
  for (const Case& c : cases) {
    auto t = ticket(c.uuid);
    t.ticket_number = c.number;
    store_ticket(t);
    if (c.device) exec("UPDATE tab_tickets SET print_device_uuid = '" + *c.device + "' WHERE uuid = '" + c.uuid + "'");
    kitchen_ops::print_ticket(*till, c.uuid, NOW);
    const json update = update_of(c.uuid);
    EXPECT_EQ(update.contains("ticket_number"), c.expected.has_value()) << c.uuid;
    if (c.expected) { EXPECT_EQ(update["ticket_number"], *c.expected) << c.uuid; }
  }
}

TEST_F(PrintTicket, AGivenUpTicketNamesSenderWaiterOrUnknownAndItsPlace) {
  grill(refused_address());
  struct Case {
    const char* uuid;
    std::string sale_uuid;
    std::optional<std::string> sent_by;
    std::optional<std::string> sent_entity;
    std::string head_tail;  // "|depends-on|actor"
    std::string place;
  };
  // The two halves of the head fall back separately. What it depends on is the sent entity, else
  // the sale uuid, even when that bill is gone. The actor is the sender, else the bill's waiter,
  // else "unknown".
  const std::vector<Case> cases = {
      {"t-sender", "sale-1", SaleTill::kCashier, "entity-1", "|entity-1|staff-1", "Takeaway"},
      {"t-waiter", "sale-1", std::nullopt, std::nullopt, "|sale-1|waiter-1", "Takeaway"},
      {"t-bill-gone", "sale-gone", std::nullopt, std::nullopt, "|sale-gone|unknown", "Bill"},
      {"t-bill-gone-sender", "sale-gone", SaleTill::kCashier, std::nullopt, "|sale-gone|staff-1", "Bill"},
  };
  for (const Case& c : cases) {
    auto t = ticket(c.uuid);
    t.sale_uuid = c.sale_uuid;
    t.sent_by_staff_uuid = c.sent_by;
    t.sent_entity_uuid = c.sent_entity;
    // With two attempts behind it, one more failure gives the ticket up at once.
    t.print_attempts = 2;
    store_ticket(t);
    kitchen_ops::print_ticket(*till, c.uuid, NOW);
    const auto heads = mutation_heads("order_ticket.updated");
    ASSERT_FALSE(heads.empty()) << c.uuid;
    EXPECT_TRUE(heads.back().ends_with(c.head_tail)) << c.uuid << ": " << heads.back();
    ASSERT_FALSE(events().empty());
    // Events pile up over the cases. The last one is tabs_changed, so the notice of this case is
    // the one before it.
    const auto notice = events()[events().size() - 2].serialize();
    EXPECT_EQ(notice["ticket_uuid"], c.uuid);
    EXPECT_EQ(notice["place"], c.place) << c.uuid;
  }
}

// A waiting migration and a till without a device both stop the call before it can claim the
// ticket. Since the caller gets no result, the warning with the ticket's uuid is the only sign.
TEST_F(PrintTicket, ACallThatCannotStartIsLoggedWithTheTicket) {
  store_ticket(ticket("t-1"));
  testing_support::LogCapture log;
  till->opened().value()->migration_pending = true;
  kitchen_ops::print_ticket(*till, "t-1", NOW);
  // Cleared before the stored ticket is read and the fixture is torn down, as both use the same
  // device.
  till->opened().value()->migration_pending = false;
  auto bare = std::make_shared<till::Till>(till::HostConfig{});
  kitchen_ops::print_ticket(*bare, "t-2", NOW);

  const std::string text = log.text();
  EXPECT_NE(text.find("kitchen ticket error="), std::string::npos) << text;
  EXPECT_NE(text.find("ticket=t-1"), std::string::npos) << text;
  EXPECT_NE(text.find("ticket=t-2"), std::string::npos) << text;
  EXPECT_NE(text.find("[warning]"), std::string::npos) << text;
  EXPECT_EQ(stored("t-1").print_attempts, 0);
}

// No kitchen layer is installed in this test, so starting the send fails. That must not undo the
// prints, and the screen row has to keep waiting with no attempt counted.
TEST_F(PrintTicket, PrintAndSendPrintsInOrderAndLeavesScreenTicketsWaitingWithoutASender) {
  FakeNetworkPrinter printer;
  grill(printer.address());
  // Different bytes per ticket make the order visible at the printer.
  auto first = ticket("t-1", std::vector<std::uint8_t>{'1'});
  auto second = ticket("t-2", std::vector<std::uint8_t>{'2'});
  store_ticket(first);
  store_ticket(second);
  {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, "t-2", "both", NOW).has_value());
  }
  testing_support::LogCapture log;
  kitchen_screen::print_and_send(*till, {"t-1", "t-2"});

  const auto printed = printer.connections(2);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].bytes, std::vector<std::uint8_t>{'1'});
  EXPECT_EQ(printed[1].bytes, std::vector<std::uint8_t>{'2'});
  EXPECT_NE(log.text().find("could not start sending to the kitchen screen; the kitchen worker will send it"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(row("SELECT state, attempts FROM ticket_screen_states WHERE ticket_uuid = 't-2'"), "waiting|0");
}

class RenderTicket : public PrintTicket {
 protected:
  // On an error it records the failure and returns an empty ticket, so the caller's own checks
  // still run. The record need not be stored first.
  TabTicket render(const repo::restaurant::TabTicketRecord& t) {
    auto conn = connection();
    auto shown = kitchen_ops::render_ticket(conn, t);
    EXPECT_TRUE(shown.has_value()) << shown.error().message();
    return shown.value_or(TabTicket{});
  }

  // Counts bytes, which equal columns for plain ASCII text. "ab\nabcd" gives 2 for the first line
  // and 4 for the last, which needs no line break at its end; an empty preview gives 0.
  static std::size_t widest_line(const std::string& preview) {
    std::size_t widest = 0;
    std::size_t start = 0;
    while (start <= preview.size()) {
      std::size_t end = preview.find('\n', start);
      if (end == std::string::npos) end = preview.size();
      widest = std::max(widest, end - start);
      start = end + 1;
    }
    return widest;
  }
};

TEST_F(RenderTicket, PreviewsAtThePaperWidthOfTheTicketsStation) {
  add_station({"st-narrow", "Grill", "10.0.0.5", 58});
  struct Case {
    const char* what;
    std::optional<std::string> station_uuid;
    std::optional<std::string> station_name;
    std::size_t width;
  };
  // Rendering falls back to the station's name only when the ticket has no uuid. An unknown uuid
  // gives the default of 48 columns even if a 58 mm station of that name exists, whereas printing
  // would use that station.
  const std::vector<Case> cases = {
      {"58 mm station", "st-narrow", "Grill", 32},
      {"same station found by name", std::nullopt, "grill", 32},
      {"unknown station", "st-gone", "Pizza", 48},
      {"station gone, another of its name left", "st-gone", "Grill", 48},
  };
  for (const Case& c : cases) {
    auto t = ticket("t-1");
    t.station_uuid = c.station_uuid;
    t.station_name = c.station_name;
    // At 66 characters the name is longer than either width, so it has to be wrapped and fills the
    // lines well enough to measure.
    t.lines.front().name = "Grilled tilapia with ugali, sukuma wiki and kachumbari on the side";
    const TabTicket shown = render(t);
    EXPECT_LE(widest_line(shown.preview), c.width) << c.what << "\n" << shown.preview;
    // The lower bound keeps the two widths apart: 32 columns accept 17 to 32, and 48 columns
    // accept 33 to 48. A preview made for the wrong paper fails one of the two checks.
    EXPECT_GT(widest_line(shown.preview), c.width - 16) << c.what << "\n" << shown.preview;
    EXPECT_NE(shown.preview.find("Grilled tilapia"), std::string::npos) << c.what;
  }
}

TEST_F(RenderTicket, ShowsWhetherTheTillIsStillPrinting) {
  struct Case {
    const char* what;
    bool payload;
    std::optional<std::int64_t> printed_at, next_attempt_at, dismissed_at;
    std::optional<std::string> screen_output;
    bool printing, prints_elsewhere;
  };
  // Printing needs bytes and a next try, and neither a printed nor a dismissed time; the dismissed
  // case still has its next try and shows false. Without bytes the ticket prints elsewhere, unless
  // a screen row explains why there are none.
  const std::vector<Case> cases = {
      {"due", true, std::nullopt, NOW, std::nullopt, std::nullopt, true, false},
      {"given up", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"printed", true, NOW, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"dismissed", true, std::nullopt, NOW, NOW, std::nullopt, false, false},
      {"another device prints", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
      {"a screen shows it", false, std::nullopt, std::nullopt, std::nullopt, "screen", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto t = ticket("t-" + std::to_string(++n), c.payload ? std::optional(kBytes) : std::nullopt);
    t.printed_at = c.printed_at;
    t.next_attempt_at = c.next_attempt_at;
    t.dismissed_at = c.dismissed_at;
    // The same attempts and error in every case show that neither decides the two flags, and that
    // the error text is passed on even for a printed ticket.
    t.print_attempts = 3;
    t.print_error = "the printer did not answer in time";
    store_ticket(t);
    if (c.screen_output) {
      auto conn = connection();
      ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, t.uuid, *c.screen_output, NOW).has_value());
    }
    const TabTicket shown = render(t);
    EXPECT_EQ(shown.printing, c.printing) << c.what;
    EXPECT_EQ(shown.prints_elsewhere, c.prints_elsewhere) << c.what;
    EXPECT_EQ(shown.print_error, "the printer did not answer in time") << c.what;
    EXPECT_EQ(shown.screen.has_value(), c.screen_output.has_value()) << c.what;
    if (shown.screen) { EXPECT_EQ(*shown.screen, (TicketScreenMark{"screen", "waiting", std::nullopt})); }
  }
}

TEST_F(RenderTicket, CopiesTheTicketThePlaceAndTheKitchensReadyMarks) {
  // This ticket is never stored, so its own fields are copied from the record handed in.
  auto t = ticket("t-1");
  t.course = 2;
  t.lines.push_back({"line-2", "Chips", "1", std::nullopt, std::nullopt, 3});
  TabTicket shown = render(t);
  EXPECT_EQ(shown.uuid, "t-1");
  EXPECT_EQ(shown.sale_uuid, "sale-1");
  EXPECT_EQ(shown.kind, "order");
  EXPECT_EQ(shown.station_name, "Grill");
  EXPECT_EQ(shown.ticket_number, 3);
  EXPECT_EQ(shown.course, 2);
  EXPECT_EQ(shown.sent_at, t.sent_at);
  EXPECT_EQ(shown.place, "Takeaway");
  EXPECT_EQ(shown.lines, t.lines);
  EXPECT_EQ(shown.ready_at, std::nullopt);
  EXPECT_TRUE(shown.ready_line_uuids.empty());

  // The kitchen's state is matched by ticket uuid. It keeps sale-1 while the ticket is moved to
  // another sale below, and its marks must still be found.
  HubTicket hub;
  hub.uuid = "t-1";
  hub.seq = 4;
  hub.from_device_uuid = "till-1";
  hub.sale_uuid = "sale-1";
  hub.station_uuid = "st-grill";
  hub.station_name = "Grill";
  hub.kind = "order";
  hub.place = "Takeaway";
  hub.sent_at = t.sent_at;
  hub.ready_at = NOW - 10;
  hub.bumped_at = NOW - 5;
  auto line = [](std::optional<std::string> uuid, std::optional<std::int64_t> ready, std::optional<std::int64_t> voided) {
    HubTicketLine l;
    l.line_uuid = std::move(uuid);
    l.name = "Dish";
    l.quantity = "1";
    l.ready_at = ready;
    l.voided_at = voided;
    return l;
  };
  // A line counts as ready when it has a uuid and a ready time and was not voided. That drops
  // line-2, line-3 and the line without a uuid. line-4 was ready before line-1 but stays behind
  // it, so the order is that of the lines, not of the times.
  hub.lines = {line("line-1", NOW - 20, std::nullopt), line("line-2", std::nullopt, std::nullopt),
               line("line-3", NOW - 20, NOW - 15), line(std::nullopt, NOW - 20, std::nullopt),
               line("line-4", NOW - 30, std::nullopt)};
  {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, hub, NOW).has_value());
  }
  // With the bill gone the place becomes "Bill", although the kitchen's state still says
  // "Takeaway": the place comes from the bill alone.
  t.sale_uuid = "sale-gone";
  shown = render(t);
  EXPECT_EQ(shown.place, "Bill");
  // The ticket's own ready time, not one worked out from its lines, which were ready at NOW - 20
  // and NOW - 30.
  EXPECT_EQ(shown.ready_at, NOW - 10);
  EXPECT_EQ(shown.bumped_at, NOW - 5);
  EXPECT_EQ(shown.ready_line_uuids, (std::vector<std::string>{"line-1", "line-4"}));
}

}  // namespace
