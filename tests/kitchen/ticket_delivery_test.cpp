/*
 * Drives kitchen_screen::deliver_ticket against a fake hub, and in places a fake printer, and
 * checks how a queued ticket ends up. One delivery claims the ticket's screen row, looks at its
 * bill, posts to the hub if needed and settles the row as shown, waiting with a later attempt,
 * printed_instead or not_shown. A test queues a ticket, scripts the hub, delivers, then compares
 * screen_row, the requests the hub saw and the events since a mark. The mark and the cleared call
 * list have to come after the setup, or the setup's own traffic would be counted.
 */
#include "kitchen/ticket_delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kitchen/kitchen_send.hpp"
#include "tests/kitchen/screen_till.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/log_lines.hpp"

namespace ticket_delivery_test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::FakeNetworkPrinter;
using testing_support::FakeResponse;
using testing_support::NOW;
using testing_support::RecordedRequest;

const std::string kNoScreen = "no screen is showing the Grill";

// The message comes back in the row's last_error behind "the store hub refused: ", so both share
// kNoScreen.
FakeResponse no_screen() {
  return FakeResponse::json(409, json{{"error_code", "no_screen"}, {"message", kNoScreen}}.dump());
}

class Delivery : public testing_support::ScreenTill {
 protected:
  std::expected<void, errors::PosError> deliver(const std::string& uuid, std::int64_t now = NOW) {
    return kitchen_screen::deliver_ticket(*till, uuid, 2s, now);
  }

  // Success means only that the delivery was settled: a ticket put back to waiting or given up
  // passes too, so the tests look at the row. A failed ASSERT leaves this helper alone, and the
  // calling test goes on.
  void deliver_ok(const std::string& uuid, std::int64_t now = NOW) {
    auto delivered = deliver(uuid, now);
    ASSERT_TRUE(delivered.has_value()) << delivered.error().message();
  }

  // A hub whose screen for the station is off: it keeps only tickets that do not need one.
  void hub_without_screen() {
    // A post without needs_screen counts as not needing one and is accepted. This lets a ticket be
    // refused for the screen and then taken by the same hub for printing.
    hub.on("POST", kPosts, [](const RecordedRequest& request) {
      if (json::parse(request.body).value("needs_screen", false)) return no_screen();
      return FakeResponse::json(201, R"({"screen_online":false,"repeated":false})");
    });
  }

  std::string sent_columns(const std::string& uuid) {
    // NULLs are spelled out as text so that an unset column can be told from an empty one.
    return row("SELECT IFNULL(sent_place, 'NULL'), IFNULL(sent_sale_uuid, 'NULL'), sent_closed "
               "FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'");
  }
};

TEST_F(Delivery, ATakenTicketIsShownAndRemembersWhereItsBillWas) {
  const struct {
    const char* output;
    bool needs_screen;
  } cases[] = {{"screen", true}, {"both", false}};
  // The station stays "screen" in both passes while the ticket is queued with its own output, so
  // needs_screen is shown to follow the ticket. A ticket that is also printed can do without a
  // screen.
  screen_station("st-grill", "screen");
  for (const auto& c : cases) {
    const std::string uuid = std::string("t-") + c.output;
    queue(uuid, c.output);
    hub.clear_calls();
    const std::size_t before = events().size();

    deliver_ok(uuid);

    const auto posts = requests_to(kPosts);
    ASSERT_EQ(posts.size(), 1u) << c.output;
    const json body = json::parse(posts[0].body);
    EXPECT_EQ(body["uuid"], uuid);
    EXPECT_EQ(body["needs_screen"], c.needs_screen) << c.output;
    EXPECT_EQ(body["print_device_uuid"], nullptr) << c.output;
    // The columns are state, attempts, last error, next attempt, time shown and claim. The last
    // NULL shows that the claim was given up again.
    EXPECT_EQ(screen_row(uuid), "shown|1|NULL|NULL|" + std::to_string(NOW) + "|NULL") << c.output;
    EXPECT_EQ(sent_columns(uuid), "Takeaway|sale-1|0") << c.output;
    EXPECT_EQ(events_from(before), std::vector<std::string>{"tabs_changed"}) << c.output;
  }
}

