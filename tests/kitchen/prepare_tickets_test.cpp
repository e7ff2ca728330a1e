/*
 * Runs the pass that takes up pending kitchen tickets against a till's SQLite database and reads
 * back what it left in the tables, the report queue, the event list and the log. A test stores
 * stations and tickets through the fixture's helpers, calls prepare_pending_tickets with a fixed
 * clock and compares rows as text joined with bars. Bytes go to a fake network printer, screen
 * sends to a double that is reached in the background. Events and sends pile up over a test, so
 * their counts are taken before a pass and compared after it.
 */
#include "kitchen/prepare_tickets.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bill_till.hpp"
#include "till/start.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/log_capture.hpp"

namespace prepare_tickets_test {

using json = nlohmann::json;

// This is 21:46:40 UTC on 2024-05-01, so kDay1 lies 42,400,000 ms before it and kDay2 after it. A
// pass that dated tickets by its own clock instead of their sent_at would give them all one
// business date and fail the numbering test.
constexpr std::int64_t kNow = 1'714'600'000'000;
// 2024-05-01 10:00 and 2024-05-02 10:00 UTC: two business days in Nairobi.
constexpr std::int64_t kDay1 = 1'714'557'600'000;
constexpr std::int64_t kDay2 = kDay1 + 86'400'000;

// The layer has to be in place before a pass runs, because the pass hands screen tickets to it.
// The bill sale-1 has to exist because add_ticket ties its tickets to that bill.
class Prepare : public ::testing::Test, public testing_support::BillTill {
 protected:
  void SetUp() override {
    layer = std::make_shared<testing_support::LaterOpsDouble>();
    // An empty expected is a success, so sends to the screen do not fail here and a surprising
    // result comes from the pass itself.
    layer->deliver_answer = [](till::Till&, std::string_view) -> std::expected<void, errors::PosError> { return {}; };
    use_kitchen_layer(layer);
    store_bill("sale-1");
  }
  // Joins the screen sends the passes started.
  void TearDown() override { workers::shutdown(*till); }

