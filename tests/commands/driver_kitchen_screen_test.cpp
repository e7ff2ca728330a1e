// The kitchen screen through the headless driver: the board's long poll, the stations, and ready, bump and
// recall on tickets of the store hub (the fake hub in hub mode).
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/commands/driver_store_hub.hpp"

namespace driver_kitchen_screen_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using testing_support::clock_ms;
using testing_support::StoreHub;

// An ordered_json yields its keys in the order they were written, so comparing this list checks
// the order of an answer; a plain json would hand them back sorted.
std::vector<std::string> keys(const Ordered& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// The driver's till shows the Grill and the Bar; the branch's hub is `hub`.
class KitchenScreen : public StoreHub, public testing_support::RestaurantTill {
 protected:
  // The hub is built first, so the shop can name it.
  explicit KitchenScreen(bool shows_stations = true, bool hub_addressed = true)
      : RestaurantTill({.hub = published(hub_addressed), .kitchen_screen = shows_stations}) {}

  // With `wait` left at 0 the poll asks the hub not to hold the request. `since` is the `seq` of
  // an earlier answer, or 0 to start from the beginning.
  Ordered board(std::int64_t since, std::int64_t wait = 0) {
    return till.ok("kitchen_board", {{"session", waiter}, {"since", since}, {"waitSeconds", wait}});
  }
  // Keys in `more` are laid over the two common ones, and a key of the same name would win. The
  // whole answer comes back, with its "ok" or "error" still around it, so one helper serves both
  // the accepted and the refused actions.
  Ordered act(const std::string& cmd, const std::string& ticket_uuid, Json more = Json::object()) {
    Json args = {{"session", waiter}, {"ticketUuid", ticket_uuid}};
    args.update(more);
    return till.call(cmd, std::move(args));
  }
  // The round trip through text turns the ordered value into a plain Json, so its parts can be
  // kept and compared as Json by the tests.
  static Json ticket_lines(const Ordered& ticket) { return Json::parse(ticket["lines"].dump()); }
};

// This till shows no station; the hub has an address.
class NotAScreen : public KitchenScreen {
 protected:
  NotAScreen() : KitchenScreen(false) {}
};

// The back office names the hub without an address.
class HubWithoutAddress : public KitchenScreen {
 protected:
  HubWithoutAddress() : KitchenScreen(true, false) {}
};

// No hub and no screen station.
class PrintingTill : public testing_support::RestaurantTill {};

// Each case carries a session the till does not know together with one fault in its arguments.
// Were the session checked first, every case would answer session_expired, as the two whole calls
// at the end do.
TEST_F(KitchenScreen, ArgumentsAreRefusedBeforeTheSessionIsChecked) {
  // 9223372036854775808 below is one more than a signed 64-bit integer holds, so that `since` is
  // refused like the fractional one and not wrapped to a negative cursor.
  const Json unknown = testing_support::cashier_session();
  const struct {
    const char* cmd;
    Json args;
  } cases[] = {
      {"kitchen_board", {{"session", unknown}, {"since", 0}}},
      {"kitchen_board", {{"session", unknown}, {"since", 0}, {"waitSeconds", -1}}},
      {"kitchen_board", {{"session", unknown}, {"since", 0}, {"waitSeconds", 1.5}}},
      {"kitchen_board", {{"session", unknown}, {"since", 1.5}, {"waitSeconds", 0}}},
      {"kitchen_board", {{"session", unknown}, {"since", 9223372036854775808ull}, {"waitSeconds", 0}}},
      {"kitchen_ready", {{"session", unknown}, {"ticketUuid", "t-1"}, {"lineUuids", nullptr}}},
      {"kitchen_ready", {{"session", unknown}, {"ticketUuid", "t-1"}, {"lineUuids", {1}}, {"ready", true}}},
      {"kitchen_ready", {{"session", unknown}, {"ticketUuid", "t-1"}, {"ready", "yes"}}},
      {"kitchen_bump", {{"session", unknown}}},
      {"kitchen_recall", {{"session", nullptr}, {"ticketUuid", "t-1"}}},
      {"take_ready_notices", Json::object()},
  };
  for (const auto& c : cases) {
    // The brackets matter: " " joined to the dumped string gives a std::string first, while two
    // bare character pointers could not be added.
    SCOPED_TRACE(c.cmd + (" " + c.args.dump()));
    // A refusal of arguments is plain text; the refusals that carry a code are objects, so the
    // type alone tells the two apart.
    EXPECT_TRUE(till.error(c.cmd, c.args).is_string());
  }
  EXPECT_TRUE(hub.calls().empty());
  // The same session with whole arguments reaches the session check.
  EXPECT_EQ(till.refusal("kitchen_board", {{"session", unknown}, {"since", 0}, {"waitSeconds", 0}}),
            "session_expired");
  // This one needs no `lineUuids` or `ready`: the session and the ticket are whole arguments for a
  // bump.
  EXPECT_EQ(till.refusal("kitchen_bump", {{"session", unknown}, {"ticketUuid", "t-1"}}), "session_expired");
}

// Follows the cursor through three polls: from 0 with an empty hub, from the first `seq` after one
// ticket is stored, and from the second `seq`, when nothing is left to show.
TEST_F(KitchenScreen, TheBoardAnswersItsKeysInOrderWithTheHubsTicketsAndThisTillsStations) {
  // The exact time cannot be known beforehand, so `hub_time` must fall between clock readings
  // taken before and after the poll.
  const std::int64_t before = clock_ms();
  const Ordered first = board(0);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"seq", "tickets", "stations", "hub_time"}));
  EXPECT_EQ(first["tickets"], Ordered::array());
  const Ordered stations =
      Ordered::parse(R"([{"uuid":"station-grill","name":"Grill"},{"uuid":"station-bar","name":"Bar"}])");
  EXPECT_EQ(first["stations"], stations);
  EXPECT_GE(first["hub_time"].get<std::int64_t>(), before);
  EXPECT_LE(first["hub_time"].get<std::int64_t>(), clock_ms());

  store(order("t-1"));
  const Ordered shown = board(first["seq"]);
  ASSERT_EQ(shown["tickets"].size(), 1u);
  const Ordered& ticket = shown["tickets"][0];
  // The expected keys come from an empty HubTicket written as JSON, so a field added to that type
  // is expected on the board as well, in the same place.
  EXPECT_EQ(keys(ticket), keys(Ordered::parse(HubTicket{}.to_json_text())));
  EXPECT_EQ(ticket["uuid"], "t-1");
  EXPECT_EQ(ticket["place"], "Table 4");
  EXPECT_EQ(keys(ticket["lines"][0]).back(), "ready_by_done");
  EXPECT_GT(shown["seq"].get<std::int64_t>(), first["seq"].get<std::int64_t>());

  // Nothing newer than the last answer.
  EXPECT_EQ(board(shown["seq"])["tickets"], Ordered::array());
  // The stations without a session.
  EXPECT_EQ(till.ok("kitchen_screen_stations"), stations);
}

