/*
 * Checks a kitchen screen's poll of the hub, from the request that board_request builds to the
 * KitchenBoard or error code that kitchen_board makes of the answer. The BoardPoll fixture writes
 * stations into the till's store, scripts the hub's reply and polls with the waiter's session. The
 * recorded hub calls then show what was asked, and stay empty where the till must refuse before
 * asking.
 */
#include "kitchen/kitchen_board.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/kitchen_screen.hpp"
#include "kitchen/screen_session.hpp"
#include "records/time_util.hpp"
#include "tests/kitchen/hub_linked_till.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace kitchen_board_test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using kitchen_screen::KitchenScreenStation;
using testing_support::FakeResponse;
using testing_support::hub_ticket_json;
using testing_support::ScreenStation;

TEST(BoardRequest, TheHubHoldsAPollAtMost20SecondsAndTheTillWaits10More) {
  const std::vector<KitchenScreenStation> two{{"st-a", "Grill"}, {"st-b", "Bar"}};
  // A negative since becomes 0 and a wait above 20 becomes 20, so -5 and 300 give the same path as
  // 0 and 20. The limit is the wait after that cap plus 10 s: 7 gives 17 s and 300 gives 30 s. It
  // must be longer than the wait, or the till would give up on a poll the hub is still holding.
  const struct {
    std::vector<KitchenScreenStation> stations;
    std::int64_t since;
    std::uint64_t wait;
    const char* path;
    std::chrono::milliseconds limit;
  } cases[] = {
      {two, 0, 20, "/hub/v1/tickets?stations=st-a,st-b&since=0&wait=20", 30s},
      {two, -5, 300, "/hub/v1/tickets?stations=st-a,st-b&since=0&wait=20", 30s},
      {two, 0, 0, "/hub/v1/tickets?stations=st-a,st-b&since=0&wait=0", 10s},
      {two, 1, 7, "/hub/v1/tickets?stations=st-a,st-b&since=1&wait=7", 17s},
      // A uuid cannot add a station, a key or a path segment; the "," between stations stays.
      {{{"a/../b?c,d&e", "Odd"}, {"st-b", "Bar"}}, 42, 1, "/hub/v1/tickets?stations=a%2F..%2Fb%3Fc%2Cd%26e,st-b&since=42&wait=1",
       11s},
  };
  for (const auto& c : cases) {
    const kitchen_screen::BoardRequest request = kitchen_screen::board_request(c.stations, c.since, c.wait);
    EXPECT_EQ(request.path, c.path) << c.since << " " << c.wait;
    EXPECT_EQ(request.time_limit, c.limit) << c.since << " " << c.wait;
  }
}

class BoardPoll : public testing_support::HubLinkedTill {
 protected:
  // The default screen "till-1" is this till's own device uuid, so a station counts as shown here
  // unless a test names another screen or the output "print".
  void shows(const std::string& uuid, const std::string& name, std::int64_t sort_order, const std::string& output = "screen",
             const std::string& screen = "till-1") {
    add_screen_station(*this, ScreenStation{uuid, name, output, screen, sort_order});
  }

  // Can be called again within a test: the loops below rely on the newest answer replacing the one
  // before.
  void hub_answers(const std::string& body, int status = 200) {
    hub.on("GET", "/hub/v1/tickets", FakeResponse::json(status, body));
  }

  std::expected<KitchenBoard, errors::PosError> board(std::int64_t since = 0, std::uint64_t wait = 0) {
    return kitchen_screen::kitchen_board(*till, waiter_session, since, wait);
  }
};

TEST_F(BoardPoll, AsksForTheStationsShownHereAndGivesTheHubsTickets) {
  // Stored in the wrong order on purpose: sort_order 1 puts "st-a" ahead of "st-b" in both the
  // request and the board. "both" counts as shown on a screen, while "st-pass" only prints and
  // "st-elsewhere" belongs to another till, so neither is asked for.
  shows("st-b", "Bar", 2, "both");
  shows("st-a", "Grill", 1);
  shows("st-pass", "Pass", 0, "print");
  shows("st-elsewhere", "Pizza", 0, "screen", "till-9");
  const HubTicket ticket = testing_support::sample_ticket("t-1");
  // The extra key "held_ms" has no place in the expected KitchenBoard and must not make the answer
  // unreadable.
  hub_answers(json{{"seq", 12}, {"tickets", {hub_ticket_json(ticket)}}, {"now", 1'700'000'005'000}, {"held_ms", 3}}.dump());

  // Values outside the limits show that kitchen_board applies the same bounds as board_request:
  // the recorded target has since=0 and wait=20.
  const auto got = board(-5, 300);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const std::vector<KitchenScreenStation> stations{{"st-a", "Grill"}, {"st-b", "Bar"}};
  EXPECT_EQ(*got, (KitchenBoard{12, {ticket}, stations, 1'700'000'005'000}));
  EXPECT_EQ(kitchen_screen::kitchen_screen_stations(*till).value_or(std::vector<KitchenScreenStation>{}), stations);

  const auto calls = hub.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.method, "GET");
  EXPECT_EQ(calls[0].request.target, "/hub/v1/tickets?stations=st-a,st-b&since=0&wait=20");
  EXPECT_EQ(calls[0].request.body, "");
  EXPECT_EQ(calls[0].refusal, std::nullopt);
}