  // The ASSERT returns from this helper alone: after a refused insert the test goes on with the
  // failure recorded. The defaults give an active station without a printer address, which is
  // enough for screen output.
  void add_station(const std::string& uuid, const std::string& name, const std::string& output,
                   std::optional<std::string> address = std::nullopt, bool active = true, std::int64_t sort = 0) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, copies, "
        "is_active, sort_order, updated_seq, ticket_output) VALUES (?1, ?2, 'network', ?3, 80, 1, ?4, ?5, 1, ?6)",
        uuid, name, address, active, sort, output);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A ticket from the back office for this till to print, as a bill restore or refresh stores it.
  void add_ticket(const std::string& uuid, std::optional<std::string> station_uuid, std::optional<std::string> name,
                  std::int64_t sent_at, std::optional<std::int64_t> number = std::nullopt) {
    auto conn = connection();
    // The row names till-1 as its print device, has an empty business_date and leaves the print
    // bytes and the printed, dismissed and reported times unset. Together these make the ticket
    // pending; changing one of them can hide it from the pass.
    auto stored = conn.execute(
        "INSERT INTO tab_tickets (uuid, sale_uuid, kind, station_uuid, station_name, ticket_number, business_date, "
        "sent_at, lines, print_device_uuid) VALUES (?1, 'sale-1', 'order', ?2, ?3, ?4, '', ?5, "
        "'[{\"line_uuid\":\"d1\",\"name\":\"Ugali\",\"quantity\":\"1\",\"modifiers_text\":null,\"note\":null,"
        "\"seat\":null}]', 'till-1')",
        uuid, station_uuid, name, number, sent_at);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // SQL NULL comes back as the word NULL and an empty text as nothing, so "NULL|" is a null
  // followed by an empty text.
  std::string ticket(const std::string& uuid, const std::string& columns) {
    return row("SELECT " + columns + " FROM tab_tickets WHERE uuid = '" + uuid + "'");
  }

  // The reports queued for one ticket.
  std::vector<json> reports(const std::string& uuid) {
    std::vector<json> out;
    for (auto& p : payloads("order_ticket.updated"))
      if (p["ticket_uuid"] == uuid) out.push_back(p);
    return out;
  }

  // The argument is an earlier size of the event list. It must not exceed the present size, or the
  // start iterator would lie past the end.
  std::vector<std::string> kinds_since(std::size_t first) {
    const auto all = event_kinds();
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }

  std::shared_ptr<testing_support::LaterOpsDouble> layer;
};

// An empty settings object is enough to make the pass do nothing, although station and ticket are
// ready. The number, bytes and report time stay NULL and the date stays empty, so the ticket
// remains pending.
TEST_F(Prepare, WithoutTablesTicketsStayPending) {
  tenant_settings(json::object());
  add_station("st-grill", "Grill", "screen");
  add_ticket("t1", "st-grill", "Grill", kDay1);
  const std::size_t before = event_kinds().size();
  kitchen_ops::prepare_pending_tickets(*till, kNow);
  EXPECT_EQ(ticket("t1", "ticket_number, business_date, payload, reported_at"), "NULL||NULL|NULL");
  EXPECT_TRUE(payloads("order_ticket.updated").empty());
  EXPECT_TRUE(kinds_since(before).empty());
}

TEST_F(Prepare, NumbersCountPerStationAndBusinessDayAndCarriedNumbersOnlyRaiseTheCounter) {
  add_station("st-grill", "Grill", "screen");
  add_station("st-bar", "Bar", "screen", std::nullopt, true, 1);
  add_station("st-pass", "Pass", "screen", std::nullopt, true, 2);
  {
    // Puts the counter of st-pass at 10 before the pass, above the 7 that p1 carries. The inner
    // block ends the life of conn before the pass opens its own work.
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO kitchen_ticket_numbers (station_uuid, business_date, last_number) "
                             "VALUES ('st-pass', '2024-05-01', 10)")
                    .has_value());
  }
  struct Case {
    const char* uuid;
    std::optional<std::string> station_uuid;
    std::optional<std::string> station_name;
    std::int64_t sent_at;
    std::optional<std::int64_t> carried;
    const char* expected;  // ticket_number, business_date
  };
  // A counter belongs to one station and one business day. The grill reaches 4 on the first day
  // while g3 starts the next day at 1. For the bar a carried 7 lifts the counter from nothing to
  // 7, so b2 gets 8. For the pass a carried 7 is kept on the ticket but does not lower the 10, so
  // p2 gets 11.
  const Case cases[] = {
      {"g1", "st-grill", "Grill", kDay1, std::nullopt, "1|2024-05-01"},
      {"g2", "st-grill", "Grill", kDay1 + 1, std::nullopt, "2|2024-05-01"},
      {"g3", "st-grill", "Grill", kDay2, std::nullopt, "1|2024-05-02"},
      // Found by name: its uuid is unknown here, the name differs in spaces and case.
      {"g4", "st-gone", " GRILL ", kDay1 + 2, std::nullopt, "3|2024-05-01"},
      {"g5", std::nullopt, "grill", kDay1 + 3, std::nullopt, "4|2024-05-01"},
      {"b1", "st-bar", "Bar", kDay1 + 4, 7, "7|2024-05-01"},
      {"b2", "st-bar", "Bar", kDay1 + 5, std::nullopt, "8|2024-05-01"},
      {"p1", "st-pass", "Pass", kDay1 + 6, 7, "7|2024-05-01"},
      {"p2", "st-pass", "Pass", kDay1 + 7, std::nullopt, "11|2024-05-01"},
  };
  for (const auto& c : cases) add_ticket(c.uuid, c.station_uuid, c.station_name, c.sent_at, c.carried);

  kitchen_ops::prepare_pending_tickets(*till, kNow);
  for (const auto& c : cases) EXPECT_EQ(ticket(c.uuid, "ticket_number, business_date"), c.expected) << c.uuid;
  // The stored counters must agree with the last numbers given out: p1's carried 7 leaves no
  // trace, and g4 and g5 count under st-grill rather than under a station of their own.
  EXPECT_EQ(row("SELECT group_concat(station_uuid || ':' || business_date || ':' || last_number, ' ') FROM "
                "(SELECT * FROM kitchen_ticket_numbers ORDER BY station_uuid, business_date)"),
            "st-bar:2024-05-01:8 st-grill:2024-05-01:4 st-grill:2024-05-02:1 st-pass:2024-05-01:11");
}

