/*
 * Checks what sending a bill's dishes to the kitchen leaves behind: stamped lines, one ticket per
 * station, a queued mutation and the answer to the caller. A test stores a bill, adds dishes and
 * options to it, sends at the fixed time kNow and then reads the till's database back. The bill
 * has to exist before its lines, and stations and options before the send that routes by them.
 * Tests with several cases keep them apart by a bill or a station of their own, because the cases
 * share one database. The test of print and screen output skips the send and makes its tickets
 * directly.
 */
#include "kitchen/send_tab.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/local_changes.hpp"
#include "kitchen/create_ticket.hpp"
#include "restaurant/ticket_json.hpp"
#include "tests/kitchen/ticket_till.hpp"
#include "tests/support/fake_network_printer.hpp"

namespace send_tab_test {

using json = nlohmann::json;
using repo::restaurant::TabTicketRecord;
using testing_support::StationRow;
using testing_support::TicketTill;

// add_grill_bar_and_pantry, and the option Side salad (" Grill ", the grill's name with spaces around it).
class SendTab : public ::testing::Test, public TicketTill {
 protected:
  // The two variants belong to the burger, so a sold-out mark can cover the whole item or just one
  // of them. The bill "sale-1" is open and empty until a test adds lines.
  SendTab() {
    add_grill_bar_and_pantry();
    add_option("mod-side", "Side salad", " Grill ");
    exec("INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, price_cents, is_active, updated_seq) "
         "VALUES ('var-large', 'item-burger', 'Large', '{}', 700, 1, 1), "
         "('var-small', 'item-burger', 'Small', '{}', 400, 1, 1)");
    store_bill("sale-1");
  }

  // Sends at kNow, so the stamps can be compared exactly. Leaving out the course asks for the
  // first send: dishes of course 1 and those without a course.
  std::expected<SendTabResult, errors::PosError> send(std::optional<std::int64_t> course = std::nullopt,
                                                      const std::string& sale = "sale-1") {
    return kitchen_ops::send_tab(*till, waiter_session, sale, course, kNow);
  }

  // Picks the lines whose sent_at is set, options included, in the order the repository reads
  // them. A failed read throws at value() and fails the test rather than looking like a bill with
  // nothing sent.
  std::vector<std::string> sent_lines(const std::string& sale = "sale-1") {
    std::vector<std::string> out;
    auto conn = connection();
    const std::vector<TabLine> lines = repo::restaurant::tab_lines(conn, sale).value();
    for (const TabLine& l : lines)
      if (l.sent_at) out.push_back(l.uuid);
    return out;
  }

