/*
 * Exercises the hub's ticket store: accepting posts, applying voids, deleting old tickets, serving
 * screens and other tills, and deciding which device may act. Writes take the next number from a
 * shared counter, and readers pass the last number they saw to get only later changes. The tests
 * therefore depend on the exact order of posts, bumps and fetches, since each of them can use up a
 * number. Time is passed in, which lets the limits of a day and of two hours be tested to the
 * millisecond.
 */
#include "kitchen/hub_ticket_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/local_changes.hpp"
#include "kitchen/hub_ticket_actions.hpp"
#include "tests/kitchen/hub_till.hpp"

namespace hub_ticket_store_test {

namespace {

using testing_support::HubTill;
using testing_support::NOW;

std::vector<std::optional<std::int64_t>> voided_of(const HubTicket& t) {
  std::vector<std::optional<std::int64_t>> out;
  for (const HubTicketLine& l : t.lines) out.push_back(l.voided_at);
  return out;
}

class HubStore : public HubTill {
 protected:
  std::int64_t ticket_count() { return std::stoll(row("SELECT COUNT(*) FROM hub_tickets")); }

  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // ticket unbumped.
  void bump(const std::string& uuid, std::int64_t at) {
    ASSERT_TRUE(kitchen_screen::hub_bump_action(*till, kScreen, uuid, StaffRequest{}, at).has_value());
  }