// Out-of-range numbers are brought to the nearest limit and not refused here: since -5 with wait
// 60 goes out as since=0&wait=20, while 41 and 0 pass unchanged. A negative wait is another matter
// and is refused as an argument.
TEST_F(KitchenScreen, TheBoardAsksForItsStationsFromTheCursorForAtMostTwentySeconds) {
  const struct {
    std::int64_t since;
    std::int64_t wait;
    const char* query;
  } cases[] = {
      {41, 0, "since=41&wait=0"},
      {-5, 60, "since=0&wait=20"},
      {0, 20, "since=0&wait=20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Forgets the requests of the earlier cases, so that the single one expected below belongs to
    // this case.
    hub.clear_calls();
    board(c.since, c.wait);
    const auto asked = accepted("/hub/v1/tickets");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].query, std::string("stations=station-grill,station-bar&") + c.query);
  }
}

// A missing `now` and a fractional one, 1.5, both fall back to the till's clock; neither makes the
// poll fail, and `seq` still arrives as 5.
TEST_F(KitchenScreen, TheHubsTimeIsItsNowWhenThatIsAWholeNumberElseThisTillsClock) {
  const struct {
    const char* answer;
    std::optional<std::int64_t> hub_time;  // none: the till's clock
  } cases[] = {
      {R"({"seq":5,"tickets":[],"now":1700000000123})", 1700000000123},
      {R"({"seq":5,"tickets":[]})", std::nullopt},
      {R"({"seq":5,"tickets":[],"now":1.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The queued answer stands in for the hub's own, which lets the test leave out `now` or spoil
    // it.
    hub.queue("GET", "/hub/v1/tickets", testing_support::FakeResponse::json(200, c.answer));
    const std::int64_t before = clock_ms();
    const Ordered answer = board(0);
    EXPECT_EQ(answer["seq"], 5);
    if (c.hub_time) {
      EXPECT_EQ(answer["hub_time"], *c.hub_time);
    } else {
      EXPECT_GE(answer["hub_time"].get<std::int64_t>(), before);
      EXPECT_LE(answer["hub_time"].get<std::int64_t>(), clock_ms());
    }
  }
}

// The cases work on one ticket and build on each other: the empty list leaves both lines as they
// were, the missing list marks them all ready, and the last case takes that back. In another order
// the last case would prove nothing.
TEST_F(KitchenScreen, ReadyNamesTheLinesOrNullForAllAndAnEmptyListChangesNone) {
  const HubTicket stored = store(order("t-1"));
  const struct {
    const char* name;
    Json more;
    Json sent_lines;
    bool lines_ready;
  } cases[] = {
      {"empty list", {{"lineUuids", Json::array()}, {"ready", true}}, Json::array(), false},
      {"no list", {{"ready", true}}, nullptr, true},
      {"null, not ready", {{"lineUuids", nullptr}, {"ready", false}}, nullptr, false},
  };
  // Holds the ticket's last `seq`. It must grow with every action, even the one with an empty list
  // that changes no line.
  std::int64_t seq = stored.seq;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub.clear_calls();
    const Ordered answer = act("kitchen_ready", "t-1", c.more);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const Ordered& ticket = answer["ok"];
    EXPECT_EQ(keys(ticket).size(), 29u);
    EXPECT_GT(ticket["seq"].get<std::int64_t>(), seq);
    seq = ticket["seq"];
    EXPECT_EQ(ticket["updated_by_staff_name"], "Achieng Otieno");
    for (const auto& line : ticket["lines"]) EXPECT_EQ(!line["ready_at"].is_null(), c.lines_ready) << line.dump();
    EXPECT_EQ(!ticket["ready_at"].is_null(), c.lines_ready);

    const auto sent = accepted("/hub/v1/tickets/t-1/ready");
    ASSERT_EQ(sent.size(), 1u);
    const Json body = Json::parse(sent[0].body);
    // A missing list and a null one both reach the hub as null, meaning all lines, whereas an
    // empty list must stay empty; mixing them up would mark the whole ticket.
    EXPECT_EQ(body["line_uuids"], c.sent_lines);
    EXPECT_EQ(body["ready"], c.more["ready"]);
    EXPECT_EQ(body["staff_name"], "Achieng Otieno");
    EXPECT_EQ(body["staff_uuid"], "staff-waiter");
  }
}