TEST_F(Delivery, AClaimUpToSixtySecondsOldKeepsTheTicketFromAnotherAttempt) {
  // The limit is inclusive: a claim exactly 60000 ms old still holds, and one millisecond more
  // lets another attempt take over. Being kept away is no error, so deliver_ok passes in every
  // case.
  const struct {
    const char* name;
    const char* state;
    std::optional<std::int64_t> claimed_ago;
    bool taken;
  } cases[] = {
      {"shown already", "shown", std::nullopt, false},
      {"claimed 59999 ms ago", "waiting", 59'999, false},
      {"claimed 60000 ms ago", "waiting", 60'000, false},
      {"claimed 60001 ms ago", "waiting", 60'001, true},
      {"not claimed", "waiting", std::nullopt, true},
  };
  screen_station("st-grill", "screen");
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "t-" + std::to_string(++n);
    queue(uuid, "screen");
    // With an age the text becomes claim = 'other', claimed_at = NOW minus the age; without one it
    // becomes claim = NULL.
    exec("UPDATE ticket_screen_states SET state = '" + std::string(c.state) + "', claim = " +
         (c.claimed_ago ? "'other', claimed_at = " + std::to_string(NOW - *c.claimed_ago) : std::string("NULL")) +
         " WHERE ticket_uuid = '" + uuid + "'");
    const std::string before = screen_row(uuid);
    hub.clear_calls();

    deliver_ok(uuid);

    EXPECT_EQ(requests_to(kPosts).size(), c.taken ? 1u : 0u) << c.name;
    if (c.taken) {
      EXPECT_TRUE(screen_row(uuid).starts_with("shown|1|")) << c.name;
    } else {
      // An attempt that does not get the claim must leave the whole row alone, the attempt count
      // and the other claim included.
      EXPECT_EQ(screen_row(uuid), before) << c.name;
    }
  }
}

TEST_F(Delivery, ATicketOfABillNoLongerOpenIsNotShownAndTheHubIsNotAsked) {
  const struct {
    const char* name;
    const char* sql;  // run on the ticket "t-1" of sale-1
  } cases[] = {
      {"bill paid", "UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-1'"},
      {"bill gone", "UPDATE tab_tickets SET sale_uuid = 'sale-gone' WHERE uuid = 't-1'"},
      {"ticket dismissed", "UPDATE tab_tickets SET dismissed_at = 1 WHERE uuid = 't-1'"},
  };
  screen_station("st-grill", "screen");
  for (const auto& c : cases) {
    // All cases reuse "t-1", and the first one marks the bill as paid, so tickets, screen rows and
    // bill are put back before each.
    exec("DELETE FROM tab_tickets; DELETE FROM ticket_screen_states; UPDATE tabs SET status = 'open'");
    queue("t-1", "screen");
    exec(c.sql);
    hub.clear_calls();
    const std::size_t before = events().size();

    deliver_ok("t-1");

    // The three causes share one text. The attempt is counted although the hub is not asked, and
    // no next attempt is set.
    EXPECT_EQ(screen_row("t-1"), "not_shown|1|bill closed|NULL|NULL|NULL") << c.name;
    EXPECT_TRUE(hub.calls().empty()) << c.name;
    EXPECT_EQ(events_from(before), std::vector<std::string>{"tabs_changed"}) << c.name;
  }
}

TEST_F(Delivery, AVoidWaitsASecondBehindTheTicketItVoidsAndIsPostedOnceThatIsShown) {
  screen_station("st-grill", "screen");
  queue("t-1", "screen");
  // The void is stored and queued by hand because its kind and reason must be set before it is
  // written. The block around the connection lets go of it before the delivery starts.
  auto voiding = ticket("v-1", std::nullopt);
  voiding.kind = "void";
  voiding.void_reason = "guest left";
  store_ticket(voiding);
  {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, "v-1", "screen", NOW).has_value());
  }
  // A count other than 0 shows that waiting behind another ticket leaves it untouched, neither
  // raised nor reset.
  exec("UPDATE ticket_screen_states SET attempts = 2 WHERE ticket_uuid = 'v-1'");
  const std::size_t before = events().size();

  deliver_ok("v-1");

  // The wait is 1000 ms, not the 5000 ms used after a failure, and it is neither an attempt nor an
  // error nor worth an event.
  EXPECT_EQ(screen_row("v-1"), "waiting|2|NULL|" + std::to_string(NOW + 1000) + "|NULL|NULL");
  EXPECT_TRUE(hub.calls().empty());
  EXPECT_TRUE(events_from(before).empty());

  // Once "t-1" is shown the void may follow. Its post is therefore the second, and its count goes
  // from 2 to 3.
  deliver_ok("t-1");
  deliver_ok("v-1", NOW + 1000);
  const auto posts = requests_to(kPosts);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[1].body)["kind"], "void");
  EXPECT_TRUE(screen_row("v-1").starts_with("shown|3|"));
}

