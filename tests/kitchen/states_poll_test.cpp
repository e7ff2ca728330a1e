/*
 * Checks how a till takes in ticket states from the store hub. A test queues the hub's answer,
 * polls once at a chosen time and then looks at the stored cursor, the copied states, the notices
 * for waiters and the events raised. The cursor links one poll to the next, as it decides what the
 * till asks for, so the order of queued answers and polls matters. Bills and lines stored on the
 * till beforehand decide where a ready dish is announced and whether it is announced at all.
 */
#include "kitchen/states_poll.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kitchen/ready_notices.hpp"
#include "tests/kitchen/hub_linked_till.hpp"

namespace states_poll_test {

namespace {

using json = nlohmann::json;
using testing_support::FakeResponse;
using testing_support::hub_ticket_json;
using testing_support::NOW;

// Ready 10 ms before NOW unless told otherwise; passing nullopt gives a line that is still being
// made.
HubTicketLine ready_line(std::string line_uuid, std::string name, std::string quantity = "1",
                   std::optional<std::int64_t> ready_at = NOW - 10) {
  HubTicketLine l;
  l.line_uuid = std::move(line_uuid);
  l.name = std::move(name);
  l.quantity = std::move(quantity);
  l.ready_at = ready_at;
  return l;
}

// A ticket this till sent for bill "sale-1" of the waiter, as the hub reports it.
HubTicket reported(std::string uuid, std::int64_t seq, std::vector<HubTicketLine> lines, std::string sale_uuid = "sale-1") {
  // The place is deliberately unlike the till's own "Table T1", so an expected value shows whether
  // the hub's place or the bill's table was used.
  HubTicket t;
  t.uuid = std::move(uuid);
  t.seq = seq;
  t.from_device_uuid = "till-1";
  t.sale_uuid = std::move(sale_uuid);
  t.station_uuid = "st-grill";
  t.station_name = "Grill";
  t.kind = "order";
  t.place = "Hub place";
  t.waiter_name = "Achieng Otieno";
  t.waiter_staff_uuid = "waiter-1";
  t.sent_at = NOW - 60'000;
  t.received_at = NOW - 59'000;
  t.lines = std::move(lines);
  t.updated_at = NOW - 10;
  return t;
}

// The parts of a dishes_ready event that the tests compare, with an equality so that whole lists
// can be checked at once.
struct Dishes {
  std::string sale_uuid;
  std::string place;
  std::string waiter;
  std::vector<std::string> dishes;
  bool operator==(const Dishes&) const = default;
};

// Lets a failed comparison print readable values. It has to live in the namespace of Dishes, where
// the test library finds it by the argument's type.
std::ostream& operator<<(std::ostream& out, const Dishes& d) {
  out << d.sale_uuid << " " << d.place << " " << d.waiter << ":";
  for (const auto& dish : d.dishes) out << " " << dish;
  return out;
}

class StatesPoll : public testing_support::HubLinkedTill {
 protected:
  StatesPoll() {
    bill_at_table("sale-1");
  }

  // The table is what gives the bill a place of its own, shown as "Table T1". A status other than
  // "open" makes a bill whose dishes are no longer announced.
  void bill_at_table(const std::string& sale_uuid, const std::string& status = "open") {
    store_bill(sale_uuid, "dine_in");
    exec("UPDATE tabs SET dining_table_uuid = 'table-1', status = '" + status + "' WHERE sale_uuid = '" + sale_uuid +
         "'");
  }

  // Queues one answer for one poll, so a test that polls twice queues two. The seq is given apart
  // from the tickets because it alone moves the cursor.
  void answer(std::int64_t seq, const std::vector<HubTicket>& tickets) {
    json list = json::array();
    for (const HubTicket& t : tickets) list.push_back(hub_ticket_json(t));
    hub.queue("GET", "/hub/v1/tickets/states", FakeResponse::json(200, json{{"seq", seq}, {"tickets", list}, {"now", 1}}.dump()));
  }

  // Returns the number of tickets taken in. A failed poll gives 999, a count that no test expects,
  // so the caller's own check fails as well.
  std::size_t poll(std::int64_t now_ms = NOW) {
    const auto polled = kitchen_screen::poll_ticket_states(*till, *device, now_ms);
    EXPECT_TRUE(polled.has_value()) << polled.error().message();
    return polled.value_or(999);
  }

