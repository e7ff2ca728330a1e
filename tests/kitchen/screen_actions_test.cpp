/*
 * Exercises the ready, bump and recall calls of the kitchen screen against a fake store hub. A
 * test first scripts the hub's answer for a path, then calls the action with the till and the
 * waiter's session, and finally checks both the returned ticket or error and the request the hub
 * recorded. The recorded calls pile up in the shared hub, so the checks after an action look at
 * the newest one.
 */
#include "kitchen/screen_actions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/kitchen/hub_linked_till.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace screen_actions_test {

namespace {

using json = nlohmann::json;
using testing_support::FakeResponse;
using testing_support::hub_ticket_json;

class ScreenActions : public testing_support::HubLinkedTill {
 protected:
  // The hub answers every action on the ticket with the ticket as it stands.
  void hub_takes(const std::string& path, const std::string& uuid = "t-1") {
    // The uuid only fills the answered ticket; the path is matched on its own, so a test may
    // script another path and still get "t-1" back.
    hub.on("POST", path, FakeResponse::json(200, json{{"ticket", hub_ticket_json(testing_support::sample_ticket(uuid))}}.dump()));
  }

  // EXPECT does not stop the test, so an empty call list gives a null json here instead of reading
  // back() of an empty vector.
  json last_body() {
    const auto calls = hub.calls();
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? json() : json::parse(calls.back().request.body);
  }
};

TEST_F(ScreenActions, ReadySendsTheChosenLinesWithTheSessionsStaff) {
  hub_takes("/hub/v1/tickets/t-1/ready");
  // No choice of lines is sent as null and an empty choice as []; the two must stay distinct in
  // the body.
  const struct {
    std::optional<std::vector<std::string>> lines;
    bool ready;
    json sent_lines;
  } cases[] = {
      {std::nullopt, true, nullptr},
      {std::vector<std::string>{"line-1", "line-2"}, false, json{"line-1", "line-2"}},
      {std::vector<std::string>{}, true, json::array()},
  };
  for (const auto& c : cases) {
    const auto ticket = kitchen_screen::kitchen_ready(*till, waiter_session, "t-1", c.lines, c.ready);
    ASSERT_TRUE(ticket.has_value()) << ticket.error().message();
    EXPECT_EQ(ticket->uuid, "t-1");
    EXPECT_EQ(last_body(), (json{{"line_uuids", c.sent_lines},
                                 {"ready", c.ready},
                                 {"staff_name", "Achieng Otieno"},
                                 {"staff_uuid", "waiter-1"}}))
        << c.sent_lines;
  }
}

TEST_F(ScreenActions, BumpAndRecallSendTheSessionsStaff) {
  using Action = std::expected<HubTicket, errors::PosError> (*)(till::Till&, const auth::Session&, std::string_view);
  // Both actions share one signature, so a plain function pointer can drive them through the same
  // checks.
  const std::pair<const char*, Action> cases[] = {
      {"/hub/v1/tickets/t-1/bump", kitchen_screen::kitchen_bump},
      {"/hub/v1/tickets/t-1/recall", kitchen_screen::kitchen_recall},
  };
  for (const auto& [path, action] : cases) {
    hub_takes(path);
    const auto ticket = action(*till, waiter_session, "t-1");
    ASSERT_TRUE(ticket.has_value()) << path << ": " << ticket.error().message();
    EXPECT_EQ(hub.calls().back().request.target, path);
    EXPECT_EQ(last_body(), (json{{"staff_name", "Achieng Otieno"}, {"staff_uuid", "waiter-1"}})) << path;
  }
}

// The uuid comes from the web view: whatever it holds, it stays one path segment and the hub checks the
// signature over what was sent.
TEST_F(ScreenActions, ATicketUuidStaysOnePathSegment) {
  // Each "/" becomes %2F and the "?" becomes %3F, while the dots stay: "a/../b?c" can neither
  // climb out of the path nor start a query.
  hub_takes("/hub/v1/tickets/a%2F..%2Fb%3Fc/ready");
  const auto ticket = kitchen_screen::kitchen_ready(*till, waiter_session, "a/../b?c", std::nullopt, true);
  ASSERT_TRUE(ticket.has_value()) << ticket.error().message();
  const auto calls = hub.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.target, "/hub/v1/tickets/a%2F..%2Fb%3Fc/ready");
  EXPECT_EQ(calls[0].refusal, std::nullopt);
}

TEST_F(ScreenActions, TheHubsRefusalComesBackWithItsCode) {
  const struct {
    int status;
    const char* code;
  } cases[] = {{404, "kitchen_ticket_unknown"}, {409, "kitchen_ticket_done"}, {403, "not_station_screen"}};
  for (const auto& c : cases) {
    // The path is scripted anew on each pass, and the pass expects the code of the newest answer.
    hub.on("POST", "/hub/v1/tickets/t-1/bump",
           FakeResponse::json(c.status, json{{"error_code", c.code}, {"message", "no"}}.dump()));
    const auto ticket = kitchen_screen::kitchen_bump(*till, waiter_session, "t-1");
    ASSERT_FALSE(ticket.has_value()) << c.code;
    EXPECT_EQ(ticket.error().code(), c.code);
  }
}

TEST_F(ScreenActions, AStaffMemberNoLongerActiveSendsNothing) {
  // The hub would accept the action, so the empty call list below proves that the till refused
  // before sending.
  hub_takes("/hub/v1/tickets/t-1/ready");
  exec("UPDATE staff SET is_active = 0 WHERE uuid = 'waiter-1'");
  const auto ticket = kitchen_screen::kitchen_ready(*till, waiter_session, "t-1", std::nullopt, true);
  ASSERT_FALSE(ticket.has_value());
  EXPECT_EQ(ticket.error().code(), "staff_inactive");
  EXPECT_TRUE(hub.calls().empty());
}

}  // namespace

}  // namespace screen_actions_test