TEST_F(Delivery, AVoidOfTicketsPrintedInsteadIsPrintedHereWithoutAskingTheHub) {
  FakeNetworkPrinter printer;
  screen_station("st-grill", "screen", "till-1", printer.address());
  queue("t-1", "screen");
  // The screen never had this ticket, so a void sent there would refer to something the kitchen
  // has only on paper.
  exec("UPDATE ticket_screen_states SET state = 'printed_instead' WHERE ticket_uuid = 't-1'");
  auto voiding = ticket("v-1", std::nullopt);
  voiding.kind = "void";
  store_ticket(voiding);
  {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, "v-1", "screen", NOW).has_value());
  }
  const std::size_t before = events().size();

  deliver_ok("v-1");

  // There is no error text, as nothing was refused: paper was the chosen route from the start.
  EXPECT_EQ(screen_row("v-1"), "printed_instead|1|NULL|NULL|NULL|NULL");
  EXPECT_TRUE(hub.calls().empty());
  const auto printed = printer.connections(1);
  ASSERT_EQ(printed.size(), 1u);
  const std::string bytes(printed[0].bytes.begin(), printed[0].bytes.end());
  EXPECT_NE(bytes.find("VOID"), std::string::npos);
  EXPECT_EQ(stored("v-1").printed_at, NOW);
  // The flag is true when paper takes the screen's place. The second tabs_changed goes with
  // printing on this till; a ticket printed by another till raises just one.
  EXPECT_EQ(events_from(before), (std::vector<std::string>{"kitchen_screen_missed:true", "tabs_changed",
                                                           "tabs_changed"}));
}