  // Reads the events raised since the test began, not just those of the last poll, so the counts
  // only grow.
  std::vector<Dishes> dishes_ready() {
    std::vector<Dishes> out;
    for (const events::TillEvent& e : events()) {
      if (const auto* d = e.get<events::kinds::DishesReady>())
        out.push_back(Dishes{d->sale_uuid, d->place, d->waiter_staff_uuid, d->dishes});
    }
    return out;
  }

  std::vector<std::string> notices() {
    std::vector<std::string> out;
    auto conn = connection();
    // Sorted by line, so expected lists follow the line uuids and not the order in which notices
    // were made.
    auto stmt = conn.prepare("SELECT line_uuid || '|' || waiter_staff_uuid || '|' || dish FROM ready_notices "
                             "ORDER BY line_uuid");
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
    return out;
  }
};

// Without a stored cursor the till asks from 0. The answer with seq 4 makes the next two polls ask
// from 4, and the last one leaves 9 stored for the poll after it.
TEST_F(StatesPoll, AsksFromTheCursorAndMovesItToTheAnswersSeq) {
  answer(4, {});
  EXPECT_EQ(poll(NOW), 0u);
  answer(4, {});
  EXPECT_EQ(poll(NOW + 5), 0u);
  answer(9, {reported("t-1", 9, {ready_line("line-1", "Chips", "1", std::nullopt)})});
  EXPECT_EQ(poll(NOW + 7), 1u);

  std::vector<std::string> targets;
  for (const auto& request : accepted("/hub/v1/tickets/states")) targets.push_back(request.target);
  const std::vector<std::string> expected{"/hub/v1/tickets/states?since=0&wait=1", "/hub/v1/tickets/states?since=4&wait=1",
                                          "/hub/v1/tickets/states?since=4&wait=1"};
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(setting("kitchen.states_cursor"), "9");
  EXPECT_EQ(setting("kitchen.last_states_poll"), std::to_string(NOW + 7));
  // The two empty answers raise nothing. The third brings a ticket whose line is not ready, so the
  // bills changed but no dish is announced.
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"tabs_changed"});
}

// An answer with seq 3 under a cursor of 9 means that the hub counts afresh. Its ticket is
// dropped, nothing is copied or announced, and the time of the last poll keeps its old value.
TEST_F(StatesPoll, AHubWhoseSeqWentBackOnlyResetsTheCursor) {
  set_setting("kitchen.states_cursor", "9");
  set_setting("kitchen.last_states_poll", "5");
  answer(3, {reported("t-1", 3, {ready_line("line-1", "Chips")})});
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(setting("kitchen.states_cursor"), "0");
  EXPECT_EQ(setting("kitchen.last_states_poll"), "5");
  EXPECT_EQ(row("SELECT COUNT(*) FROM kitchen_ticket_states"), "0");
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(events().empty());

  // The second poll shows the way out: it asks from 0 and so can get the dropped ticket again.
  answer(3, {});
  poll();
  EXPECT_EQ(accepted("/hub/v1/tickets/states").back().target, "/hub/v1/tickets/states?since=0&wait=1");
}

// "1.000" leaves the name alone, "2.000" gives "2 Chips" and "1.500" gives "1.5 Chips". A minus
// sign is left out, and a quantity that is not a number is shown as it came.
TEST_F(StatesPoll, ADishShowsItsQuantityUnlessItIsOne) {
  answer(5, {reported("t-1", 5,
                      {ready_line("line-1", "Chips", "1.000"), ready_line("line-2", "Chips", "2.000"),
                       ready_line("line-3", "Chips", "1.500"), ready_line("line-4", "Chips", "-2.000"), ready_line("line-5", "Chips", "abc")})});
  poll();
  const std::vector<Dishes> expected{
      {"sale-1", "Hub place", "waiter-1", {"Chips", "2 Chips", "1.5 Chips", "2 Chips", "abc Chips"}}};
  EXPECT_EQ(dishes_ready(), expected);
}