// The cases run one after another on the same database, printer and layer. They use different
// stations, so a numbered ticket gets 1 every time.
TEST_F(Prepare, EachOutputOfTheStationFinishesTheTicketItsOwnWay) {
  testing_support::FakeNetworkPrinter printer;
  add_station("st-screen", "Screen", "screen");
  add_station("st-both", "Both", "both", printer.address());
  add_station("st-off", "Switched off", "print", printer.address(), false);
  struct Case {
    const char* what;
    std::optional<std::string> station_uuid;
    const char* station_name;
    const char* expected;  // number, payload?, printed?, next_attempt_at, reported_at, dismissed_at, print_error
    const char* screen;    // output|state of the screen row, "none" without one
    std::size_t prints;
    bool sent_to_screen;
    std::vector<std::string> events;
  };
  const std::string now = std::to_string(kNow);
  // A ticket without bytes gets reported_at in the pass itself; a printed one is reported by the
  // printing step and its reported_at stays NULL. An inactive station still prints when its uuid
  // matches. With no station the ticket is dismissed with an error, gets no number and raises no
  // event. Printed tickets raise tabs_changed twice, once for the preparation and once for the
  // print.
  const Case cases[] = {
      {"screen only", "st-screen", "Screen", "1|0|0|NULL|1714600000000|NULL|NULL", "screen|waiting", 0, true,
       {"tabs_changed"}},
      {"printed and shown", "st-both", "Both", "1|1|1|NULL|NULL|NULL|NULL", "both|waiting", 1, true,
       {"tabs_changed", "tabs_changed"}},
      {"a switched-off station found by its uuid", "st-off", "Switched off", "1|1|1|NULL|NULL|NULL|NULL", "none", 1,
       false, {"tabs_changed", "tabs_changed"}},
      {"no station here", "st-unknown", "Nowhere",
       "NULL|0|0|NULL|1714600000000|1714600000000|no kitchen station on this till", "none", 0, false, {}},
  };
  std::size_t prints = 0;
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "t" + std::to_string(++n);
    add_ticket(uuid, c.station_uuid, c.station_name, kDay1);
    const std::size_t before = event_kinds().size();
    const std::size_t sent_before = layer->delivered().size();

    kitchen_ops::prepare_pending_tickets(*till, kNow);
    EXPECT_EQ(ticket(uuid, "ticket_number, payload IS NOT NULL, printed_at IS NOT NULL, next_attempt_at, "
                           "reported_at, dismissed_at, print_error"),
              c.expected)
        << c.what;
    EXPECT_EQ(row("SELECT output, state FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'"), c.screen)
        << c.what;
    // The printer keeps its connections across cases, so the running total goes 0, 1, 2, 2.
    // Comparing with the total also catches a print in a case that should have none.
    prints += c.prints;
    EXPECT_EQ(printer.connections(prints).size(), prints) << c.what;
    if (c.sent_to_screen) {
      // The send runs on a worker and may finish after the pass has returned, so the test waits
      // for the list to grow before it reads the last entry.
      EXPECT_TRUE(testing_support::eventually([&] { return layer->delivered().size() > sent_before; })) << c.what;
      EXPECT_EQ(layer->delivered().back(), uuid) << c.what;
    }
    EXPECT_EQ(kinds_since(before), c.events) << c.what;

    // One report each: at once without print bytes, when printed otherwise.
    const auto queued = reports(uuid);
    // Fatal on purpose, since the lines below read queued[0].
    ASSERT_EQ(queued.size(), 1u) << c.what;
    EXPECT_EQ(queued[0]["printed_at"].is_string(), c.prints > 0) << c.what;
    EXPECT_EQ(queued[0]["dismissed_at"].is_string(), !c.station_uuid || *c.station_uuid == "st-unknown") << c.what;
    EXPECT_EQ(queued[0]["ticket_number"], c.prints > 0 || c.sent_to_screen ? json(1) : json(nullptr)) << c.what;
  }
  // Deliveries over all four cases: t3 only printed and t4 had no station, so neither may reach
  // the screen.
  EXPECT_EQ(layer->delivered(), (std::vector<std::string>{"t1", "t2"}));
}

// A row already in the screen queue wins over the one the pass would add. The ticket is still
// numbered and reported, while the old 5s in shown_at and updated_at show that the row was not
// rewritten.
TEST_F(Prepare, AScreenStateAlreadyThereIsKept) {
  add_station("st-screen", "Screen", "screen");
  add_ticket("t1", "st-screen", "Screen", kDay1);
  exec("INSERT INTO ticket_screen_states (ticket_uuid, output, state, attempts, next_attempt_at, shown_at, "
       "updated_at) VALUES ('t1', 'screen', 'shown', 1, NULL, 5, 5)");
  kitchen_ops::prepare_pending_tickets(*till, kNow);
  EXPECT_EQ(ticket("t1", "ticket_number, reported_at IS NOT NULL"), "1|1");
  EXPECT_EQ(row("SELECT state, attempts, shown_at, updated_at FROM ticket_screen_states"), "shown|1|5|5");
}