// Line l-1 is marked by hand and l-2 only by the bump, which `ready_by_done` records as false and
// true. Recall uses that difference: it clears l-2 and leaves l-1 with its first time.
TEST_F(KitchenScreen, BumpKeepsItsTimeAndRecallKeepsTheDishMarkedByHand) {
  store(order("t-1"));
  const Ordered by_hand = act("kitchen_ready", "t-1", {{"lineUuids", {"l-1"}}, {"ready", true}})["ok"];
  const Json hand_time = ticket_lines(by_hand)[0]["ready_at"];
  ASSERT_FALSE(hand_time.is_null());

  const Ordered bumped = act("kitchen_bump", "t-1")["ok"];
  ASSERT_FALSE(bumped["bumped_at"].is_null()) << bumped.dump();
  EXPECT_EQ(ticket_lines(bumped)[0]["ready_by_done"], false);
  EXPECT_EQ(ticket_lines(bumped)[1]["ready_by_done"], true);
  // A second bump is accepted but must not move the time of the first.
  const Ordered again = act("kitchen_bump", "t-1")["ok"];
  EXPECT_EQ(again["bumped_at"], bumped["bumped_at"]);

  // Has to stand between the bump and the recall, because it is the bumped state that makes the
  // hub refuse a change to a line.
  const Ordered refused = act("kitchen_ready", "t-1", {{"lineUuids", {"l-2"}}, {"ready", false}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "kitchen_ticket_done");

  const Ordered recalled = act("kitchen_recall", "t-1")["ok"];
  EXPECT_TRUE(recalled["bumped_at"].is_null());
  EXPECT_EQ(ticket_lines(recalled)[0]["ready_at"], hand_time);
  EXPECT_TRUE(ticket_lines(recalled)[1]["ready_at"].is_null());
  // With l-2 open again the ticket as a whole is no longer ready, although l-1 still is.
  EXPECT_TRUE(recalled["ready_at"].is_null());
}

TEST_F(KitchenScreen, TheHubRefusesTheActionsOfATillThatIsNotTheStationsScreen) {
  store(order("t-pass", "station-pass"));
  const Json ready = {{"ready", true}};
  for (const char* cmd : {"kitchen_ready", "kitchen_bump", "kitchen_recall"}) {
    SCOPED_TRACE(cmd);
    // Only kitchen_ready takes `ready`; without it the command would be refused for its arguments
    // and never reach the station check.
    const Ordered answer = act(cmd, "t-pass", std::string(cmd) == "kitchen_ready" ? ready : Json::object());
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], "not_station_screen");
    // The till puts "the store hub refused: " before the hub's own sentence, so the text shows who
    // refused.
    EXPECT_EQ(answer["error"]["message"],
              "the store hub refused: This till is not the kitchen screen of that station.");
  }
  EXPECT_EQ(till.refusal("kitchen_bump", {{"session", waiter}, {"ticketUuid", "t-none"}}), "kitchen_ticket_unknown");
}