  // Keeps the order of the ticket's lines, so a comparison also checks the order in which the
  // kitchen reads them.
  static std::vector<std::string> line_names(const TabTicketRecord& ticket) {
    std::vector<std::string> out;
    for (const TicketLine& l : ticket.lines) out.push_back(l.name);
    return out;
  }
};

// Course 1 and no course are the same send: both take "first" and "plain" and make an "order"
// ticket that names no course. Course 2 takes "second" alone and makes a "course" ticket with
// course 2 on it.
TEST_F(SendTab, TheCourseChoosesTheDishesAndTheTicketKind) {
  struct Case {
    std::string sale;
    std::optional<std::int64_t> course;
    std::vector<std::string> sent;  // of "first" (course 1), "plain" (no course) and "second" (course 2)
    const char* kind;
    std::optional<std::int64_t> ticket_course;
  };
  const Case cases[] = {
      {"sale-none", std::nullopt, {"first", "plain"}, "order", std::nullopt},
      {"sale-two", 2, {"second"}, "course", 2},
      {"sale-one", 1, {"first", "plain"}, "order", std::nullopt},
  };
  for (const Case& c : cases) {
    store_bill(c.sale);
    // The line uuids start with the bill's uuid because the three bills' lines lie in one table.
    // The last argument is the course; "plain" leaves it out.
    order(c.sale + "-first", c.sale, 0, "item-burger", "Burger", 1000, 1);
    order(c.sale + "-plain", c.sale, 1, "item-burger", "Burger", 1000);
    order(c.sale + "-second", c.sale, 2, "item-burger", "Burger", 1000, 2);

    auto sent = send(c.course, c.sale);
    ASSERT_TRUE(sent.has_value()) << c.sale << ": " << sent.error().message();
    std::vector<std::string> expected;
    for (const std::string& name : c.sent) expected.push_back(c.sale + "-" + name);
    EXPECT_EQ(sent_lines(c.sale), expected) << c.sale;
    const auto made = tickets(c.sale);
    // The dishes are all burgers of one station, so each send makes a single ticket, with one line
    // per dish sent.
    ASSERT_EQ(made.size(), 1u) << c.sale;
    EXPECT_EQ(made[0].kind, c.kind) << c.sale;
    EXPECT_EQ(made[0].course, c.ticket_course) << c.sale;
    EXPECT_EQ(made[0].lines.size(), c.sent.size()) << c.sale;
  }
}

// A refused send must leave no trace. One burger is already sent and the other waits for course 2,
// so no course, course 1 and course 3 each find nothing; course 2 is left out because it would
// send "later-burger".
TEST_F(SendTab, NothingToSendChangesNothing) {
  order("sent-burger", "sale-1", 0, "item-burger", "Burger");
  exec("UPDATE tab_lines SET sent_at = 1 WHERE uuid = 'sent-burger'");
  order("later-burger", "sale-1", 1, "item-burger", "Burger", 1000, 2);
  // Folds all that a send could touch into one string: the lines' stamps, with "-" for unsent, the
  // bill's version and the row counts of the outbox, the tickets and the ticket number counters. A
  // refusal that opened a number counter would show up here as well.
  const auto state = [&] {
    return row("SELECT group_concat(uuid || ':' || ifnull(sent_at, '-'), ',') FROM tab_lines") + "|" +
           row("SELECT tab_version FROM tabs") + "|" + row("SELECT count(*) FROM outbox") + "|" +
           row("SELECT count(*) FROM tab_tickets") + "|" + row("SELECT count(*) FROM kitchen_ticket_numbers");
  };
  const std::string before = state();
  for (const std::optional<std::int64_t> course : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1),
                                                   std::optional<std::int64_t>(3)}) {
    auto refused = send(course);
    // The 0 in a failure message stands for the case without a course.
    ASSERT_FALSE(refused.has_value()) << course.value_or(0);
    EXPECT_EQ(refused.error().code(), "nothing_to_send");
    EXPECT_EQ(state(), before);
  }
}

// A dish that no active station takes does not hold up the send. It is stamped like the others,
// stays off the tickets and is named in no_station, where the two lines of chips give one "Chips".
TEST_F(SendTab, DishesWithoutAnActiveStationAreSentAndNamedOnce) {
  order("burger", "sale-1", 0, "item-burger", "Burger");
  order("chips-1", "sale-1", 1, "item-chips", "Chips");
  order("salad", "sale-1", 2, "item-salad", "Salad");
  order("chips-2", "sale-1", 3, "item-chips", "Chips");
  add_dish_item("item-soup", "Soup", "Nowhere");
  order("soup", "sale-1", 4, "item-soup", "Soup");

  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->no_station, (std::vector<std::string>{"Chips", "Salad", "Soup"}));
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"burger", "chips-1", "salad", "chips-2", "soup"}));
  const auto made = tickets("sale-1");
  // Five lines are sent but only the burger has a station, so one ticket with one line is made.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].station_uuid, "st-grill");
  EXPECT_EQ(line_names(made[0]), (std::vector<std::string>{"Burger"}));
}

// Having no ticket to make is not the same as having nothing to send: the chips are stamped, the
// bill's version goes from 0 to 1 and the mutation is queued with an empty list of tickets.
TEST_F(SendTab, WithoutAnyStationNoTicketIsMadeButTheSendIsQueued) {
  order("chips", "sale-1", 0, "item-chips", "Chips");
  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_TRUE(sent->tickets.empty());
  EXPECT_TRUE(tickets("sale-1").empty());
  EXPECT_EQ(sent->tab.tab_version, 1);
  const auto queued = payloads("tab.lines_sent");
  ASSERT_EQ(queued.size(), 1u);
  // The list has to be present and empty, not missing or null.
  EXPECT_EQ(queued[0]["tickets"], json::array());
  EXPECT_EQ(queued[0]["line_uuids"], json::array({"chips"}));
  EXPECT_EQ(queued[0]["tab_version_before"], 0);
}

