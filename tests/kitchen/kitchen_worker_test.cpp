#include "kitchen/kitchen_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kitchen/screen_till.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/log_lines.hpp"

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
  std::expected<bool, errors::PosError> pass(std::int64_t now = NOW) {
    return kitchen_screen::kitchen_worker_pass(*till, [now] { return now; });
  }

  bool pass_ok(std::int64_t now = NOW) {
    auto answered = pass(now);
    EXPECT_TRUE(answered.has_value()) << answered.error().message();
    return answered.value_or(true);
  }

  // A ticket the hub took for a screen `ago_ms` before NOW and has not reported on a screen since.
  void shown(const std::string& uuid, const std::string& station_uuid, std::int64_t ago_ms) {
    queue(uuid, "screen", station_uuid);
    exec("UPDATE ticket_screen_states SET state = 'shown', attempts = 1, next_attempt_at = NULL, shown_at = " +
         std::to_string(NOW - ago_ms) + " WHERE ticket_uuid = '" + uuid + "'");
  }

  std::string state_of(const std::string& uuid) {
    return row("SELECT state FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'");
  }

  static std::string print_instead_path(const std::string& uuid) { return "/hub/v1/tickets/" + uuid + "/print-instead"; }
};

TEST_F(KitchenWorker, WithoutTheTablesFeatureThePassDoesNothing) {
  screen_station("st-grill", "screen", "till-2");
  queue("t-due", "screen");
  shown("t-shown", "st-grill", 60'000);
  tenant_settings(json::object());
  const std::string due = screen_row("t-due");
  const std::string missed = screen_row("t-shown");

  EXPECT_FALSE(pass_ok());

  EXPECT_TRUE(hub.calls().empty());
  EXPECT_EQ(screen_row("t-due"), due);
  EXPECT_EQ(screen_row("t-shown"), missed);
}

TEST_F(KitchenWorker, DueTicketsAreDeliveredSixAtATimeEachBatchEndingBeforeTheNext) {
  std::mutex mutex;  // guards the two below
  int finished = 0;
  std::vector<int> finished_at_start;
  hub.on("POST", kPosts, [&](const RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      finished_at_start.push_back(finished);
    }
    std::this_thread::sleep_for(500ms);
    std::lock_guard lock(mutex);
    ++finished;
    return FakeResponse::json(201, "{}");
  });
  screen_station("st-grill", "screen");
  for (int i = 0; i < 13; ++i) queue("t-" + std::to_string(i), "screen", "st-grill", 60'000 - i);

  pass_ok();

  std::lock_guard lock(mutex);
  std::ranges::sort(finished_at_start);
  std::vector<int> batches(6, 0);
  batches.insert(batches.end(), 6, 6);
  batches.push_back(12);
  EXPECT_EQ(finished_at_start, batches);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(state_of("t-" + std::to_string(i)), "shown") << i;
}

TEST_F(KitchenWorker, ATicketShownMoreThanThirtySecondsWithoutAScreenTakingItIsPrintedInstead) {
  const struct {
    std::int64_t ago;
    const char* state;
  } cases[] = {{30'000, "shown"}, {30'001, "printed_instead"}};
  screen_station("st-grill", "screen", "till-2");
  for (const auto& c : cases) shown("t-" + std::to_string(c.ago), "st-grill", c.ago);

  pass_ok();

  for (const auto& c : cases) EXPECT_EQ(state_of("t-" + std::to_string(c.ago)), c.state) << c.ago;
  EXPECT_TRUE(requests_to(print_instead_path("t-30000")).empty());
  EXPECT_EQ(requests_to(print_instead_path("t-30001")).size(), 1u);
}

TEST_F(KitchenWorker, AnUnconfirmedTicketGoesToPaperByItsRouteAndTheHubTakesItOffItsScreens) {
  FakeNetworkPrinter printer;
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
  const Case cases[] = {
      {"printed here", "till-1", true, false, "printed_instead", nullptr, true,
       {"kitchen_screen_missed:true", "tabs_changed", "tabs_changed"}},
      {"printed by till-2", "till-2", false, false, "printed_instead", "till-2", false,
       {"kitchen_screen_missed:true", "tabs_changed"}},
      {"no printer", "till-1", false, false, "not_shown", nullptr, false, {"kitchen_screen_gave_up", "tabs_changed"}},
      {"printed before", "till-1", true, true, "printed_instead", nullptr, false, {"tabs_changed"}},
  };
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
    const std::size_t before = events().size();

    EXPECT_FALSE(pass_ok()) << c.name;

    EXPECT_EQ(state_of(uuid), c.state) << c.name;
    EXPECT_EQ(row("SELECT last_error FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'"),
              "the kitchen screen did not take the ticket")
        << c.name;
    const auto told = requests_to(print_instead_path(uuid));
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(json::parse(told[0].body), (json{{"print_device_uuid", c.print_device}})) << c.name;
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

  pass_ok();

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
  exec("DELETE FROM branch_devices");

  EXPECT_FALSE(pass_ok());

  EXPECT_EQ(screen_row("t-due"), "waiting|1|no store hub address is set on this till|" + std::to_string(NOW + 5000) +
                                     "|NULL|NULL");
  EXPECT_EQ(printer.connections(1).size(), 1u);
  EXPECT_EQ(state_of("t-shown"), "printed_instead");
  EXPECT_TRUE(hub.calls().empty());
}

TEST_F(KitchenWorker, AStoppingTillEndsThePassBeforeItsDeliveriesAndPrints) {
  screen_station("st-grill", "screen", "till-2");
  queue("t-due", "screen");
  shown("t-shown", "st-grill", 60'000);
  till->stopping = true;

  EXPECT_FALSE(pass_ok());

  EXPECT_TRUE(hub.calls().empty());
  EXPECT_EQ(state_of("t-due"), "waiting");
  EXPECT_EQ(state_of("t-shown"), "shown");
}

}  // namespace

}  // namespace kitchen_worker_test
