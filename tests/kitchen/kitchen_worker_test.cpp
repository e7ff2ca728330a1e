/*
 * Runs kitchen_worker_pass with a fixed clock against a scripted hub and checks its work:
 * delivering due tickets, sending unconfirmed ones to paper, syncing changed bills and polling the
 * hub's ticket states. Tests prepare rows in ticket_screen_states with queue() and shown(), run
 * one pass, then read back the rows, hub requests, events and log. The pass answers true when
 * tickets are still open and the next pass should follow at once. One test runs the real
 * kitchen_loop to see that answer acted on.
 */
#include "kitchen/kitchen_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/ticket_states.hpp"
#include "records/time_util.hpp"
#include "tests/kitchen/screen_till.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"
#include "tests/support/log_lines.hpp"
#include "till/workers.hpp"

namespace kitchen_worker_test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::FakeNetworkPrinter;
using testing_support::FakeResponse;
using testing_support::NOW;
using testing_support::RecordedRequest;

class KitchenWorker : public testing_support::ScreenTill {
 protected:
  // The states poll is answered from the start, so a test about something else does not fail on
  // it. Tests about the poll register their own reply for the same route.
  KitchenWorker() { answer_polls(); }

  // The clock is handed over as a function that gives the same millisecond however often the pass
  // reads it.
  std::expected<bool, errors::PosError> pass(std::int64_t now = NOW) {
    return kitchen_screen::kitchen_worker_pass(*till, [now] { return now; });
  }

  bool pass_ok(std::int64_t now = NOW) {
    auto answered = pass(now);
    EXPECT_TRUE(answered.has_value()) << answered.error().message();
    // A pass that fails is reported above and then counts as true, so a test that expects false
    // fails on that as well.
    return answered.value_or(true);
  }

  // A ticket the hub took for a screen `ago_ms` before NOW and has not reported on a screen since.
  void shown(const std::string& uuid, const std::string& station_uuid, std::int64_t ago_ms) {
    // queue() has to come first, because the update below only changes a row that already exists.
    // It moves the row past delivery by hand: one attempt made, no retry time, and a shown_at that
    // decides whether the 30-second limit has passed.
    queue(uuid, "screen", station_uuid);
    exec("UPDATE ticket_screen_states SET state = 'shown', attempts = 1, next_attempt_at = NULL, shown_at = " +
         std::to_string(NOW - ago_ms) + " WHERE ticket_uuid = '" + uuid + "'");
  }

  std::string state_of(const std::string& uuid) {
    return row("SELECT state FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'");
  }

  static std::string print_instead_path(const std::string& uuid) { return "/hub/v1/tickets/" + uuid + "/print-instead"; }

  static constexpr const char* kStates = "/hub/v1/tickets/states";
  void answer_polls() { hub.on("GET", kStates, FakeResponse::json(200, R"({"seq":0,"tickets":[],"now":1})")); }
  std::size_t polls() { return requests_to(kStates).size(); }

  // The hub's copy of a ticket of another till, received at `received_at`.
  HubTicket copy(const std::string& uuid, std::int64_t received_at) {
    HubTicket t = testing_support::sample_ticket(uuid, received_at);
    // "till-2" makes this another till's ticket, since the till under test is "till-1". A case
    // that needs the hub's copy of the till's own ticket sets the field back.
    t.from_device_uuid = "till-2";
    t.delivered_at = received_at;
    return t;
  }
  void keep_copy(const HubTicket& t) {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::store_kitchen_ticket_state(conn, t, t.received_at).has_value());
  }
};