  TicketChanges fetch(const std::string& device, std::vector<std::string> stations, std::int64_t since,
                      std::int64_t now_ms = NOW) {
    auto got = kitchen_screen::hub_screen_fetch(*till, device, stations, since, now_ms);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(TicketChanges{});
  }
};

TEST_F(HubStore, SamePostTwiceAnswersTheFirstTicketUnchangedAndPrunesNothing) {
  const HubTicket first = store(post("t-1"));
  EXPECT_EQ(first.seq, 1);
  bump("t-1", NOW);

  HubTicketPost again = post("t-1", {posted_line("line-9", "Chips")});
  again.place = "T2";
  // The ticket was bumped one day and 1 ms earlier, so a new post at this time would delete it.
  // Because the uuid is already stored, the post is answered from the store before any clean-up,
  // and the changed place, line and sender are ignored.
  auto repeated = kitchen_screen::hub_store_ticket(*till, "till-b", again, NOW + 86'400'001);

  ASSERT_TRUE(repeated.has_value()) << repeated.error().message();
  EXPECT_FALSE(repeated->created);
  EXPECT_EQ(repeated->ticket, hub("t-1"));
  EXPECT_EQ(repeated->ticket.place, "T1");
  EXPECT_EQ(repeated->ticket.from_device_uuid, "till-a");
  EXPECT_EQ(ticket_count(), 1) << "a repeated post prunes nothing";
}

TEST_F(HubStore, PostsTheHubCannotShowAreRefusedBeforeTheStoreIsTouched) {
  struct Case {
    const char* what;
    void (*change)(HubTicketPost&);
    const char* failure;
  };
  // Uuids made of blanks count as missing. The kind must match exactly, with no trimming or change
  // of case, and a single blank dish name refuses the whole post even when the other lines are
  // good.
  const Case cases[] = {
      {"blank uuid", [](HubTicketPost& p) { p.uuid = " \t"; }, "uuid and sale_uuid are required"},
      {"blank sale", [](HubTicketPost& p) { p.sale_uuid = ""; }, "uuid and sale_uuid are required"},
      {"blank station", [](HubTicketPost& p) { p.station_uuid = "  "; }, "station_uuid is required"},
      {"capital kind", [](HubTicketPost& p) { p.kind = "Order"; }, "kind must be order, course, void or reprint"},
      {"spaced kind", [](HubTicketPost& p) { p.kind = " order"; }, "kind must be order, course, void or reprint"},
      {"no lines", [](HubTicketPost& p) { p.lines.clear(); }, "a ticket needs between 1 and 200 lines"},
      {"201 lines", [](HubTicketPost& p) { p.lines.resize(201, p.lines.front()); },
       "a ticket needs between 1 and 200 lines"},
      {"blank dish", [](HubTicketPost& p) { p.lines.push_back(posted_line("line-2", " ")); },
       "every line needs a name"},
  };
  for (const Case& c : cases) {
    HubTicketPost p = post("t-1");
    c.change(p);
    EXPECT_EQ(failure(kitchen_screen::hub_store_ticket(*till, kSender, p, NOW)),
              std::string("kitchen_ticket_invalid: ") + c.failure)
        << c.what;
  }
  EXPECT_EQ(ticket_count(), 0);
  // The counter setting does not exist yet, so none of the refused posts took a number.
  EXPECT_EQ(setting("hub.tickets.seq"), std::nullopt);

  HubTicketPost most = post("t-200");
  // The upper limit is inclusive. All 200 lines are copies with the same line uuid, so repeated
  // uuids within a post are accepted too.
  most.lines.resize(200, most.lines.front());
  EXPECT_EQ(store(most).lines.size(), 200u);
}

TEST_F(HubStore, PostedTextsAreTrimmedClippedAndBlankOnesGetTheirDefaults) {
  HubTicketPost p = post("t-1");
  p.station_name = "  ";
  p.place = "";
  p.waiter_name = " \n";
  p.void_reason = std::string(130, 'r');
  p.alerts = {"  Nut allergy  ", "   ", std::string(121, 'a')};
  p.print_device_uuid = "till-b";
  // Trimming has to come before cutting: the two leading blanks go first and 120 letters remain.
  // Cutting first would leave only 118.
  TicketLine long_name = posted_line("line-1", "  " + std::string(121, 'n'));
  long_name.quantity = "-1.000";
  long_name.note = "   ";
  long_name.modifiers_text = std::string(501, 'm');
  long_name.seat = 2;
  // 121 two-byte characters: cut by characters, not bytes.
  std::string wide;
  // Each character takes two bytes in UTF-8, so the name is 242 bytes long and the 120 characters
  // kept are 240 bytes.
  for (int i = 0; i < 121; ++i) wide += "é";
  p.lines = {long_name, posted_line("line-2", wide)};

  const HubTicket t = store(p, NOW);

  EXPECT_EQ(t, hub("t-1"));
  EXPECT_EQ(t.station_name, "Kitchen");
  EXPECT_EQ(t.place, "Bill");
  EXPECT_EQ(t.waiter_name, "Staff");
  EXPECT_EQ(t.void_reason, std::string(120, 'r'));
  // A blank alert is dropped, not replaced by a default, while the others are trimmed and cut to
  // 120 characters.
  EXPECT_EQ(t.alerts, (std::vector<std::string>{"Nut allergy", std::string(120, 'a')}));
  EXPECT_FALSE(t.on_screen) << "another till prints it";
  EXPECT_EQ(t.print_device_uuid, "till-b");
  EXPECT_EQ(t.lines[0].name, std::string(120, 'n'));
  EXPECT_EQ(t.lines[0].quantity, "-1.000") << "quantities are the sender's";
  EXPECT_EQ(t.lines[0].note, std::nullopt);
  EXPECT_EQ(t.lines[0].modifiers_text, std::string(500, 'm'));
  EXPECT_EQ(t.lines[0].seat, 2);
  EXPECT_EQ(t.lines[1].name, wide.substr(0, 240));
  EXPECT_EQ(t.from_device_uuid, "till-a");
  EXPECT_EQ(t.updated_by_device_uuid, "till-a");
  EXPECT_EQ(t.received_at, NOW);
  EXPECT_EQ(t.updated_at, NOW);
  EXPECT_EQ(t.sent_at, NOW - 1000);
  EXPECT_EQ(t.delivered_at, std::nullopt);
}

TEST_F(HubStore, VoidTakesItsLinesOffTheStoredOrderAndReportsTheNewReadiness) {
  store(post("t-1", {posted_line("line-1"), posted_line("line-2", "Chips"), posted_line("line-3", "Salad")}), NOW);
  // After these two calls line-1 is ready at NOW + 10 and line-2 at NOW + 20. Only line-3 keeps
  // the order from being ready.
  ReadyRequest ready{.line_uuids = std::vector<std::string>{"line-1"}, .ready = true};
  ASSERT_TRUE(kitchen_screen::hub_ready_action(*till, kScreen, "t-1", ready, NOW + 10).has_value());
  ready.line_uuids = std::vector<std::string>{"line-2"};
  ASSERT_TRUE(kitchen_screen::hub_ready_action(*till, kScreen, "t-1", ready, NOW + 20).has_value());
  const std::int64_t seq_before = hub("t-1").seq;
  const std::size_t reports_before = reports().size();

  const HubTicket voiding = store(void_post("v-1", {posted_line("line-3", "Salad")}), NOW + 30);

  const HubTicket order = hub("t-1");
  // The void's arrival time is put on the matching line of the order, while the void ticket's own
  // line stays unmarked.
  EXPECT_EQ(voided_of(order), (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt, NOW + 30}));
  EXPECT_GT(order.seq, seq_before);
  // The order is numbered before the void that changed it, so both count as changes to anyone
  // reading from seq_before.
  EXPECT_LT(order.seq, voiding.seq);
  // With line-3 gone the order is complete, and its time is the latest one among the remaining
  // lines, not the moment of the void.
  EXPECT_EQ(order.ready_at, NOW + 20) << "the lines left were all ready";
  EXPECT_EQ(order.updated_by_device_uuid, "till-a");
  EXPECT_EQ(voided_of(voiding), std::vector<std::optional<std::int64_t>>{std::nullopt});
  ASSERT_EQ(reports().size(), reports_before + 1);
  EXPECT_EQ(reports().back()["ready_at"], selling::rfc3339_from_ms(NOW + 20));
  EXPECT_EQ(mutation_heads("order_ticket.updated").back(), "t-1|t-1|waiter-1") << "the waiter acts";