// An option made at the same station as its dish gets no line of its own; it becomes text on the
// dish's line.
TEST_F(SendTab, OptionsOfTheDishsStationAreWrittenOnItsLine) {
  struct Case {
    std::vector<std::int64_t> cheese_quantities;
    std::optional<std::string> modifiers_text;
  };
  // Quantities are in thousandths: 2000 gives "2 x ", 500 gives "0.5 x ", and 1000 gives no
  // prefix. Several options are joined by a line break in their order on the bill, and a dish
  // without options has no text at all rather than an empty one.
  const Case cases[] = {
      {{2000}, "2 x Extra cheese"},
      {{1000}, "Extra cheese"},
      {{500, 1000}, "0.5 x Extra cheese\nExtra cheese"},
      {{}, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sale = "sale-opt-" + std::to_string(++n);
    store_bill(sale);
    const TabLine burger = order(sale + "-burger", sale, 0, "item-burger", "Burger");
    std::int64_t position = 0;
    // The dish holds position 0, so its options count from 1. Two entries of the same option stay
    // two lines and are not added up.
    for (const std::int64_t q : c.cheese_quantities) {
      ++position;
      option_of(burger, sale + "-cheese-" + std::to_string(position), position, "mod-cheese", "Extra cheese", q);
    }
    ASSERT_TRUE(send(std::nullopt, sale).has_value()) << sale;
    const auto made = tickets(sale);
    ASSERT_EQ(made.size(), 1u) << sale;
    ASSERT_EQ(made[0].lines.size(), 1u) << sale;
    EXPECT_EQ(made[0].lines[0].modifiers_text, c.modifiers_text) << sale;
    // The 1 added is the dish itself: for {500, 1000} three lines are stamped although the ticket
    // shows one.
    EXPECT_EQ(sent_lines(sale).size(), c.cheese_quantities.size() + 1) << sale << ": options are sent with the dish";
  }
}

// The shake belongs to the bar and the burger to the grill, so one dish ends up on two tickets.
// The side salad shows the border case: its station is spelled " Grill ", which differs from the
// dish's station as text but still finds the grill.
TEST_F(SendTab, AnOptionOfAnotherStationGetsItsOwnLineRoutedBeforeItsDish) {
  const TabLine burger = order("burger", "sale-1", 0, "item-burger", "Burger");
  option_of(burger, "shake", 1, "mod-shake", "Milkshake");
  // A quantity of 2000 shows as "2" on the option's own line, without the "x" used in the text on
  // a dish's line.
  option_of(burger, "side", 2, "mod-side", "Side salad", 2000);

  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  const auto made = tickets("sale-1");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].station_name, "Bar");
  // An option on its own line says "for Burger", so that the cook at the other station knows which
  // dish it goes with.
  EXPECT_EQ(made[0].lines, (std::vector<TicketLine>{{"shake", "Milkshake", "1", "for Burger", std::nullopt, 2}}));
  EXPECT_EQ(made[1].station_name, "Grill");
  // " Grill " is another station when compared, the grill when looked up.
  EXPECT_EQ(made[1].lines, (std::vector<TicketLine>{{"side", "Side salad", "2", "for Burger", std::nullopt, 2},
                                                    {"burger", "Burger", "1", std::nullopt, std::nullopt, std::nullopt}}));
  // The mutation names the dish alone, although three lines were sent: the options follow from it.
  EXPECT_EQ(payloads("tab.lines_sent").at(0)["line_uuids"], json::array({"burger"}));
}