TEST_F(Prepare, TicketsAlreadyTakenUpAreLeftAlone) {
  add_station("st-screen", "Screen", "screen");
  struct Case {
    const char* uuid;
    const char* set;
  };
  // Each clause alone must be enough to keep a ticket out of the pass; in all else the rows equal
  // the pending ones of the other tests.
  const Case cases[] = {
      {"t-printed", "printed_at = 5"},
      {"t-dismissed", "dismissed_at = 5"},
      {"t-reported", "reported_at = 5"},
      {"t-other-till", "print_device_uuid = 'till-2'"},
  };
  for (const auto& c : cases) {
    add_ticket(c.uuid, "st-screen", "Screen", kDay1);
    exec("UPDATE tab_tickets SET " + std::string(c.set) + " WHERE uuid = '" + c.uuid + "'");
  }
  kitchen_ops::prepare_pending_tickets(*till, kNow);
  for (const auto& c : cases) EXPECT_EQ(ticket(c.uuid, "ticket_number, business_date"), "NULL|") << c.uuid;
  EXPECT_TRUE(payloads("order_ticket.updated").empty());
}

// Preparation is saved ticket by ticket, and printing and events wait until the tickets are
// prepared. The failure of t2 therefore leaves t1 numbered with its bytes stored, but not yet
// printed.
TEST_F(Prepare, AFailingTicketStopsThePassAndIsLoggedButWhatCameBeforeStays) {
  testing_support::FakeNetworkPrinter printer;
  add_station("st-print", "Grill", "print", printer.address());
  add_station("st-screen", "Screen", "screen");
  add_ticket("t1", "st-print", "Grill", kDay1);
  add_ticket("t2", "st-screen", "Screen", kDay1 + 1);
  // The screen queue cannot be written: the second ticket fails.
  exec("CREATE TRIGGER refuse_screen BEFORE INSERT ON ticket_screen_states BEGIN "
       "SELECT RAISE(ABORT, 'screen queue refused'); END");
  const std::size_t before = event_kinds().size();
  testing_support::LogCapture log;

  kitchen_ops::prepare_pending_tickets(*till, kNow);
  // The printer is reachable, yet printed_at is NULL: the pass ended before its printing step.
  // next_attempt_at equals kNow, so t1 is already due for a later try.
  EXPECT_EQ(ticket("t1", "ticket_number, payload IS NOT NULL, printed_at, next_attempt_at"),
            "1|1|NULL|1714600000000");
  EXPECT_EQ(ticket("t2", "ticket_number, reported_at"), "NULL|NULL");
  // The number taken for t2 is undone together with the ticket, so the failure leaves no gap in
  // the station's count.
  EXPECT_EQ(row("SELECT count(*) FROM kitchen_ticket_numbers WHERE station_uuid = 'st-screen'"), "0");
  EXPECT_TRUE(kinds_since(before).empty());
  EXPECT_NE(log.text().find("kitchen tickets from Vorlek"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("screen queue refused"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("warning"), std::string::npos) << log.text();
}

// Neither state counts as a failure of the pass, so the log must stay empty. print_ticket differs:
// it logs a warning in both.
TEST_F(Prepare, NoDeviceAndAWaitingMigrationEndThePassSilently) {
  add_station("st-screen", "Screen", "screen");
  add_ticket("t1", "st-screen", "Screen", kDay1);
  struct Case {
    const char* what;
    std::shared_ptr<till::Till> core;
  };
  // The second till gets the very device object of the fixture's till, so the flag set below shows
  // through both.
  auto waiting = std::make_shared<till::Till>(till->config);
  auto device = till->opened().value();
  device->migration_pending = true;
  ASSERT_TRUE(waiting->install_device(device).has_value());
  const Case cases[] = {
      {"no device", testing_support::test_till(dir.path())},
      {"a migration waits", waiting},
  };
  for (const auto& c : cases) {
    testing_support::LogCapture log;
    kitchen_ops::prepare_pending_tickets(*c.core, kNow);
    EXPECT_EQ(log.text(), "") << c.what;
    EXPECT_EQ(ticket("t1", "ticket_number"), "NULL") << c.what;
  }
  // The fixture's till shares this device and is still used in TearDown, so the flag must not stay
  // set.
  device->migration_pending = false;
}

}  // namespace prepare_tickets_test