  store(void_post("v-2", {posted_line("line-1"), posted_line("line-2", "Chips")}), NOW + 40);
  // line-3 keeps the time of the first void; the second one stamps only the lines it names.
  EXPECT_EQ(voided_of(hub("t-1")), (std::vector<std::optional<std::int64_t>>{NOW + 40, NOW + 40, NOW + 30}));
  // line-1 and line-2 were ready, but voided lines do not count, so the ready time is withdrawn.
  EXPECT_EQ(hub("t-1").ready_at, std::nullopt) << "every line voided";
}

TEST_F(HubStore, OrderArrivingAfterItsVoidKeepsTheVoidedLinesOff) {
  store(void_post("v-1", {posted_line("line-1")}), NOW);
  store(void_post("v-2", {posted_line("line-1")}), NOW + 5);

  // Voids that are already stored are applied when the order arrives, so the order of arrival does
  // not bring a cancelled dish back. Both voids name line-1, and the earlier arrival, NOW, is used
  // instead of NOW + 5.
  const HubTicket order = store(post("t-1", {posted_line("line-1"), posted_line("line-2", "Chips")}), NOW + 10);

  EXPECT_EQ(voided_of(order), (std::vector<std::optional<std::int64_t>>{NOW, std::nullopt}))
      << "the first VOID's arrival";
  EXPECT_EQ(voided_of(hub("v-1")), std::vector<std::optional<std::int64_t>>{std::nullopt});
  EXPECT_EQ(voided_of(hub("v-2")), std::vector<std::optional<std::int64_t>>{std::nullopt}) << "a VOID voids no VOID";
}

TEST_F(HubStore, NewPostDeletesTicketsBumpedOverADayAgoAndNumbersOnFromTheSetting) {
  store(post("t-old"), NOW);
  store(post("t-edge"), NOW);
  bump("t-old", NOW);
  bump("t-edge", NOW + 1);

  // The post arrives 86,400,001 ms after t-old's bump and exactly 86,400,000 ms after t-edge's.
  // Only an age of more than a day leads to deletion.
  const HubTicket next = store(post("t-new"), NOW + 86'400'001);

  EXPECT_EQ(kitchen_screen::hub_ticket(*till, "t-old").value(), std::nullopt) << "deleted";
  EXPECT_EQ(hub("t-edge").bumped_at, NOW + 1) << "bumped exactly a day ago stays";
  // Two posts and two bumps used numbers 1 to 4.
  EXPECT_EQ(next.seq, 5);

  // Seq 6 goes with t-edge, which the next post deletes: the number after it can only come from the setting.
  bump("t-edge", NOW + 1);
  // The repeated bump kept the first bump time, so t-edge is now 86,400,001 ms past it and is
  // deleted by this post.
  const HubTicket last = store(post("t-last"), NOW + 86'400'002);
  EXPECT_EQ(kitchen_screen::hub_ticket(*till, "t-edge").value(), std::nullopt);
  EXPECT_EQ(last.seq, 7);
}

TEST_F(HubStore, ScreenFetchShowsTheStationsTicketsAndMarksThoseOfItsOwnScreenDelivered) {
  store(post("t-grill"), NOW);
  HubTicketPost bar = post("t-bar");
  bar.station_uuid = "st-bar";
  store(bar, NOW + 1);
  HubTicketPost handed = post("t-handed");
  handed.print_device_uuid = "till-b";
  store(handed, NOW + 2);
  HubTicketPost pass = post("t-pass");
  pass.station_uuid = "st-pass";
  store(pass, NOW + 3);

  // The four posts hold numbers 1 to 4. t-handed is left out because another till prints it, and
  // t-pass because its station was not asked for.
  const TicketChanges got = fetch(kScreen, {"st-grill", "st-bar"}, 0, NOW + 100);

  EXPECT_EQ(HubTill::uuids_of(got.tickets), (std::vector<std::string>{"t-grill", "t-bar"}));
  EXPECT_EQ(got.tickets[0], hub("t-grill"));
  EXPECT_EQ(got.tickets[0].delivered_at, NOW + 100);
  EXPECT_EQ(got.tickets[0].updated_at, NOW + 100);
  // Marking the ticket as delivered is a write and takes number 5, while t-bar is only read here
  // and keeps number 2. The list is therefore not in the order of the new numbers.
  EXPECT_EQ(got.tickets[0].seq, 5);
  EXPECT_EQ(got.tickets[1].delivered_at, std::nullopt) << "screen-2 shows the bar";
  EXPECT_EQ(got.tickets[1].seq, 2);
  // The cursor already includes the delivery mark made by this fetch; otherwise the screen would
  // get t-grill again next time for its own change.
  EXPECT_EQ(got.seq, 5);

  EXPECT_TRUE(fetch(kScreen, {"st-grill", "st-bar"}, got.seq, NOW + 200).tickets.empty());
  // An empty station list means no tickets, not tickets of every station.
  EXPECT_TRUE(fetch(kScreen, {}, 0).tickets.empty());
  const TicketChanges bar_screen = fetch("screen-2", {"st-bar"}, 0, NOW + 300);
  ASSERT_EQ(HubTill::uuids_of(bar_screen.tickets), std::vector<std::string>{"t-bar"});
  EXPECT_EQ(bar_screen.tickets[0].delivered_at, NOW + 300);
  // The fetch starts again from 0, so the ticket is returned a second time, but the delivery time
  // of the first fetch stays.
  EXPECT_EQ(fetch("screen-2", {"st-bar"}, 0, NOW + 400).tickets[0].delivered_at, NOW + 300) << "set once";
}

TEST_F(HubStore, ScreensStopSeeingATicketTwoHoursAfterItsBump) {
  store(post("t-1"), NOW);
  bump("t-1", NOW + 1000);

  // The limit counts from the bump at NOW + 1000 and includes the two-hour mark itself; 1 ms later
  // the ticket is gone from the screen, even for a reader starting at 0.
  EXPECT_EQ(fetch("screen-9", {"st-grill"}, 0, NOW + 1000 + 7'200'000).tickets.size(), 1u);
  EXPECT_TRUE(fetch("screen-9", {"st-grill"}, 0, NOW + 1000 + 7'200'001).tickets.empty());
}

TEST_F(HubStore, StatesSinceListEveryTicketChangedAfterTheCursorBySeq) {
  store(post("t-1"), NOW);
  HubTicketPost handed = post("t-2");
  handed.print_device_uuid = "till-b";
  store(handed, NOW + 1);
  store(post("t-3"), NOW + 2);
  bump("t-1", NOW + 3);

  auto all = kitchen_screen::hub_states_since(*till, 0);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // The bump gave t-1 number 4 and so moved it behind t-2 and t-3. The handed-over t-2 is listed
  // here although a screen fetch would leave it out.
  EXPECT_EQ(HubTill::uuids_of(all->tickets), (std::vector<std::string>{"t-2", "t-3", "t-1"}));
  EXPECT_EQ(all->seq, 4);
  // The cursor is exclusive: 3 returns only number 4, and 4 returns nothing.
  auto later = kitchen_screen::hub_states_since(*till, 3);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(HubTill::uuids_of(later->tickets), std::vector<std::string>{"t-1"});
  EXPECT_TRUE(kitchen_screen::hub_states_since(*till, 4)->tickets.empty());
}

TEST_F(HubStore, ActionRolesGoByTheStationsScreenTheSenderAndThePrinter) {
  store(post("t-grill"), NOW);
  HubTicketPost bar = post("t-bar");
  bar.station_uuid = "st-bar";
  bar.print_device_uuid = "till-b";
  store(bar, NOW);
  HubTicketPost pass = post("t-pass");
  pass.station_uuid = "st-pass";
  store(pass, NOW);
  HubTicketPost gone = post("t-gone");
  gone.station_uuid = "st-gone";
  store(gone, NOW);
  using kitchen_screen::HubActor;
  struct Case {
    const char* ticket;
    HubActor actor;
    const char* device;
    bool allowed;
  };
  // Each role is checked against one device: the station's screen, the till that posted the
  // ticket, or the till named to print it. An empty device id must not match a ticket that has no
  // print till, as the last case shows.
  const Case cases[] = {
      {"t-grill", HubActor::StationScreen, "screen-1", true}, {"t-grill", HubActor::StationScreen, "screen-2", false},
      {"t-grill", HubActor::StationScreen, "till-a", false},  {"t-bar", HubActor::StationScreen, "screen-2", true},
      {"t-pass", HubActor::StationScreen, "screen-1", false},  // printed only
      {"t-gone", HubActor::StationScreen, "screen-1", false}, {"t-grill", HubActor::Sender, "till-a", true},
      {"t-grill", HubActor::Sender, "screen-1", false},       {"t-bar", HubActor::Printer, "till-b", true},
      {"t-bar", HubActor::Printer, "till-a", false},          {"t-grill", HubActor::Printer, "", false},
  };
  for (const Case& c : cases) {
    auto allowed = kitchen_screen::hub_ticket_for_action(*till, c.device, c.ticket, c.actor);
    ASSERT_TRUE(allowed.has_value()) << allowed.error().message();
    // A device without the role gets a plain false, whereas an unknown ticket is an error, so
    // callers can tell the two apart.
    EXPECT_EQ(*allowed, c.allowed) << c.ticket << " " << static_cast<int>(c.actor) << " " << c.device;
  }
  EXPECT_EQ(failure(kitchen_screen::hub_ticket_for_action(*till, "till-a", "t-none", HubActor::Sender)),
            "kitchen_ticket_unknown");
}

TEST_F(HubStore, OneTicketAndStationChecksReadWhatIsStored) {
  store(post("t-1"), NOW);
  exec("UPDATE kitchen_stations SET is_active = 0 WHERE uuid = 'st-bar'");

  EXPECT_EQ(kitchen_screen::hub_ticket(*till, "t-1").value(), hub("t-1"));
  // A ticket or station that is not stored is a successful answer with no value, not an error.
  EXPECT_EQ(kitchen_screen::hub_ticket(*till, "t-2").value(), std::nullopt);
  const auto bar = kitchen_screen::hub_station_check(*till, "st-bar").value();
  ASSERT_TRUE(bar.has_value()) << "inactive stations are found too";
  EXPECT_EQ(bar->screen_device_uuid, "screen-2");
  EXPECT_EQ(kitchen_screen::hub_station_check(*till, "st-none").value(), std::nullopt);
}

TEST_F(HubStore, WritesWaitForARepairedOrMigratedStoreWhileReadsGoOn) {
  store(post("t-1"), NOW);
  const auto device = till->opened().value();
  for (const char* state : {"migration_pending", "database_damaged"}) {
    // Each pass sets one condition and clears the other, so the code returned can only come from
    // the one under test.
    device->migration_pending = std::string_view(state) == "migration_pending";
    device->damage =
        std::string_view(state) == "database_damaged" ? std::optional<std::string>("torn page") : std::nullopt;
    EXPECT_EQ(failure(kitchen_screen::hub_store_ticket(*till, kSender, post("t-2"), NOW)), state);
    // A screen fetch is refused along with the posts, because it may have to write delivery marks.
    EXPECT_EQ(failure(kitchen_screen::hub_screen_fetch(*till, kScreen, {"st-grill"}, 0, NOW)), state);
    EXPECT_EQ(failure(kitchen_screen::hub_states_since(*till, 0)), "ok") << state;
    EXPECT_EQ(failure(kitchen_screen::hub_ticket(*till, "t-1")), "ok") << state;
    EXPECT_EQ(failure(kitchen_screen::hub_station_check(*till, "st-grill")), "ok") << state;
    EXPECT_EQ(failure(kitchen_screen::hub_ticket_for_action(*till, kSender, "t-1", kitchen_screen::HubActor::Sender)),
              "ok")
        << state;
  }
  device->migration_pending = false;
  device->damage.reset();
  // The refused fetches left no delivery mark and the refused posts left no ticket, which can be
  // checked now that both conditions are cleared.
  EXPECT_EQ(hub("t-1").delivered_at, std::nullopt);
  EXPECT_EQ(kitchen_screen::hub_ticket(*till, "t-2").value(), std::nullopt);

  const auto empty = std::make_shared<till::Till>(till->config);
  // Without enrolment even reading states fails, unlike the two conditions above, which held back
  // only the calls that write.
  EXPECT_EQ(failure(kitchen_screen::hub_store_ticket(*empty, kSender, post("t-2"), NOW)), "not_enrolled");
  EXPECT_EQ(failure(kitchen_screen::hub_states_since(*empty, 0)), "not_enrolled");
}

}  // namespace

}  // namespace hub_ticket_store_test