TEST_F(KitchenWorker, WithoutTheTablesFeatureThePassDoesNothing) {
  screen_station("st-grill", "screen", "till-2");
  queue("t-due", "screen");
  shown("t-shown", "st-grill", 60'000);
  tenant_settings(json::object());
  // The rows are kept as text, so a changed state, attempt count, error or retry time would show
  // in the comparison.
  const std::string due = screen_row("t-due");
  const std::string missed = screen_row("t-shown");

  EXPECT_FALSE(pass_ok());

  EXPECT_TRUE(hub.calls().empty());
  EXPECT_EQ(screen_row("t-due"), due);
  EXPECT_EQ(screen_row("t-shown"), missed);
}

TEST_F(KitchenWorker, DueTicketsAreDeliveredSixAtATimeEachBatchEndingBeforeTheNext) {
  std::mutex mutex;  // guards the two below
  // Each request notes how many others had finished when it began. With 13 tickets in batches of
  // six, the first six see 0, the next six see 6 and the last sees 12. A pool that refilled a slot
  // as soon as it was free would give values in between.
  int finished = 0;
  std::vector<int> finished_at_start;
  hub.on("POST", kPosts, [&](const RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      finished_at_start.push_back(finished);
    }
    // The wait happens with the mutex released. Holding it would make the handlers run one after
    // another and hide how many requests overlap.
    std::this_thread::sleep_for(500ms);
    std::lock_guard lock(mutex);
    ++finished;
    return FakeResponse::json(201, "{}");
  });
  screen_station("st-grill", "screen");
  for (int i = 0; i < 13; ++i) queue("t-" + std::to_string(i), "screen", "st-grill", 60'000 - i);

  pass_ok();

  std::lock_guard lock(mutex);
  // Sorting removes any dependence on the order in which the requests reached the handler.
  std::ranges::sort(finished_at_start);
  std::vector<int> batches(6, 0);
  batches.insert(batches.end(), 6, 6);
  batches.push_back(12);
  EXPECT_EQ(finished_at_start, batches);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(state_of("t-" + std::to_string(i)), "shown") << i;
}

TEST_F(KitchenWorker, ATicketShownMoreThanThirtySecondsWithoutAScreenTakingItIsPrintedInstead) {
  // The limit itself is still in time: after exactly 30'000 ms the ticket stays shown, and at
  // 30'001 ms it goes to paper.
  const struct {
    std::int64_t ago;
    const char* state;
  } cases[] = {{30'000, "shown"}, {30'001, "printed_instead"}};
  // Printing for this station belongs to "till-2", so this till needs no printer for the state to
  // become "printed_instead".
  screen_station("st-grill", "screen", "till-2");
  for (const auto& c : cases) shown("t-" + std::to_string(c.ago), "st-grill", c.ago);

  pass_ok();

  for (const auto& c : cases) EXPECT_EQ(state_of("t-" + std::to_string(c.ago)), c.state) << c.ago;
  EXPECT_TRUE(requests_to(print_instead_path("t-30000")).empty());
  EXPECT_EQ(requests_to(print_instead_path("t-30001")).size(), 1u);
}

TEST_F(KitchenWorker, AnUnconfirmedTicketGoesToPaperByItsRouteAndTheHubTakesItOffItsScreens) {
  FakeNetworkPrinter printer;
  // print_from names the till that prints for the station, printer gives the station a reachable
  // address, and printed marks the ticket as already on paper before the pass.
  struct Case {
    const char* name;
    std::optional<std::string> print_from;
    bool printer;
    bool printed;
    const char* state;
    json print_device;  // in the request to the hub
    bool printed_here;
    std::vector<std::string> events;
  };
  // A null print_device tells the hub that no other till has to print; "till-2" hands the job
  // over. Without a printer the ticket ends as "not_shown", because no paper can come out. A
  // ticket printed earlier is not printed twice and raises no missed-screen event, yet the hub is
  // still told to take it off its screens.
  const Case cases[] = {
      {"printed here", "till-1", true, false, "printed_instead", nullptr, true,
       {"kitchen_screen_missed:true", "tabs_changed", "tabs_changed"}},
      {"printed by till-2", "till-2", false, false, "printed_instead", "till-2", false,
       {"kitchen_screen_missed:true", "tabs_changed"}},
      {"no printer", "till-1", false, false, "not_shown", nullptr, false, {"kitchen_screen_gave_up", "tabs_changed"}},
      {"printed before", "till-1", true, true, "printed_instead", nullptr, false, {"tabs_changed"}},
  };
  // The print-instead path contains the ticket's uuid and so differs in each case; this reply
  // serves whichever route has no answer of its own.
  hub.otherwise([](const RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  int n = 0;
  std::size_t prints = 0;
  for (const Case& c : cases) {
    const std::string station = "st-" + std::to_string(++n);
    const std::string uuid = "t-" + std::to_string(n);
    screen_station(station, "screen", c.print_from, c.printer ? std::optional(printer.address()) : std::nullopt);
    shown(uuid, station, 60'000);
    if (c.printed) exec("UPDATE tab_tickets SET printed_at = 5 WHERE uuid = '" + uuid + "'");
    hub.clear_calls();
    // Events pile up over the cases, so the comparison starts at the count reached before this
    // pass.
    const std::size_t before = events().size();

    // Still 'shown' when the pass looked for open tickets.
    EXPECT_TRUE(pass_ok()) << c.name;

    EXPECT_EQ(state_of(uuid), c.state) << c.name;
    EXPECT_EQ(row("SELECT last_error FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'"),
              "the kitchen screen did not take the ticket")
        << c.name;
    const auto told = requests_to(print_instead_path(uuid));
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(json::parse(told[0].body), (json{{"print_device_uuid", c.print_device}})) << c.name;
    // The cases share one printer, so its connections add up. The expected total rises only where
    // this till prints, which also catches an unwanted print in the other cases.
    if (c.printed_here) ++prints;
    EXPECT_EQ(printer.connections(prints).size(), prints) << c.name;
    EXPECT_EQ(events_from(before), c.events) << c.name;
  }
}

TEST_F(KitchenWorker, AnUnreachableHubStillLetsAnUnconfirmedTicketBePrintedHere) {
  FakeNetworkPrinter printer;
  screen_station("st-grill", "screen", "till-1", printer.address());
  shown("t-1", "st-grill", 60'000);
  hub_unreachable();
  testing_support::LogLines log;

  // Uses pass() and not pass_ok(), since an error is expected here.
  const auto answered = pass();
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().code(), "hub_unreachable") << "the states poll after it";

  // Failing to tell the hub costs only a log line. The paper, the printed time and the state
  // change must not wait for the hub, or the kitchen would get the order neither on screen nor on
  // paper.
  EXPECT_EQ(printer.connections(1).size(), 1u);
  EXPECT_EQ(stored("t-1").printed_at, NOW);
  EXPECT_EQ(state_of("t-1"), "printed_instead");
  EXPECT_EQ(events_from(0).front(), "kitchen_screen_missed:true");
  EXPECT_NE(log.text().find("could not take the ticket off the kitchen screen error=the store hub cannot be reached"),
            std::string::npos)
      << log.text();
}

TEST_F(KitchenWorker, WithoutAHubAddressThePassStillDeliversAndPrintsInsteadThenAnswersFalse) {
  FakeNetworkPrinter printer;
  screen_station("st-grill", "screen", "till-1", printer.address());
  screen_station("st-bar", "both");
  queue("t-due", "both", "st-bar");
  shown("t-shown", "st-grill", 60'000);
  // The hub's address comes from this table, so emptying it leaves the till with no hub to call.
  exec("DELETE FROM branch_devices");

  // False although "t-due" is still waiting: with no address there is nothing to poll, and its
  // retry is not due for five seconds.
  EXPECT_FALSE(pass_ok());

  // The missing address counts as a failed delivery: one attempt, the reason as its error, and the
  // next try at NOW + 5000 ms.
  EXPECT_EQ(screen_row("t-due"), "waiting|1|no store hub address is set on this till|" + std::to_string(NOW + 5000) +
                                     "|NULL|NULL");
  EXPECT_EQ(printer.connections(1).size(), 1u);
  EXPECT_EQ(state_of("t-shown"), "printed_instead");
  EXPECT_TRUE(hub.calls().empty());
}

TEST_F(KitchenWorker, WithNothingOpenTheStatesPollRunsOnceTheLastIsThirtySecondsOld) {
  // The interval includes its end: a poll 30'000 ms old is due, one of 29'999 ms is not. A missing
  // or unreadable time counts as due, so a damaged setting cannot stop the polling.
  const struct {
    const char* name;
    std::optional<std::string> last_poll;
    bool polled;
  } cases[] = {
      {"29999 ms ago", std::to_string(NOW - 29'999), false},
      {"30000 ms ago", std::to_string(NOW - 30'000), true},
      {"never", std::nullopt, true},
      {"unreadable", "yesterday", true},
  };
  for (const auto& c : cases) {
    if (c.last_poll)
      set_setting("kitchen.last_states_poll", *c.last_poll);
    else
      exec("DELETE FROM local_settings WHERE key = 'kitchen.last_states_poll'");
    hub.clear_calls();

    // False even when the pass polled, since a routine poll with nothing open gives no reason to
    // run again at once.
    EXPECT_FALSE(pass_ok()) << c.name;

    EXPECT_EQ(polls(), c.polled ? 1u : 0u) << c.name;
    // A poll stores the pass's time as the new starting point, while a skipped one leaves the
    // setting as it was.
    EXPECT_EQ(setting("kitchen.last_states_poll"), c.polled ? std::optional(std::to_string(NOW)) : c.last_poll)
        << c.name;
  }
}

TEST_F(KitchenWorker, WhileTicketsAreOpenEveryPassPollsAndAsksForTheNextAtOnce) {
  // 12 hours in milliseconds. A foreign ticket received exactly that long ago is still open; one
  // millisecond more and it no longer keeps the till polling.
  constexpr std::int64_t kWindow = 43'200'000;
  struct Case {
    const char* name;
    std::function<void()> make;
    bool open;
  };
  // The till's own shown ticket stays open until the hub's copy says it was bumped, and having no
  // copy counts as open. Another till's ticket stops counting once it is bumped, its bill is
  // closed or it is over 12 hours old.
  const Case cases[] = {
      {"a ticket waiting for a screen", [&] { queue("t-1", "screen"); }, true},
      {"a shown ticket the hub has no copy of", [&] { shown("t-1", "st-grill", 0); }, true},
      {"a shown ticket bumped on the hub",
       [&] {
         shown("t-1", "st-grill", 0);
         HubTicket t = copy("t-1", NOW - 1000);
         // Marks the copy as this till's own ticket, so bumped_at is the hub's word that a screen
         // has dealt with it.
         t.from_device_uuid = "till-1";
         t.bumped_at = NOW - 10;
         keep_copy(t);
       },
       false},
      {"another till's ticket on a screen", [&] { keep_copy(copy("h-1", NOW - kWindow)); }, true},
      {"another till's ticket received 12 h and 1 ms ago", [&] { keep_copy(copy("h-1", NOW - kWindow - 1)); }, false},
      {"another till's ticket bumped",
       [&] {
         HubTicket t = copy("h-1", NOW - 1000);
         t.bumped_at = NOW - 10;
         keep_copy(t);
       },
       false},
      {"another till's ticket of a closed bill",
       [&] {
         HubTicket t = copy("h-1", NOW - 1000);
         t.sale_closed_at = NOW - 10;
         keep_copy(t);
       },
       false},
      {"a ticket handed to this till two days ago",
       [&] {
         // Four times the 12-hour window, and its station is not in this till's store. It still
         // counts as open because print_device_uuid names this till, which has yet to print it.
         HubTicket t = copy("h-1", NOW - 2 * 86'400'000);
         t.station_uuid = "st-gone";
         t.print_device_uuid = "till-1";
         keep_copy(t);
       },
       true},
  };
  screen_station("st-grill", "screen", "till-2");
  for (const Case& c : cases) {
    // All three tables are emptied, because a ticket left open by the case before would make this
    // pass poll as well.
    exec("DELETE FROM ticket_screen_states; DELETE FROM kitchen_ticket_states; DELETE FROM tab_tickets");
    c.make();
    // Just polled: only open tickets make this pass poll.
    set_setting("kitchen.last_states_poll", std::to_string(NOW));
    hub.clear_calls();

    EXPECT_EQ(pass_ok(), c.open) << c.name;

    EXPECT_EQ(polls(), c.open ? 1u : 0u) << c.name;
  }
}

TEST_F(KitchenWorker, TheKitchenThreadRunsThePassesOfOpenTicketsBackToBackUntilTheTillStops) {
  use_kitchen_layer(std::make_shared<testing_support::TicketsLayer>());
  // The loop runs on the real clock, so the copy is dated by it too. The fixed NOW would lie
  // outside the 12-hour window and leave nothing open.
  keep_copy(copy("h-1", time_util::now_ms()));
  std::mutex mutex;  // guards polled_at
  std::vector<std::chrono::steady_clock::time_point> polled_at;
  hub.on("GET", kStates, [&](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    polled_at.push_back(std::chrono::steady_clock::now());
    return FakeResponse::json(200, R"({"seq":0,"tickets":[],"now":1})");
  });

  std::thread kitchen([t = till] { workers::kitchen_loop(t); });
  const bool three = testing_support::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return polled_at.size() >= 3;
      },
      20s);
  // The flag is set before the wake-up, so a loop woken from its wait finds it and ends.
  till->stopping = true;
  till->kitchen_wake.notify();
  // Joined before the first ASSERT, since leaving the test with a running std::thread would end
  // the whole process. It also means no pass is still adding to polled_at.
  kitchen.join();

  ASSERT_TRUE(three);
  std::lock_guard lock(mutex);
  // Gaps shorter than KITCHEN_INTERVAL show that the loop went straight on after each pass that
  // answered true. At least three polls give two gaps to check.
  for (std::size_t i = 1; i < polled_at.size(); ++i) EXPECT_LT(polled_at[i] - polled_at[i - 1], workers::KITCHEN_INTERVAL) << i;
}

TEST_F(KitchenWorker, AFailedTicketSyncIsLoggedAndThePassGoesOnAFailedPollEndsIt) {
  // The two steps fail differently. A refused sync is logged and the pass still polls and answers;
  // a refused poll becomes the error of the pass. A null logged means the log is not checked.
  const struct {
    int sync_status;
    int poll_status;
    const char* error;  // "" when the pass answers
    const char* logged;
  } cases[] = {
      {500, 200, "", "could not update the kitchen tickets on the hub error=the store hub refused"},
      {200, 500, "hub_status_500", nullptr},
  };
  screen_station("st-grill", "screen", "till-2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync_status);
    exec("DELETE FROM ticket_screen_states; DELETE FROM tab_tickets");
    // Delivered while the bill was elsewhere: the sync has an entry to send.
    shown("t-1", "st-grill", 0);
    {
      auto conn = connection();
      ASSERT_TRUE(repo::kitchen_screen::record_sent_place(conn, "t-1", "Table T9", "sale-1", false).has_value());
    }
    hub.on("POST", "/hub/v1/tickets/sync", FakeResponse::json(c.sync_status, R"({"tickets":[]})"));
    hub.on("GET", kStates, FakeResponse::json(c.poll_status, R"({"seq":0,"tickets":[],"now":1})"));
    hub.clear_calls();
    testing_support::LogLines log;

    const auto answered = pass();

    EXPECT_EQ(requests_to("/hub/v1/tickets/sync").size(), 1u);
    EXPECT_EQ(polls(), 1u);
    if (*c.error) {
      ASSERT_FALSE(answered.has_value());
      EXPECT_EQ(answered.error().code(), c.error);
    } else {
      ASSERT_TRUE(answered.has_value()) << answered.error().message();
      // "t-1" was shown just now and has no copy from the hub, so it is still open and the next
      // pass is wanted at once.
      EXPECT_TRUE(*answered);
    }
    if (c.logged) { EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text(); }
  }
}

TEST_F(KitchenWorker, AStoppingTillEndsThePassBeforeItsDeliveriesAndPrints) {
  screen_station("st-grill", "screen", "till-2");
  queue("t-due", "screen");
  shown("t-shown", "st-grill", 60'000);
  // Set before the pass starts. Otherwise "t-due" would be posted and "t-shown", at 60 seconds,
  // sent to paper; both must keep their stored state so that a later pass can still handle them.
  till->stopping = true;

  EXPECT_FALSE(pass_ok());

  EXPECT_TRUE(hub.calls().empty());
  EXPECT_EQ(state_of("t-due"), "waiting");
  EXPECT_EQ(state_of("t-shown"), "shown");
}

}  // namespace

}  // namespace kitchen_worker_test