// A line on a bill of this till goes with that bill, wherever the hub's ticket says it is.
TEST_F(StatesPoll, OneEventPerBillInTheOrderOfTheirSaleUuids) {
  // Only "line-0" and "line-3" are stored on this till, both on "sale-0". Ticket "t-3" claims
  // "sale-1", yet its ugali joins the tea on "sale-0" with that bill's table, while the soda,
  // unknown here, keeps the hub's bill and place.
  bill_at_table("sale-0");
  store_line(dish("line-0", "sale-0", 1, 100));
  store_line(dish("line-3", "sale-0", 2, 100));
  // The answer starts with a ticket of "sale-1", so the expected order, "sale-0" first, cannot
  // come from the order of arrival. The fish is not ready and is in neither event.
  answer(6, {reported("t-2", 5, {ready_line("line-2", "Soda")}), reported("t-0", 6, {ready_line("line-0", "Tea")}, "sale-0"),
             reported("t-3", 4, {ready_line("line-3", "Ugali"), ready_line("line-4", "Fish", "1", std::nullopt)})});
  EXPECT_EQ(poll(), 3u);
  const std::vector<Dishes> expected{{"sale-0", "Table T1", "waiter-1", {"Tea", "Ugali"}},
                                     {"sale-1", "Hub place", "waiter-1", {"Soda"}}};
  EXPECT_EQ(dishes_ready(), expected);
  EXPECT_EQ(event_kinds().back(), "tabs_changed");
}

// A notice per line and ready mark: a second report of the mark makes none, taking the mark back deletes it.
TEST_F(StatesPoll, ANoticeIsMadeOncePerReadyMark) {
  // The steps run on one line in turn, each building on the notices of the one before. A new mark
  // after a withdrawn one counts as news and raises a second event; voiding the line removes the
  // notice although its ready mark is still set.
  const struct {
    std::optional<std::int64_t> ready_at;
    bool voided;
    std::size_t notices;
    std::size_t events;  // dishes_ready so far
  } steps[] = {
      {NOW - 10, false, 1, 1},
      {NOW - 10, false, 1, 1},
      {std::nullopt, false, 0, 1},
      {NOW - 5, false, 1, 2},
      {NOW - 5, true, 0, 2},
  };
  std::int64_t seq = 0;
  for (const auto& step : steps) {
    // Rises with each step, since a seq below the cursor would only reset it and the step would
    // not be taken in.
    ++seq;
    HubTicketLine chips = ready_line("line-1", "Chips", "1", step.ready_at);
    if (step.voided) chips.voided_at = NOW - 1;
    answer(seq, {reported("t-1", seq, {chips})});
    poll();
    EXPECT_EQ(notices().size(), step.notices) << "seq " << seq;
    EXPECT_EQ(dishes_ready().size(), step.events) << "seq " << seq;
  }
}

// Each ticket or line breaks one condition: a voided line, a line without a uuid, a void ticket, a
// closed sale, a bill paid on this till, and a ticket without a waiter. Two dishes pass, the fish
// and the tea of "waiter-2".
TEST_F(StatesPoll, OnlyReadyLinesOfOpenBillsWithAWaiterMakeNotices) {
  bill_at_table("sale-paid", "paid");
  HubTicketLine voided = ready_line("line-voided", "Soda");
  voided.voided_at = NOW - 2;
  HubTicket void_ticket = reported("t-void", 2, {ready_line("line-v", "Chips")});
  void_ticket.kind = "void";
  HubTicket closed = reported("t-closed", 3, {ready_line("line-c", "Chips")});
  closed.sale_closed_at = NOW - 3;
  // This bill is not stored here, so the till has only the hub's word that it is open, and that is
  // enough for a notice.
  HubTicket elsewhere = reported("t-elsewhere", 4, {ready_line("line-e", "Tea")}, "sale-elsewhere");
  elsewhere.waiter_staff_uuid = "waiter-2";
  HubTicket nobody = reported("t-nobody", 5, {ready_line("line-n", "Tea")}, "sale-nobody");
  nobody.waiter_staff_uuid = std::nullopt;
  HubTicketLine no_uuid = ready_line("", "Pilau");
  no_uuid.line_uuid = std::nullopt;
  answer(7, {reported("t-1", 1, {voided, no_uuid, ready_line("line-fish", "Fish")}), void_ticket, closed,
             reported("t-paid", 6, {ready_line("line-p", "Chips")}, "sale-paid"), elsewhere, nobody});
  poll();
  EXPECT_EQ(notices(), (std::vector<std::string>{"line-e|waiter-2|Tea", "line-fish|waiter-1|Fish"}));
  // The rules hold back notices, not copies: the states of all six tickets are stored.
  EXPECT_EQ(row("SELECT COUNT(*) FROM kitchen_ticket_states"), "6");
  EXPECT_EQ(dishes_ready(), (std::vector<Dishes>{{"sale-1", "Hub place", "waiter-1", {"Fish"}},
                                                 {"sale-elsewhere", "Hub place", "waiter-2", {"Tea"}}}));
}

