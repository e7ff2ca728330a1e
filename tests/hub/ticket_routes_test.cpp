/*
 * Sends signed requests to the hub's ticket routes and checks the status, error code, JSON body
 * and the sequence number last published on the state's signal. Requests speak either for the till
 * that sends tickets or for the kitchen screen, because the routes answer the two differently.
 * Tests set up what the hub holds by posting tickets, recording a screen's presence and moving the
 * clock, so the order of steps within a test matters. Several put the signal back to 0 before a
 * request, so that a later value shows whether that request published.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/hub/hub_fixture.hpp"

namespace ticket_routes_test {

using testing_support::Answered;
using testing_support::SCREEN;
using testing_support::Signing;
using testing_support::signed_request;
using testing_support::TILL_A;

class TicketRoutes : public testing_support::HubCore {
 protected:
  Answered post_body(const nlohmann::json& body, const std::string& device = TILL_A) {
    return send(signed_request("POST", "/hub/v1/tickets", body.dump(), Signing{.device = device}));
  }
  // Speaks as the kitchen screen unless told otherwise, while post_body speaks as the till. The
  // empty default body matters: some actions accept it and "ready" refuses it.
  Answered act(const std::string& uuid, const std::string& action, const std::string& body = {},
               const std::string& device = SCREEN) {
    return send(signed_request("POST", "/hub/v1/tickets/" + uuid + "/" + action, body, Signing{.device = device}));
  }
  // Folds an answer into one comparable string. A status below 300 gives just the number, as
  // "200"; others add code and message, as "409 no_screen: No kitchen screen is showing Grill
  // now."
  static std::string outcome(const Answered& a) {
    if (a.status < 300) return std::to_string(a.status);
    return std::to_string(a.status) + " " + a.code() + ": " + a.message();
  }
};

TEST_F(TicketRoutes, StoresATicketOnceAndAnswersTheStoredOneWhenPostedAgain) {
  const auto first = post_body(ticket_post("t-1"));
  ASSERT_EQ(first.status, 201u) << first.body;
  EXPECT_FALSE(first.json()["repeated"].get<bool>());
  const std::int64_t seq = first.json()["ticket"]["seq"].get<std::int64_t>();
  EXPECT_EQ(state->signal.value(), seq);

  // The first post left the signal at seq, so publishing that same seq again would go unnoticed.
  // From 0, it would show.
  state->signal.publish(0);
  nlohmann::json changed = ticket_post("t-1");
  // The repeat differs from the stored ticket, so getting "T1" back rather than "T9" proves that
  // the stored row is answered and not overwritten.
  changed["place"] = "T9";
  const auto second = post_body(changed);
  EXPECT_EQ(second.status, 200u);
  EXPECT_TRUE(second.json()["repeated"].get<bool>());
  EXPECT_EQ(second.json()["ticket"]["place"], "T1");
  EXPECT_EQ(state->signal.value(), 0) << "a repeat publishes nothing";
}

TEST_F(TicketRoutes, RefusesATicketThatNeedsAScreenNobodyShows) {
  const auto refused = post_body(ticket_post("t-1", "st-grill", true));
  EXPECT_EQ(outcome(refused), "409 no_screen: No kitchen screen is showing Grill now.");
  // An empty station name is not refused as invalid here; it goes into the message as it is, which
  // leaves two spaces between "showing" and "now".
  nlohmann::json blank = ticket_post("t-2", "st-grill", true);
  blank["station_name"] = "";
  EXPECT_EQ(post_body(blank).message(), "No kitchen screen is showing  now.");

  const auto without_screen = post_body(ticket_post("t-3"));
  EXPECT_EQ(without_screen.status, 201u);
  EXPECT_FALSE(without_screen.json()["screen_online"].get<bool>());

  // t-3 is already stored, so this post gets 200 although it needs a screen and none is online. A
  // retry must find its ticket before the screen check can refuse it.
  const auto held = post_body(ticket_post("t-3", "st-grill", true));
  EXPECT_EQ(held.status, 200u);
  EXPECT_TRUE(held.json()["repeated"].get<bool>());
  EXPECT_FALSE(held.json()["screen_online"].get<bool>());
  EXPECT_EQ(send(signed_request("GET", "/hub/v1/tickets/states")).json()["tickets"].size(), 1u)
      << "the refused tickets were not stored";
}

TEST_F(TicketRoutes, StoresATicketForAWatchedStation) {
  // With the screen recorded as showing st-grill, the kind of post that gets 409 without a screen
  // is stored.
  state->presence.record(SCREEN, {"st-grill"});
  const auto stored = post_body(ticket_post("t-1", "st-grill", true));
  EXPECT_EQ(stored.status, 201u);
  EXPECT_TRUE(stored.json()["screen_online"].get<bool>());
}

TEST_F(TicketRoutes, RefusesPostsThatDoNotRead) {
  // Starts from a fresh valid ticket each time and returns text, so a case fails for its own
  // change alone, and text that is no JSON can be built too.
  const auto with = [](std::function<void(nlohmann::json&)> change) {
    nlohmann::json body = ticket_post("t-1");
    change(body);
    return body.dump();
  };
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Two codes are told apart: invalid_ticket when the body does not read as a ticket (wrong type,
  // null, missing field, trailing text), and kitchen_ticket_invalid when it reads but breaks a
  // rule, such as 201 lines or a blank name.
  const std::vector<Case> cases = {
      {"a quantity as a number", with([](auto& b) { b["lines"][0]["quantity"] = 1; }), "invalid_ticket"},
      {"a line without a name", with([](auto& b) { b["lines"][0].erase("name"); }), "invalid_ticket"},
      {"text after the object", with([](auto&) {}) + " x", "invalid_ticket"},
      {"needs_screen as null", with([](auto& b) { b["needs_screen"] = nullptr; }), "invalid_ticket"},
      {"alerts as null", with([](auto& b) { b["alerts"] = nullptr; }), "invalid_ticket"},
      {"a ticket number with a fraction", with([](auto& b) { b["ticket_number"] = 7.5; }), "invalid_ticket"},
      {"201 lines", with([](auto& b) { b["lines"] = std::vector<nlohmann::json>(201, b["lines"][0]); }),
       "kitchen_ticket_invalid"},
      {"a blank dish name", with([](auto& b) { b["lines"][0]["name"] = "  "; }), "kitchen_ticket_invalid"},
      {"another kind", with([](auto& b) { b["kind"] = "starter"; }), "kitchen_ticket_invalid"},
  };
  for (const auto& c : cases) {
    const auto refused = send(signed_request("POST", "/hub/v1/tickets", c.body));
    EXPECT_EQ(refused.status, 422u) << c.name;
    EXPECT_EQ(refused.code(), c.expected) << c.name;
  }
  // With two fields gone, the message must name sent_at and give a position in the text.
  const auto missing = send(signed_request("POST", "/hub/v1/tickets", with([](auto& b) {
                                             b.erase("sent_at");
                                             b.erase("lines");
                                           })));
  EXPECT_NE(missing.message().find("missing field `sent_at`"), std::string::npos) << missing.message();
  EXPECT_NE(missing.message().find(" at line "), std::string::npos) << missing.message();
  EXPECT_EQ(send(signed_request("POST", "/hub/v1/tickets", with([](auto& b) { b["lines"][0]["name"] = ""; })))
                .message(),
            "a kitchen ticket needs a station and at least one dish");
}

TEST_F(TicketRoutes, SyncsOnlyTheCallersTicketsAndPublishesWhatChanged) {
  post("t-1");
  const auto sync = [&](const nlohmann::json& entries, const std::string& device = TILL_A) {
    return send(signed_request("POST", "/hub/v1/tickets/sync", nlohmann::json{{"tickets", entries}}.dump(),
                               Signing{.device = device}));
  };
  state->signal.publish(0);
  EXPECT_EQ(sync(nlohmann::json::array()).body, R"({"tickets":[]})");
  // The screen did not send t-1, so its entry is left out of the answer without an error, and
  // nothing is published.
  EXPECT_EQ(sync({{{"uuid", "t-1"}, {"sale_uuid", "sale-2"}, {"place", "T4"}, {"sale_closed", false}}}, SCREEN).body,
            R"({"tickets":[]})");
  EXPECT_EQ(state->signal.value(), 0);

  // One known and one unknown ticket go together: the unknown one is dropped and the known one
  // still moves to T4, so the answer holds one ticket and the signal carries its seq.
  const auto moved = sync({{{"uuid", "t-1"}, {"sale_uuid", "sale-2"}, {"place", "T4"}, {"sale_closed", true}},
                           {{"uuid", "t-unknown"}, {"sale_uuid", "sale-2"}, {"place", "T4"}, {"sale_closed", true}}});
  ASSERT_EQ(moved.json()["tickets"].size(), 1u);
  EXPECT_EQ(moved.json()["tickets"][0]["place"], "T4");
  EXPECT_EQ(state->signal.value(), moved.json()["tickets"][0]["seq"].get<std::int64_t>());

  // Unlike an unknown uuid, an entry lacking sale_closed, or with a null place, fails the request
  // with 422.
  const auto unread = sync({{{"uuid", "t-1"}, {"sale_uuid", "sale-2"}, {"place", "T4"}}});
  EXPECT_EQ(unread.status, 422u);
  EXPECT_EQ(unread.code(), "invalid_request");
  EXPECT_EQ(sync({{{"uuid", "t-1"}, {"sale_uuid", "sale-2"}, {"place", nullptr}, {"sale_closed", true}}}).code(),
            "invalid_request");
}

TEST_F(TicketRoutes, MatchesTheActionWordBeforeLookingAtTheTicket) {
  post("t-1");
  // The words are near misses in case, hyphen or ending. An unknown ticket and an unreadable body
  // change nothing in the answer, so the word must be matched first.
  for (const char* word : {"Ready", "print_instead", "bumped", "READY"})
    for (const char* uuid : {"t-1", "t-unknown"})
      EXPECT_EQ(outcome(act(uuid, word, "not json")), "404 not_found: No such ticket action.") << word << uuid;
  EXPECT_EQ(outcome(act("t-unknown", "bump")), "404 kitchen_ticket_unknown: that kitchen ticket is not on the hub");
}

TEST_F(TicketRoutes, ChecksTheRoleBeforeReadingTheBody) {
  post("t-1");
  post("t-pass", "st-pass");
  struct Case {
    const char* name;
    std::string uuid;
    std::string action;
    std::string body;
    std::string device;
    std::string expected;
  };
  // The first row carries a body that cannot be read yet expects 403, which pins the role check
  // ahead of parsing. The 422 rows come from the screen, which passes that check.
  const std::vector<Case> cases = {
      {"ready from the sender", "t-1", "ready", "not json", TILL_A,
       "403 not_station_screen: This till is not the kitchen screen of that station."},
      {"bump on a printed station", "t-pass", "bump", "", SCREEN,
       "403 not_station_screen: This till is not the kitchen screen of that station."},
      {"print-instead from the screen", "t-1", "print-instead", "", SCREEN,
       "403 not_sender: Only the till that sent this ticket can do this."},
      {"printed without a print device", "t-1", "printed", "", TILL_A,
       "403 not_printer: This ticket was not handed to this till to print."},
      {"ready without a body", "t-1", "ready", "", SCREEN, "422 invalid_request"},
      {"ready as null", "t-1", "ready", R"({"ready":null})", SCREEN, "422 invalid_request"},
  };
  for (const auto& c : cases) {
    const auto answered = act(c.uuid, c.action, c.body, c.device);
    // A 422 message carries the parser's own wording, so only its code is compared.
    const std::string got = answered.status == 422 ? "422 " + answered.code() : outcome(answered);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_NE(act("t-1", "ready", "").message().find("missing field `ready`"), std::string::npos);
}

TEST_F(TicketRoutes, RunsTheActionsAndPublishesEachNewSeq) {
  const HubTicket stored = post("t-1");
  const auto seq_of = [](const Answered& a) { return a.json()["ticket"]["seq"].get<std::int64_t>(); };

  // An empty line_uuids marks no line ready, yet the ticket still gets a new seq and records who
  // acted, with the spaces around the name trimmed.
  const auto none_ready = act("t-1", "ready", R"({"ready":true,"line_uuids":[],"staff_name":"  Wanjiru  "})");
  ASSERT_EQ(none_ready.status, 200u) << none_ready.body;
  EXPECT_GT(seq_of(none_ready), stored.seq);
  EXPECT_EQ(state->signal.value(), seq_of(none_ready));
  EXPECT_EQ(none_ready.json()["ticket"]["lines"][0]["ready_at"], nullptr);
  EXPECT_EQ(none_ready.json()["ticket"]["updated_by_device_uuid"], SCREEN);
  EXPECT_EQ(none_ready.json()["ticket"]["updated_by_staff_name"], "Wanjiru");

  const auto bumped = act("t-1", "bump");
  ASSERT_EQ(bumped.status, 200u);
  EXPECT_EQ(bumped.json()["ticket"]["updated_by_staff_name"], nullptr);
  const auto bumped_at = bumped.json()["ticket"]["bumped_at"];
  // The clock moves on a minute so that a second bump which stamped the time anew would show.
  // bumped_at stays, while the seq still rises.
  now = testing_support::HUB_NOW + 60'000;
  const auto again = act("t-1", "bump", R"({"staff_name":null,"unknown":[1,2]})");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.json()["ticket"]["bumped_at"], bumped_at);
  EXPECT_GT(seq_of(again), seq_of(bumped));

  // A bumped ticket refuses "ready" until "recall" reopens it; the same request then succeeds.
  EXPECT_EQ(outcome(act("t-1", "ready", R"({"ready":true})")),
            "409 kitchen_ticket_done: that kitchen ticket is already done");
  EXPECT_EQ(act("t-1", "recall").status, 200u);
  EXPECT_EQ(act("t-1", "ready", R"({"ready":true})").status, 200u);

  // Naming SCREEN as the print device is what lets it report "printed" next; without this step
  // that call gets 403.
  const auto handed = send(signed_request("POST", "/hub/v1/tickets/t-1/print-instead",
                                          nlohmann::json{{"print_device_uuid", SCREEN}}.dump()));
  ASSERT_EQ(handed.status, 200u) << handed.body;
  EXPECT_FALSE(handed.json()["ticket"]["on_screen"].get<bool>());
  // "printed" succeeds with a body that is no JSON, unlike "ready", which needs a readable one.
  const auto printed = act("t-1", "printed", "this is no JSON");
  ASSERT_EQ(printed.status, 200u) << printed.body;
  const auto first_print = printed.json()["ticket"]["printed_at"];
  now = testing_support::HUB_NOW + 120'000;
  EXPECT_EQ(act("t-1", "printed").json()["ticket"]["printed_at"], first_print);

  // Handing over again with an empty body names no print device, so SCREEN loses the right to
  // report "printed".
  EXPECT_EQ(send(signed_request("POST", "/hub/v1/tickets/t-1/print-instead", "")).status, 200u);
  EXPECT_EQ(outcome(act("t-1", "printed")), "403 not_printer: This ticket was not handed to this till to print.");
}

}  // namespace ticket_routes_test