// Two questions are decided apart. Print data is made when the output includes printing and this
// till, "till-1", or any till may print; a screen entry is made when the output includes the
// screen, whichever device prints. So "both" from "till-2" only queues for the screen, and "print"
// from "till-2" leaves a ticket with neither.
TEST_F(SendTab, ANewTicketPrintsAndQueuesForTheScreenAsItsStationSays) {
  struct Case {
    const char* output;
    std::optional<std::string> print_from;
    bool payload;
    bool screen;
  };
  const Case cases[] = {
      {"print", "till-1", true, false},  {"print", std::nullopt, true, false}, {"screen", "till-1", false, true},
      {"both", "till-1", true, true},    {"both", "till-2", false, true},      {"print", "till-2", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A station for each case keeps the numbering apart: tickets are numbered per station, so each
    // case expects number 1 although they all belong to "sale-1".
    const std::string station = "st-case-" + std::to_string(++n);
    const std::string what = std::string(c.output) + " from " + c.print_from.value_or("any till");
    add_station({.uuid = station, .name = station, .output = c.output, .print_from_device = c.print_from,
                 .paper_width_mm = 58});
    auto device = till->opened().value();
    auto made = device->db.write([&](db::Connection& conn) {
      // The double dereference below does not check that the station was found; it relies on
      // add_station having stored it just before.
      auto stations = repo::restaurant::kitchen_station(conn, station);
      return kitchen_ops::create_ticket(conn, "sale-1", "order", **stations, std::nullopt,
                                        {TicketLine{"l", "Burger", "1", {}, {}, {}}}, kWaiter, kNow, std::nullopt,
                                        std::nullopt);
    });
    ASSERT_TRUE(made.has_value()) << what << ": " << made.error().message();
    // The cases share one bill, so the ticket just made is the last in its list.
    const auto stored = tickets("sale-1").back();
    EXPECT_EQ(stored, *made) << what;
    EXPECT_EQ(stored.ticket_number, 1) << what;
    EXPECT_EQ(stored.sent_at, kNow) << what;
    EXPECT_EQ(stored.business_date, business_date(kNow)) << what;
    EXPECT_EQ(stored.payload.has_value(), c.payload) << what;
    // A ticket to print here gets its next attempt 5000 ms after the send. Without print data
    // there is no attempt to plan and the time stays empty.
    EXPECT_EQ(stored.next_attempt_at, c.payload ? std::optional<std::int64_t>(kNow + 5000) : std::nullopt) << what;
    const auto queued = screen(stored.uuid);
    ASSERT_EQ(queued.has_value(), c.screen) << what;
    if (queued) {
      EXPECT_EQ(queued->state, "waiting") << what;
      EXPECT_EQ(queued->output, c.output) << what;
      // The screen has no such delay: its entry is due at the moment of the send.
      EXPECT_EQ(queued->next_attempt_at, kNow) << what;
    }
  }
}

// A sold-out mark warns but does not block. The three lines are sent in each case, and the answer
// lists those that the mark covers.
TEST_F(SendTab, SoldOutDishesAreSentAndListedByTheirVariant) {
  struct Case {
    const char* mark_variant;  // nullptr: the whole item
    std::vector<std::string> sold_out;
  };
  // A mark without a variant covers the plain burger and both sizes. A mark on "var-large" covers
  // that size alone, not the burger without a variant, and a mark on a variant that no line has
  // covers nothing.
  const Case cases[] = {
      {nullptr, {"Burger", "Burger large", "Burger small"}},
      {"var-large", {"Burger large"}},
      {"var-other", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sale = "sale-sold-" + std::to_string(++n);
    store_bill(sale);
    // The mark of the previous case has to go first: it would still count in this one, and the
    // next insert uses the same uuid.
    exec("DELETE FROM sold_out_items");
    auto conn = connection();
    // An empty optional is bound as NULL, which is how a mark says that it is for the whole item.
    ASSERT_TRUE(conn.execute("INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, until, business_date, "
                             "marked_at, updated_seq) VALUES ('mark', 'item-burger', ?1, 'manual', '2024-01-01', 1, 1)",
                             c.mark_variant ? std::optional<std::string>(c.mark_variant) : std::nullopt)
                    .has_value());
    order(sale + "-plain", sale, 0, "item-burger", "Burger");
    // The sized burgers are filled in by hand because order is given an item but no variant.
    TabLine large = dish(sale + "-large", sale, 1, 700);
    large.item_uuid = "item-burger", large.variant_uuid = "var-large", large.name = "Burger large";
    store_line(large);
    TabLine small = dish(sale + "-small", sale, 2, 400);
    small.item_uuid = "item-burger", small.variant_uuid = "var-small", small.name = "Burger small";
    store_line(small);

    auto sent = send(std::nullopt, sale);
    ASSERT_TRUE(sent.has_value()) << sale << ": " << sent.error().message();
    EXPECT_EQ(sent->sold_out, c.sold_out) << sale;
    EXPECT_EQ(sent_lines(sale).size(), 3u) << sale;
  }
}

// The same quantity is written in two ways. 2500 is "2.5" for the cook and "2.500" in the
// mutation; 10000 is "10" and "10.000", so only zeros after the point are dropped.
TEST_F(SendTab, QuantitiesAreShortOnTicketsAndFullInTheMutation) {
  order("one", "sale-1", 0, "item-burger", "Burger", 1000);
  order("half", "sale-1", 1, "item-burger", "Burger", 2500);
  order("ten", "sale-1", 2, "item-burger", "Burger", 10000);
  ASSERT_TRUE(send().has_value());
  const auto made = tickets("sale-1");
  ASSERT_EQ(made.size(), 1u);
  std::vector<std::string> on_ticket;
  for (const TicketLine& l : made[0].lines) on_ticket.push_back(l.quantity);
  EXPECT_EQ(on_ticket, (std::vector<std::string>{"1", "2.5", "10"}));
  EXPECT_EQ(payloads("tab.lines_sent").at(0)["line_quantities"],
            (json{{{"line_uuid", "one"}, {"quantity", "1.000"}},
                  {{"line_uuid", "half"}, {"quantity", "2.500"}},
                  {{"line_uuid", "ten"}, {"quantity", "10.000"}}}));
}

// Follows one send through all it writes, with a line of each sort: a dish, an option of its
// station, an option of another station, a deposit and a dish without a station.
TEST_F(SendTab, OneMomentStampsTheLinesTicketsAndMutation) {
  const TabLine burger = order("burger", "sale-1", 0, "item-burger", "Burger");
  option_of(burger, "cheese", 1, "mod-cheese", "Extra cheese");
  option_of(burger, "shake", 2, "mod-shake", "Milkshake");
  TabLine deposit = dish("deposit", "sale-1", 3, 10);
  // The link to the burger is what makes this line a deposit. It is not food for the kitchen, so
  // it stays unstamped while the lines around it are sent.
  deposit.deposit_for_line_uuid = "burger";
  store_line(deposit);
  order("chips", "sale-1", 4, "item-chips", "Chips");

  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(row("SELECT group_concat(uuid || ':' || ifnull(sent_at, '-'), ',') FROM tab_lines ORDER BY position"),
            "burger:" + std::to_string(kNow) + ",cheese:" + std::to_string(kNow) + ",shake:" + std::to_string(kNow) +
                ",deposit:-,chips:" + std::to_string(kNow));

  const auto made = tickets("sale-1");
  ASSERT_EQ(made.size(), 2u);
  // The queued mutation and its tickets are tied by this uuid: each ticket made by the send
  // carries the entity uuid of the outbox row.
  const std::string entity = row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.lines_sent'");
  json expected_tickets = json::array();
  for (const TabTicketRecord& t : made) {
    EXPECT_EQ(t.sent_at, kNow);
    EXPECT_EQ(t.business_date, business_date(kNow));
    EXPECT_EQ(t.sent_by_staff_uuid, kWaiter);
    // Bar and grill count separately, so both tickets of this send have number 1.
    EXPECT_EQ(t.ticket_number, 1);
    EXPECT_EQ(t.sent_entity_uuid, entity);
    // The mutation holds the tickets as they were before they got its entity uuid, so the copy
    // drops it before it is turned into json.
    TabTicketRecord as_made = t;
    as_made.sent_entity_uuid.reset();
    expected_tickets.push_back(kitchen_ops::ticket_json(as_made));
  }
  const json queued = payloads("tab.lines_sent").at(0);
  // The cheese, the shake and the deposit are missing from line_uuids and line_quantities, which
  // list dishes only. The chips are there although they are on no ticket.
  EXPECT_EQ(queued, (json{{"line_uuids", {"burger", "chips"}},
                          {"line_quantities",
                           {{{"line_uuid", "burger"}, {"quantity", "1.000"}}, {{"line_uuid", "chips"}, {"quantity", "1.000"}}}},
                          {"sent_at", selling::rfc3339_from_ms(kNow)},
                          {"tickets", expected_tickets},
                          {"sale_uuid", "sale-1"},
                          {"tab_version_before", 0}}));
  EXPECT_EQ(sent->tab.tab_version, 1);
  EXPECT_EQ(sent->no_station, (std::vector<std::string>{"Chips"}));
  EXPECT_EQ(event_kinds().back(), "tabs_changed");

  // A second send on the same day takes the grill's counter from 1 to 2, and only the new burger
  // is left to send.
  order("burger-2", "sale-1", 5, "item-burger", "Burger");
  ASSERT_TRUE(send().has_value());
  EXPECT_EQ(tickets("sale-1").back().ticket_number, 2) << "the grill's next number of the day";
}

// The answer is read after the first print attempt, so the caller sees the grill's ticket as
// printed and not as it was when stored.
TEST_F(SendTab, TheAnswerShowsEachTicketAsItsImmediatePrintLeftIt) {
  testing_support::FakeNetworkPrinter printer;
  // With no device named, any till may print for the grill, and the address leads to the fake
  // printer. That lets this till print during the send; the bar is left as it was set up, for
  // another device to print.
  exec("UPDATE kitchen_stations SET print_from_device_uuid = NULL, printer_address = '" + printer.address() +
       "' WHERE uuid = 'st-grill'");
  const TabLine burger = order("burger", "sale-1", 0, "item-burger", "Burger");
  option_of(burger, "shake", 1, "mod-shake", "Milkshake");

  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_EQ(sent->tickets.size(), 2u);
  const TabTicket& bar = sent->tickets[0];
  const TabTicket& grill = sent->tickets[1];
  EXPECT_TRUE(bar.prints_elsewhere);
  EXPECT_FALSE(bar.printed_at.has_value());
  EXPECT_EQ(grill.print_attempts, 1);
  EXPECT_TRUE(grill.printed_at.has_value());
  EXPECT_FALSE(grill.printing);
  EXPECT_EQ(printer.connections(1).size(), 1u);
  // The bill inside the answer must carry the same tickets, print result included, not an earlier
  // reading of them.
  EXPECT_EQ(sent->tab.tickets, sent->tickets);
}

// Three refusals: a bill that was never stored, a bill already paid, and an open bill on a till
// whose settings do not turn tables on.
TEST_F(SendTab, ABillThatIsNotOpenHereOrATillWithoutTablesSendsNothing) {
  order("burger", "sale-1", 0, "item-burger", "Burger");
  store_bill("sale-paid");
  order("paid-burger", "sale-paid", 0, "item-burger", "Burger");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-paid'");
  struct Case {
    const char* sale;
    bool tables;
    const char* error;
  };
  // The case without tables has to come last, because the emptied settings are not put back.
  const Case cases[] = {
      {"sale-gone", true, "tab_not_open"},
      {"sale-paid", true, "tab_not_open"},
      {"sale-1", false, "restaurant_off"},
  };
  for (const Case& c : cases) {
    if (!c.tables) tenant_settings(json::object());
    auto refused = send(std::nullopt, c.sale);
    ASSERT_FALSE(refused.has_value()) << c.sale;
    EXPECT_EQ(refused.error().code(), c.error) << c.sale;
  }
  // Counts over the lines of all bills, so neither the open burger nor the paid one may have been
  // stamped by a refused send.
  EXPECT_EQ(row("SELECT count(*) FROM tab_lines WHERE sent_at IS NOT NULL"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'tab.lines_sent'"), "0");
}

}  // namespace send_tab_test