// Three tickets lie in the till's own table. "t-own" takes the hub's time 111, "t-printed" keeps
// its earlier 50 instead of 222, and "t-other" stays unprinted because the hub names "till-2" as
// its sender.
TEST_F(StatesPoll, APrintReportedByTheHubStampsOnlyThisTillsTicketNotPrintedYet) {
  for (const char* uuid : {"t-own", "t-printed", "t-other"}) store_ticket(ticket(uuid, std::nullopt));
  exec("UPDATE tab_tickets SET printed_at = 50 WHERE uuid = 't-printed'");
  HubTicket own = reported("t-own", 1, {ready_line("line-1", "Chips")});
  own.printed_at = 111;
  HubTicket printed = reported("t-printed", 2, {ready_line("line-2", "Chips")});
  printed.printed_at = 222;
  HubTicket other = reported("t-other", 3, {ready_line("line-3", "Chips")});
  other.from_device_uuid = "till-2";
  other.printed_at = 333;
  answer(3, {own, printed, other});
  poll();
  EXPECT_EQ(row("SELECT group_concat(uuid || '=' || IFNULL(printed_at, 'none'), ' ') FROM "
                "(SELECT uuid, printed_at FROM tab_tickets ORDER BY uuid)"),
            "t-other=none t-own=111 t-printed=50");
}

// Tests both sides of the limit at NOW: an age of exactly kKeptStatesMs stays, one millisecond
// more goes.
TEST_F(StatesPoll, CopiesAndNoticesOlderThanADayGo) {
  HubTicket old = reported("t-old", 1, {ready_line("line-old", "Chips")});
  old.received_at = NOW - kitchen_screen::kKeptStatesMs - 1;
  HubTicket day = reported("t-day", 2, {ready_line("line-day", "Tea")});
  day.received_at = NOW - kitchen_screen::kKeptStatesMs;
  answer(2, {old, day});
  // Polling 5 ms early matters: "t-old" is then 4 ms within the limit, so it is copied and gets a
  // notice that the next poll can remove.
  poll(NOW - 5);
  // Notices age by their own created_at, not by the ticket's time, so this one is moved back by
  // hand.
  exec("UPDATE ready_notices SET created_at = " + std::to_string(NOW - kitchen_screen::kKeptStatesMs - 1) +
       " WHERE line_uuid = 'line-old'");
  // The clearing has to happen even when the hub has nothing new to report.
  answer(2, {});
  poll(NOW);
  EXPECT_EQ(row("SELECT group_concat(ticket_uuid) FROM kitchen_ticket_states"), "t-day");
  EXPECT_EQ(notices(), std::vector<std::string>{"line-day|waiter-1|Tea"});
}

// The bodies are an empty one, one without seq, one without tickets, one with seq as text and one
// whose ticket lacks its other fields. A single bad ticket spoils the whole answer, so the cursor
// does not move past tickets that were not read.
TEST_F(StatesPoll, AnAnswerThatDoesNotReadWritesNothing) {
  const std::string answers[] = {"", R"({"tickets":[]})", R"({"seq":1})", R"({"seq":"1","tickets":[]})",
                                 R"({"seq":1,"tickets":[{"uuid":"t-1"}]})"};
  for (const std::string& body : answers) {
    hub.queue("GET", "/hub/v1/tickets/states", FakeResponse::json(200, body));
    const auto polled = kitchen_screen::poll_ticket_states(*till, *device, NOW);
    ASSERT_FALSE(polled.has_value()) << body;
    EXPECT_EQ(polled.error().code(), "hub_answer_unreadable") << body;
  }
  EXPECT_EQ(setting("kitchen.states_cursor"), std::nullopt);
  EXPECT_EQ(setting("kitchen.last_states_poll"), std::nullopt);

  // Without its row in branch_devices the till knows no hub, and the poll ends with an error of
  // its own rather than the one for an unreadable answer.
  exec("DELETE FROM branch_devices");
  const auto unset = kitchen_screen::poll_ticket_states(*till, *device, NOW);
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().code(), "hub_not_set");
  EXPECT_TRUE(events().empty());
}

}  // namespace

}  // namespace states_poll_test