TEST_F(BoardPoll, HubTimeIsTheAnswersWholeNumberElseTheTillsClock) {
  shows("st-a", "Grill", 1);
  // 9223372036854775807 is the largest signed 64-bit value and is still taken; one more does not
  // fit and falls back to the till's clock, as do a fraction, a string and a missing key. A
  // negative whole number is taken as it is.
  const struct {
    const char* now;  // the JSON of "now"; none leaves the key out
    std::optional<std::int64_t> expected;  // none: the till's clock
  } cases[] = {
      {"1700000005000", 1'700'000'005'000},
      {"-7", -7},
      {"9223372036854775807", 9'223'372'036'854'775'807},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"\"1700000005000\"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string now = c.now ? std::string(",\"now\":") + c.now : "";
    // The value is spliced in as raw JSON text, so the number reaches the parser exactly as
    // written in the case.
    hub_answers(R"({"seq":0,"tickets":[])" + now + "}");
    // The fallback reads the real clock, so its exact value cannot be known. Readings taken before
    // and after the call bound it.
    const std::int64_t before = time_util::now_ms();
    const auto got = board();
    const std::int64_t after = time_util::now_ms();
    ASSERT_TRUE(got.has_value()) << (c.now ? c.now : "none") << ": " << got.error().message();
    if (c.expected) {
      EXPECT_EQ(got->hub_time, *c.expected) << c.now;
    } else {
      EXPECT_GE(got->hub_time, before) << (c.now ? c.now : "none");
      EXPECT_LE(got->hub_time, after) << (c.now ? c.now : "none");
    }
  }
}

TEST_F(BoardPoll, ATillShowingNoStationIsNoKitchenScreenAndAsksNothing) {
  shows("st-pass", "Pass", 0, "print");
  shows("st-elsewhere", "Pizza", 0, "screen", "till-9");
  const auto got = board();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "not_kitchen_screen");
  EXPECT_EQ(got.error().message(), "this till is not a kitchen screen");
  // The station check comes before the request, so a till with nothing to show never reaches the
  // hub.
  EXPECT_TRUE(hub.calls().empty());
}

TEST_F(BoardPoll, WithoutTablesTheTillIsNoScreenForSellingYetItsStationsPoll) {
  // These capabilities leave out the tables feature. That turns is_kitchen_screen false, yet
  // kitchen_board still polls for the station stored below, so the two answers must not be swapped
  // for each other.
  tenant_settings(json{{"capabilities", {"payment_method"}}});
  shows("st-a", "Grill", 1);
  {
    auto conn = connection();
    const auto screen = kitchen_screen::is_kitchen_screen(conn);
    ASSERT_TRUE(screen.has_value());
    EXPECT_FALSE(*screen);
  }
  hub_answers(R"({"seq":3,"tickets":[],"now":5})");
  const auto got = board();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->seq, 3);
}

TEST_F(BoardPoll, AnAnswerThatDoesNotReadIsUnreadable) {
  shows("st-a", "Grill", 1);
  json no_uuid = hub_ticket_json(testing_support::sample_ticket("t-1"));
  no_uuid.erase("uuid");
  // In turn: an empty body, no seq, no tickets, a seq that is a string, and a ticket without its
  // uuid. The last shows that one bad ticket makes the whole answer unreadable instead of being
  // left out of the board.
  const std::string answers[] = {
      "",
      R"({"tickets":[],"now":5})",
      R"({"seq":1,"now":5})",
      R"({"seq":"1","tickets":[]})",
      json{{"seq", 1}, {"tickets", {no_uuid}}}.dump(),
  };
  for (const std::string& answer : answers) {
    hub_answers(answer);
    const auto got = board();
    ASSERT_FALSE(got.has_value()) << answer;
    EXPECT_EQ(got.error().code(), "hub_answer_unreadable") << answer;
  }
  // A refusal that carries its own error_code passes that code on to the caller and is not turned
  // into "hub_answer_unreadable".
  hub_answers(R"({"error_code":"not_station_screen","message":"This till is not the kitchen screen of those stations."})",
              403);
  const auto refused = board();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_station_screen");
}

TEST_F(BoardPoll, OnlyASignedInActiveStaffMemberPolls) {
  shows("st-a", "Grill", 1);
  hub_answers(R"({"seq":0,"tickets":[]})");
  auth::Session unknown = waiter_session;
  // Only the session uuid is altered; the rest is the valid waiter session, so the failure comes
  // from looking that uuid up.
  unknown.session_uuid = "not-a-session";
  const auto expired = kitchen_screen::kitchen_board(*till, unknown, 0, 0);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "session_expired");

  // The session itself stays valid here. Staff status is checked on the poll too, so switching a
  // staff member off takes effect without a new sign-in.
  exec("UPDATE staff SET is_active = 0 WHERE uuid = 'waiter-1'");
  const auto inactive = board();
  ASSERT_FALSE(inactive.has_value());
  EXPECT_EQ(inactive.error().code(), "staff_inactive");
  EXPECT_TRUE(hub.calls().empty());
}

}  // namespace

}  // namespace kitchen_board_test
