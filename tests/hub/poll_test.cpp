/*
 * Checks the polling side of the hub at two levels. The first tests call the query reader, the
 * hold deadline, the station list, the presence record and the signal directly, with no requests.
 * The Polls tests then send signed requests through an in-process hub and compare the answers. A
 * poll carries a cursor in since and gets the tickets newer than it plus a new seq, and with wait
 * it is held until a publication brings something for it or the deadline passes. Tests of held
 * polls queue their requests with start, and these are answered during run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hub/poll_query.hpp"
#include "hub/screen_presence.hpp"
#include "tests/hub/hub_fixture.hpp"

namespace poll_test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::Answered;
using testing_support::HUB_NOW;
using testing_support::SCREEN;
using testing_support::Signing;
using testing_support::signed_request;

TEST(PollQuery, ReadsSinceAndWaitAsAForm) {
  // One string stands for both outcomes, so a single comparison covers the parsed values and the
  // refusal text.
  struct Case {
    const char* query;
    std::string read;  // "<since> <wait> <stations>" or the refusal
  };
  // In a form a bare + means a space, so since=+5 reads as " 5" and is refused, while %2B5 decodes
  // to "+5" and gives 5. A negative since is accepted but a negative wait is not. A field given
  // twice is refused even when both values agree.
  const std::vector<Case> cases = {
      {"", "0 0 -"},
      {"since=41&wait=20", "41 20 -"},
      {"since=-5", "-5 0 -"},
      {"since=%2B5&wait=%2B3", "5 3 -"},
      {"since=+5", "invalid digit found in string"},
      {"since=", "cannot parse integer from empty string"},
      {"since", "cannot parse integer from empty string"},
      {"wait=-1", "invalid digit found in string"},
      {"wait=abc", "invalid digit found in string"},
      {"since=1&since=2", "duplicate field `since`"},
      {"wait=1&wait=1", "duplicate field `wait`"},
      {"since=99999999999999999999", "number too large to fit in target type"},
      {"stations=a&stations=b&other=x&&since=3", "3 0 -"},
  };
  for (const auto& c : cases) {
    // With false the stations field is treated like an unknown one: it may appear twice and still
    // reads as absent.
    const auto read = server::read_poll_query(c.query, false);
    const std::string got = read ? std::to_string(read->since) + " " + std::to_string(read->wait) + " " +
                                       read->stations.value_or("-")
                                 : read.error();
    EXPECT_EQ(got, c.read) << c.query;
  }
  // With true the field is decoded (%2C to a comma, + to a space) and a second one is refused.
  EXPECT_EQ(server::read_poll_query("stations=a%2Cb+c&since=1", true)->stations, "a,b c");
  EXPECT_EQ(server::read_poll_query("stations=a&stations=b", true).error(), "duplicate field `stations`");
}

// The cap has to apply before the wait becomes a signed duration; otherwise UINT64_MAX could wrap
// round to a deadline in the past.
TEST(PollQuery, HoldsAtMostTwentySeconds) {
  const auto start = steady_clock::now();
  for (const auto& [wait, held] : std::vector<std::pair<std::uint64_t, int>>{{0, 0}, {5, 5}, {20, 20}, {3600, 20},
                                                                              {UINT64_MAX, 20}})
    EXPECT_EQ(server::hold_deadline(start, wait) - start, std::chrono::seconds(held)) << wait;
}

// Pieces are trimmed and empty ones dropped, but order and duplicates stay, so callers must cope
// with the same station twice.
TEST(PollQuery, BuildsTheStationListFromItsPieces) {
  using List = std::vector<std::string>;
  EXPECT_EQ(server::station_list(" st-1 ,, st-2\t"), (List{"st-1", "st-2"}));
  EXPECT_EQ(server::station_list("st-1,st-1"), (List{"st-1", "st-1"}));
  EXPECT_EQ(server::station_list(","), List{});
  EXPECT_EQ(server::station_list(""), List{});
}

TEST(ScreenPresence, WatchesAStationFor25SecondsAfterItsLatestPoll) {
  std::int64_t now = HUB_NOW;
  // The clock reads the local by reference, so assigning now moves time without sleeping.
  server::ScreenPresence presence([&] { return now; });
  EXPECT_FALSE(presence.is_watched("st-grill"));
  presence.record(SCREEN, {"st-grill", "st-grill"});
  // The limit is inclusive: 25,000 ms after the poll the station still counts as watched, and one
  // millisecond later it does not.
  now = HUB_NOW + 25'000;
  EXPECT_TRUE(presence.is_watched("st-grill"));
  now = HUB_NOW + 25'001;
  EXPECT_FALSE(presence.is_watched("st-grill"));
  EXPECT_FALSE(presence.is_watched("st-bar"));
}

// Publishing 7 twice must still change the version. A waiter that compared values instead would
// sleep through the second publication.
TEST(TicketSignal, ChangesItsVersionWithEveryPublication) {
  server::TicketSignal signal;
  auto first = signal.subscribe();
  signal.publish(7);
  signal.publish(7);
  auto second = signal.subscribe();
  EXPECT_NE(first.seen, second.seen);
  EXPECT_EQ(signal.value(), 7);
}

class Polls : public testing_support::HubCore {
 protected:
  // The query is appended to the path as it stands, so it brings its own leading question mark.
  server::Request states(const std::string& query, const std::string& device = testing_support::TILL_A) {
    return signed_request("GET", "/hub/v1/tickets/states" + query, {}, Signing{.device = device, .timestamp = now});
  }
  // Signed at the hub's time, which some tests move on.
  server::Request board(const std::string& query, const std::string& device = SCREEN) {
    return signed_request("GET", "/hub/v1/tickets" + query, {}, Signing{.device = device, .timestamp = now});
  }
  // Asks without a wait, so it returns at once with the seq to use as a cursor for what comes
  // later.
  std::int64_t seq() { return send(states("")).json()["seq"].get<std::int64_t>(); }
  static std::vector<std::string> uuids(const Answered& a) {
    std::vector<std::string> out;
    // The named body keeps the array alive for the whole loop. Being const, its lookup needs the
    // key to exist, so pass only answers that carry tickets.
    const nlohmann::json body = a.json();
    for (const auto& t : body["tickets"]) out.push_back(t["uuid"]);
    return out;
  }
  // A request answered after the run of the io loop, with the time it took.
  struct Timed {
    std::shared_ptr<std::optional<Answered>> answer;
    steady_clock::time_point started = steady_clock::now();
  };
};

TEST_F(Polls, AnswersAtOnceWithoutAWait) {
  const auto answered = send(states(""));
  EXPECT_EQ(answered.status, 200u);
  EXPECT_EQ(answered.body, R"({"now":1718000000000,"seq":0,"tickets":[]})");
}

TEST_F(Polls, RefusesABadQueryInPlainText) {
  const auto refused = send(states("?since=+5"));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body, "Failed to deserialize query string: invalid digit found in string");
}

// The ticket is posted 200 ms into a 20 second hold. Finishing within 10 seconds shows that the
// ticket ended the hold and not the deadline.
TEST_F(Polls, EndsAHoldAtOnceWhenATicketArrives) {
  const auto started = steady_clock::now();
  auto waiting = start(states("?wait=20"));
  auto posting = start(signed_request("POST", "/hub/v1/tickets", ticket_post("t-1").dump()), milliseconds(200));
  run();
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(waiting->has_value());
  EXPECT_EQ(uuids(**waiting), std::vector<std::string>{"t-1"});
  EXPECT_EQ((**waiting).json()["seq"], (**posting).json()["ticket"]["seq"]);
}

// One publication has to release three separate holds, the screen's among them; no waiter may use
// it up for the others.
TEST_F(Polls, EndsTheHoldOfEveryWaitingTillWithTheSameTicket) {
  std::vector<std::shared_ptr<std::optional<Answered>>> waiting;
  for (const char* device : {testing_support::TILL_A, testing_support::SPEC_TILL, SCREEN})
    waiting.push_back(start(states("?wait=20", device)));
  start(signed_request("POST", "/hub/v1/tickets", ticket_post("t-1").dump()), milliseconds(200));
  run();
  for (const auto& answer : waiting) {
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(uuids(**answer), std::vector<std::string>{"t-1"});
  }
}

TEST_F(Polls, WaitsOnToTheSameDeadlineAfterAWakeUpWithNothingNew) {
  post("t-1");
  const std::int64_t cursor = seq();
  const auto started = steady_clock::now();
  auto waiting = start(states("?wait=1&since=" + std::to_string(cursor)));
  boost::asio::steady_timer nudge(io, milliseconds(200));
  // Publishing the same value again wakes the poll with no new ticket to return.
  nudge.async_wait([this](const boost::system::error_code&) { state->signal.publish(state->signal.value()); });
  run();
  // An answer right after the nudge would take about 200 ms, so the full second shows that the
  // poll went back to waiting.
  EXPECT_GE(steady_clock::now() - started, milliseconds(1000));
  EXPECT_EQ(uuids(**waiting), std::vector<std::string>{});
  EXPECT_EQ((**waiting).json()["seq"], cursor);
}

TEST_F(Polls, AnswersEveryTillTheSameTickets) {
  post("t-1");
  post("t-2", "st-bar");
  EXPECT_EQ(uuids(send(states("?since=-5"))), (std::vector<std::string>{"t-1", "t-2"}));
  EXPECT_EQ(send(states("?since=-5", SCREEN)).body, send(states("?since=-5")).body);
  // A cursor ahead of the newest ticket gets an empty list and the hub's own seq, not its 1000
  // echoed back. A till with such a cursor can thus fall back to the real position.
  const auto ahead = send(states("?since=1000&stations=ignored"));
  EXPECT_EQ(uuids(ahead), std::vector<std::string>{});
  EXPECT_LT(ahead.json()["seq"].get<std::int64_t>(), 1000);
}

TEST_F(Polls, PublishesTheAnswersSeqWhenItReturnsTicketsNewerThanTheSignal) {
  post("t-1");
  // Puts the signal behind the stored ticket. The next poll finds t-1 anyway and must lift the
  // signal to the seq it answers with.
  state->signal.publish(0);
  const auto answered = send(states(""));
  EXPECT_EQ(state->signal.value(), answered.json()["seq"].get<std::int64_t>());
}

TEST_F(Polls, RefusesABoardOfStationsThisScreenDoesNotShow) {
  struct Case {
    const char* query;
    std::string expected;
  };
  // Lists with no station left after trimming, such as a lone comma, are refused as unnamed.
  // Otherwise a single station that isn't this screen's refuses the whole list, even beside
  // st-grill, which is accepted alone.
  const std::vector<Case> cases = {
      {"", "422 stations_needed"},
      {"?stations=%2C", "422 stations_needed"},
      {"?stations=,+,", "422 stations_needed"},
      {"?stations=st-grill,st-bar", "403 not_station_screen"},
      {"?stations=st-pass", "403 not_station_screen"},
      {"?stations=st-missing", "403 not_station_screen"},
      {"?stations=st-old", "200"},
      {"?stations=+st-grill+,,st-old", "200"},
  };
  for (const auto& c : cases) {
    const auto answered = send(board(c.query));
    const std::string got =
        answered.status == 200 ? "200" : std::to_string(answered.status) + " " + answered.code();
    EXPECT_EQ(got, c.expected) << c.query;
  }
  EXPECT_EQ(send(board("?stations=st-bar")).message(), "This till is not the kitchen screen of those stations.");
  EXPECT_EQ(send(board("")).message(), "Name the stations this screen shows.");
}

// The refused list contains st-grill too, yet leaves no trace, so presence has to be recorded
// after the station check.
TEST_F(Polls, RecordsPresenceOnlyForABoardThatPassedItsCheck) {
  send(board("?stations=st-grill,st-bar"));
  EXPECT_FALSE(state->presence.is_watched("st-grill"));
  send(board("?stations=st-grill"));
  EXPECT_TRUE(state->presence.is_watched("st-grill"));
}

TEST_F(Polls, HandsAScreenItsTicketsOnceAndStampsTheFirstDelivery) {
  post("t-1");
  post("t-2", "st-bar");
  const auto first = send(board("?stations=st-grill,st-grill&since=0"));
  ASSERT_EQ(uuids(first), std::vector<std::string>{"t-1"});
  const auto ticket = first.json()["tickets"][0];
  EXPECT_EQ(ticket["delivered_at"], HUB_NOW);
  // If stamping the delivery pushed the ticket's seq beyond the answer's, the next poll from that
  // cursor would return the same ticket again.
  EXPECT_LE(ticket["seq"].get<std::int64_t>(), first.json()["seq"].get<std::int64_t>());
  const auto again = send(board("?stations=st-grill&since=" + std::to_string(first.json()["seq"].get<std::int64_t>())));
  EXPECT_EQ(uuids(again), std::vector<std::string>{});
  now = HUB_NOW + 5'000;
  // Without since the board is read from the start, so the ticket comes back five seconds later,
  // still with its first delivery time.
  EXPECT_EQ(send(board("?stations=st-grill")).json()["tickets"][0]["delivered_at"], HUB_NOW) << "kept";
}

TEST_F(Polls, ShowsABumpedTicketForTwoHours) {
  post("t-1");
  ASSERT_EQ(send(signed_request("POST", "/hub/v1/tickets/t-1/bump", {}, Signing{.device = SCREEN})).status, 200u);
  // Two hours are 7,200,000 ms, counted from the bump at HUB_NOW. The ticket still shows at
  // exactly that age and is gone one millisecond later.
  now = HUB_NOW + 7'200'000;
  EXPECT_EQ(uuids(send(board("?stations=st-grill"))), std::vector<std::string>{"t-1"});
  now = HUB_NOW + 7'200'001;
  EXPECT_EQ(uuids(send(board("?stations=st-grill"))), std::vector<std::string>{});
}

TEST_F(Polls, LeavesOutATicketTakenOffTheScreen) {
  post("t-1");
  ASSERT_EQ(send(signed_request("POST", "/hub/v1/tickets/t-1/print-instead", "{}")).status, 200u);
  EXPECT_EQ(uuids(send(board("?stations=st-grill"))), std::vector<std::string>{});
}

TEST_F(Polls, WakesABoardForAnotherStationsTicketAndWaitsOn) {
  const std::int64_t cursor = seq();
  const auto started = steady_clock::now();
  // The bar's ticket moves the signal but is filtered out of this board, so the hold must run its
  // full second and end empty.
  auto waiting = start(board("?stations=st-grill&wait=1&since=" + std::to_string(cursor)));
  auto posting = start(signed_request("POST", "/hub/v1/tickets", ticket_post("t-bar", "st-bar").dump()),
                       milliseconds(200));
  run();
  EXPECT_EQ((**posting).status, 201u);
  EXPECT_GE(steady_clock::now() - started, milliseconds(1000));
  EXPECT_EQ(uuids(**waiting), std::vector<std::string>{});

  const auto again = steady_clock::now();
  // The cursor still lies before t-bar, so that ticket is newer than since but must neither end
  // this hold nor appear. Only t-grill does.
  waiting = start(board("?stations=st-grill&wait=20&since=" + std::to_string(cursor)));
  posting = start(signed_request("POST", "/hub/v1/tickets", ticket_post("t-grill").dump()), milliseconds(200));
  run();
  EXPECT_LT(steady_clock::now() - again, std::chrono::seconds(10));
  EXPECT_EQ(uuids(**waiting), std::vector<std::string>{"t-grill"});
}

}  // namespace poll_test