// The refusal comes from the till itself, which the empty list of hub calls proves; asking for the
// stations is still answered, with an empty list.
TEST_F(NotAScreen, TheBoardNeedsAStationOnThisTillBeforeAnyRequest) {
  EXPECT_EQ(till.refusal("kitchen_board", {{"session", waiter}, {"since", 0}, {"waitSeconds", 0}}),
            "not_kitchen_screen");
  EXPECT_EQ(till.ok("kitchen_screen_stations"), Ordered::array());
  EXPECT_TRUE(hub.calls().empty());
}

// Both the station and the hub are missing here, and the code names the station, so that check
// comes before the one for the hub.
TEST_F(PrintingTill, TheBoardNeedsAStationAlsoWithoutAHub) {
  EXPECT_EQ(till.refusal("kitchen_board", {{"session", waiter}, {"since", 0}, {"waitSeconds", 20}}),
            "not_kitchen_screen");
  EXPECT_EQ(till.ok("kitchen_screen_stations"), Ordered::array());
}

// The ticket really is in the hub's store, so hub_not_set cannot be mistaken for an unknown
// ticket. Storing it leaves no entry in the calls, which keeps the last check meaningful.
TEST_F(HubWithoutAddress, NothingGoesToAHubWithoutAnAddress) {
  store(order("t-1"));
  EXPECT_EQ(till.refusal("kitchen_board", {{"session", waiter}, {"since", 0}, {"waitSeconds", 0}}), "hub_not_set");
  EXPECT_EQ(act("kitchen_ready", "t-1", {{"ready", true}})["error"]["code"], "hub_not_set");
  EXPECT_EQ(act("kitchen_bump", "t-1")["error"]["code"], "hub_not_set");
  EXPECT_EQ(act("kitchen_recall", "t-1")["error"]["code"], "hub_not_set");
  EXPECT_TRUE(hub.calls().empty());
}

}  // namespace

}  // namespace driver_kitchen_screen_test