TEST_F(Delivery, ATicketPrintedAnywayIsOfferedToTheScreenForTwoMinutesWithoutGivingUpLoudly) {
  // The ticket also goes to paper, so the screen is a bonus with a short limit: at exactly 120000
  // ms it is still retried 5000 ms later, at 120001 ms it is dropped. Neither outcome raises a
  // missed or gave-up event.
  const struct {
    std::int64_t age;
    std::string row;
  } cases[] = {
      {60'000, "waiting|1|the store hub cannot be reached: |" + std::to_string(NOW + 5000) + "|NULL|NULL"},
      {120'000, "waiting|1|the store hub cannot be reached: |" + std::to_string(NOW + 5000) + "|NULL|NULL"},
      {120'001, "not_shown|1|the store hub cannot be reached: |NULL|NULL|NULL"},
  };
  screen_station("st-grill", "both");
  hub_unreachable();
  for (const auto& c : cases) {
    const std::string uuid = "t-" + std::to_string(c.age);
    queue(uuid, "both", "st-grill", c.age);
    const std::size_t before = events().size();

    deliver_ok(uuid);

    // The transport's own words follow the colon.
    std::string got = screen_row(uuid);
    // Cuts from behind the colon and space up to the next column separator, since that wording is
    // not fixed. What stays is "the store hub cannot be reached: |" and the columns after it.
    const std::size_t colon = got.find(": ") + 2;
    got.erase(colon, got.find('|', colon) - colon);
    EXPECT_EQ(got, c.row) << c.age;
    EXPECT_EQ(events_from(before), std::vector<std::string>{"tabs_changed"}) << c.age;
  }
}

TEST_F(Delivery, AScreenTicketTheHubDoesNotShowGoesToPaperWaitsOrIsGivenUpByItsRoute) {
  FakeNetworkPrinter printer;
  // The outcome shared by the cases that have no way to paper yet: try again in five seconds.
  const std::string retry = "waiting|" + std::to_string(NOW + 5000);
  struct Case {
    const char* name;
    std::optional<std::string> print_from;  // the device printing the station
    bool printer;                            // the station has a printer
    bool printed;                            // the ticket was printed before
    bool refused;                            // the hub answers; else it cannot be reached
    std::int64_t age = 60'000;
    std::int64_t attempts = 0;
    std::string state{};       // state|next_attempt_at
    int posts = 0;             // requests the hub saw
    bool printed_here = false;
    std::vector<std::string> events{};
  };
  // Paper is taken whenever it can be reached: on this till directly, on "till-2" by a second
  // post, which needs a hub that answers. Otherwise the ticket waits, and the missed event with
  // false is raised on the first failure only, not when attempts was already 1. Giving up starts
  // after 43200000 ms, 12 hours, and one millisecond decides it. The last case shows that age does
  // not stop a hand-over to paper.
  const Case cases[] = {
      {"refused, printed here", "till-1", true, false, true, 60'000, 0, "printed_instead|NULL", 1, true,
       {"kitchen_screen_missed:true", "tabs_changed", "tabs_changed"}},
      {"unreachable, printed here", "till-1", true, false, false, 60'000, 0, "printed_instead|NULL", 0, true,
       {"kitchen_screen_missed:true", "tabs_changed", "tabs_changed"}},
      {"refused, printed before", "till-1", true, true, true, 60'000, 0, "printed_instead|NULL", 1, false,
       {"tabs_changed"}},
      {"refused, printed by till-2", "till-2", false, false, true, 60'000, 0, "printed_instead|NULL", 2, false,
       {"kitchen_screen_missed:true", "tabs_changed"}},
      {"unreachable, printed by till-2", "till-2", false, false, false, 60'000, 0, retry, 0, false,
       {"kitchen_screen_missed:false", "tabs_changed"}},
      {"refused, no printer", "till-1", false, false, true, 60'000, 0, retry, 1, false,
       {"kitchen_screen_missed:false", "tabs_changed"}},
      {"unreachable, no printer, failed before", "till-1", false, false, false, 60'000, 1, retry, 0, false,
       {"tabs_changed"}},
      {"unreachable, no printer, 12 h on", "till-1", false, false, false, 43'200'000, 1, retry, 0, false,
       {"tabs_changed"}},
      {"unreachable, no printer, past 12 h", "till-1", false, false, false, 43'200'001, 1, "not_shown|NULL", 0,
       false, {"kitchen_screen_gave_up", "tabs_changed"}},
      {"refused, printed by till-2, past 12 h", "till-2", false, false, true, 43'200'001, 0, "printed_instead|NULL",
       2, false, {"kitchen_screen_missed:true", "tabs_changed"}},
  };
  // Set once for all cases; they change only whether this hub can be reached.
  hub_without_screen();
  int n = 0;
  std::size_t prints = 0;
  for (const Case& c : cases) {
    // Each case has a station of its own because the printing device and the printer differ
    // between them.
    const std::string station = "st-" + std::to_string(++n);
    const std::string uuid = "t-" + std::to_string(n);
    screen_station(station, "screen", c.print_from, c.printer ? std::optional(printer.address()) : std::nullopt);
    queue(uuid, "screen", station, c.age);
    exec("UPDATE ticket_screen_states SET attempts = " + std::to_string(c.attempts) + " WHERE ticket_uuid = '" +
         uuid + "'");
    if (c.printed) exec("UPDATE tab_tickets SET printed_at = 5 WHERE uuid = '" + uuid + "'");
    // Reachability carries over from the case before, so it is set either way.
    if (c.refused) {
      hub_reachable();
    } else {
      hub_unreachable();
    }
    hub.clear_calls();
    const std::size_t before = events().size();

    deliver_ok(uuid);

    const std::string got = screen_row(uuid);
    // Only the state and the next attempt are compared, because the error text differs between a
    // refusing hub and an unreachable one.
    const std::string state = got.substr(0, got.find('|')) + "|" + row(
        "SELECT IFNULL(next_attempt_at, 'NULL') FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'");
    EXPECT_EQ(state, c.state) << c.name;
    // A delivery counts as one attempt even when it posts twice, first for the screen and then for
    // the printing till.
    EXPECT_EQ(row("SELECT attempts FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'"),
              std::to_string(c.attempts + 1))
        << c.name;
    EXPECT_EQ(requests_to(kPosts).size(), static_cast<std::size_t>(c.posts)) << c.name;
    // The printer is shared and its connections add up over the cases, so the expected number is a
    // running total.
    if (c.printed_here) ++prints;
    EXPECT_EQ(printer.connections(prints).size(), prints) << c.name;
    // A ticket handed to "till-2" is printed_instead but has no printed_at here, as this till did
    // not print it.
    EXPECT_EQ(stored(uuid).printed_at.has_value(), c.printed_here || c.printed) << c.name;
    EXPECT_EQ(events_from(before), c.events) << c.name;
  }
}

TEST_F(Delivery, ATicketTheScreenRefusesIsHandedToItsPrintingTillThroughTheHub) {
  screen_station("st-grill", "screen", "till-2");
  queue("t-1", "screen");
  hub_without_screen();

  deliver_ok("t-1");

  const auto posts = requests_to(kPosts);
  // The first post asks for a screen and names no printing device; the second drops that demand
  // and names "till-2" instead. The refusal of the first is what leads to the second.
  ASSERT_EQ(posts.size(), 2u);
  const json first = json::parse(posts[0].body);
  const json second = json::parse(posts[1].body);
  EXPECT_EQ(first["needs_screen"], true);
  EXPECT_EQ(first["print_device_uuid"], nullptr);
  EXPECT_EQ(second["needs_screen"], false);
  EXPECT_EQ(second["print_device_uuid"], "till-2");
  // The refusal stays in the row as the reason, although the ticket found its way to paper.
  EXPECT_EQ(screen_row("t-1"), "printed_instead|1|the store hub refused: " + kNoScreen + "|NULL|NULL|NULL");
  EXPECT_EQ(sent_columns("t-1"), "Takeaway|sale-1|0");
}

TEST_F(Delivery, AFailureTextIsKeptAsItsFirst255Characters) {
  screen_station("st-grill", "both");
  queue("t-1", "both");
  // The prefix takes 23 characters, so 232 of the 300 x fit within the 255.
  hub.on("POST", kPosts, FakeResponse::json(503, json{{"error_code", "busy"}, {"message", std::string(300, 'x')}}.dump()));

  deliver_ok("t-1");

  const std::string kept = row("SELECT last_error FROM ticket_screen_states WHERE ticket_uuid = 't-1'");
  EXPECT_EQ(kept.size(), 255u);
  EXPECT_EQ(kept, ("the store hub refused: " + std::string(300, 'x')).substr(0, 255));
}

TEST_F(Delivery, ATicketWithoutAStationIsNotShownWithoutARequestOrAnEvent) {
  queue("t-1", "screen");
  // Without a station there is neither a screen to ask for nor a printing device to fall back on,
  // so the ticket is settled at once.
  exec("UPDATE tab_tickets SET station_uuid = NULL WHERE uuid = 't-1'");
  const std::size_t before = events().size();

  deliver_ok("t-1");

  EXPECT_EQ(screen_row("t-1"), "not_shown|1|no station|NULL|NULL|NULL");
  EXPECT_TRUE(hub.calls().empty());
  // Unlike a ticket whose bill is closed, this one is dropped without telling the screens of the
  // till.
  EXPECT_TRUE(events_from(before).empty());
}

TEST_F(Delivery, AClaimedTicketThatVanishedIsNotFoundAndKeepsItsClaim) {
  screen_station("st-grill", "screen");
  queue("t-1", "screen");
  // Only the ticket goes; its screen row stays and can still be claimed, which happens before the
  // ticket is read.
  exec("DELETE FROM tab_tickets WHERE uuid = 't-1'");

  auto delivered = deliver("t-1");

  ASSERT_FALSE(delivered.has_value());
  EXPECT_EQ(delivered.error().code(), "ticket_not_found");
  // The claim is the last column, so the text behind the last separator has to be something other
  // than NULL. The row is then held until the claim is more than sixty seconds old.
  EXPECT_NE(screen_row("t-1").substr(screen_row("t-1").rfind('|') + 1), "NULL");
}

TEST_F(Delivery, AOneShotSendDeliversThroughTheKitchenLayerUnlessTheTillIsStopping) {
  // The one-shot send goes through the kitchen layer, so the layer is put in place before the
  // first send.
  use_kitchen_layer(std::make_shared<testing_support::TicketsLayer>());
  screen_station("st-grill", "screen");
  queue("t-1", "screen");
  queue("t-2", "screen");

  kitchen_screen::spawn_kitchen_send(*till, {"t-1"});
  // The send runs in the background, which is why the row is polled.
  EXPECT_TRUE(testing_support::eventually([&] { return screen_row("t-1").starts_with("shown|"); }));

  // Set up before the refused send so that its log line is caught.
  testing_support::LogLines log;
  till->stopping = true;
  kitchen_screen::spawn_kitchen_send(*till, {"t-2"});
  // Can be checked at once because nothing was started. The row keeps state waiting and 0
  // attempts, which leaves it due for the kitchen worker.
  EXPECT_TRUE(screen_row("t-2").starts_with("waiting|0|"));
  EXPECT_NE(log.text().find("could not start sending to the kitchen screen; the kitchen worker will send it"),
            std::string::npos)
      << log.text();
}

}  // namespace

}  // namespace ticket_delivery_test
