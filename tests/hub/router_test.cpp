#include "hub/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hub/hub_fixture.hpp"

namespace router_test {

using server::Route;
using testing_support::plain_request;
using testing_support::signed_request;

TEST(RouteTable, MatchesRawPathsExactly) {
  struct Case {
    const char* path;
    std::optional<Route> route;
  };
  const std::vector<Case> cases = {
      {"/hub/v1/devices", Route::Devices},
      {"/hub/v1/devices/", std::nullopt},
      {"/hub/v1/Devices", std::nullopt},
      {"/hub/v1/health", Route::Health},
      {"/hub/v1/tickets", Route::Tickets},
      {"/hub/v1/tickets/states", Route::TicketStates},
      {"/hub/v1/tickets/sync", Route::TicketSync},
      {"/hub/v1/tickets/t-1/bump", Route::TicketAction},
      {"/hub/v1/tickets/t%2D1/bump", Route::TicketAction},
      {"/hub/v1/tickets/t-1/bump/", std::nullopt},
      {"/hub/v1/tickets//bump", std::nullopt},
      {"/hub/v1/tickets/t-1/bump/again", std::nullopt},
      {"/hub/v1/stock/changes", Route::StockChanges},
      {"/hub/v1", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto match = server::match_route(c.path);
    EXPECT_EQ(match ? std::optional<Route>(match->route) : std::nullopt, c.route) << c.path;
  }
  const auto action = server::match_route("/hub/v1/tickets/t%2D1/print-instead");
  EXPECT_EQ(action->uuid, "t%2D1");
  EXPECT_EQ(action->action, "print-instead");
}

class Router : public testing_support::HubCore {};

TEST_F(Router, AnswersPathsOutsideTheTableWithAnEmpty404SignedOrNot) {
  for (const char* path : {"/hub/v1/devices/", "/hub/v1/nothing", "/hub/v2/devices", "/"}) {
    for (bool sign : {false, true}) {
      const auto answered = send(sign ? signed_request("GET", path) : plain_request("GET", path));
      EXPECT_EQ(answered.status, 404u) << path;
      EXPECT_EQ(answered.body, "") << path;
    }
  }
}

TEST_F(Router, ChecksTheSignatureBeforeTheMethod) {
  struct Case {
    const char* name;
    server::Request request;
    unsigned status;
    std::string allow;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"unsigned health", plain_request("GET", "/hub/v1/health"), 200, "", ""},
      {"unsigned POST health", plain_request("POST", "/hub/v1/health"), 405, "GET, HEAD", ""},
      {"unsigned DELETE devices", plain_request("DELETE", "/hub/v1/devices"), 401, "", "unsigned"},
      {"signed DELETE devices", signed_request("DELETE", "/hub/v1/devices"), 405, "GET, HEAD", ""},
      {"signed POST states", signed_request("POST", "/hub/v1/tickets/states"), 405, "GET, HEAD", ""},
      {"signed PUT tickets", signed_request("PUT", "/hub/v1/tickets"), 405, "GET, HEAD, POST", ""},
      {"signed GET sync", signed_request("GET", "/hub/v1/tickets/sync"), 405, "POST", ""},
      {"signed GET action", signed_request("GET", "/hub/v1/tickets/t-1/bump"), 405, "POST", ""},
      {"signed HEAD devices", signed_request("HEAD", "/hub/v1/devices"), 200, "", ""},
  };
  for (const auto& c : cases) {
    const auto answered = send(c.request);
    EXPECT_EQ(answered.status, c.status) << c.name;
    EXPECT_EQ(answered.allow, c.allow) << c.name;
    if (c.status == 405) {
      EXPECT_EQ(answered.body, "") << c.name;
    }
    if (!c.code.empty()) {
      EXPECT_EQ(answered.code(), c.code) << c.name;
    }
  }
}

TEST_F(Router, WritesAnswersCompactWithKeysInByteOrder) {
  const auto answered = send(signed_request("POST", "/hub/v1/tickets", ticket_post("t-1").dump()));
  ASSERT_EQ(answered.status, 201u);
  EXPECT_EQ(answered.content_type, "application/json");
  EXPECT_TRUE(answered.body.starts_with(R"({"repeated":false,"screen_online":false,"ticket":{"alerts":[],)"))
      << answered.body;
  EXPECT_NE(answered.body.find(R"("lines":[{"line_uuid":"line-1","modifiers_text":null,"name":"Burger","note":null,)"
                               R"("quantity":"1","ready_at":null,"ready_by_done":false,"seat":null,"voided_at":null}])"),
            std::string::npos)
      << answered.body;
  EXPECT_NE(answered.body.find(R"("ready_at":null,"received_at":)"), std::string::npos);
}

TEST(HubErrors, MapCoreErrorsAndRolesToTheirStatus) {
  const auto body_of = [](const server::Answer& a) { return std::to_string(a.status) + " " + a.body; };
  EXPECT_EQ(body_of(server::pos_error_response(errors::PosError(errors::kinds::KitchenTicketDone{}))),
            R"(409 {"error_code":"kitchen_ticket_done","message":"that kitchen ticket is already done"})");
  EXPECT_EQ(body_of(server::pos_error_response(errors::PosError(errors::kinds::KitchenTicketUnknown{}))),
            R"(404 {"error_code":"kitchen_ticket_unknown","message":"that kitchen ticket is not on the hub"})");
  EXPECT_EQ(body_of(server::pos_error_response(errors::PosError(errors::kinds::DatabaseBusy{}))),
            R"(503 {"error_code":"database_busy","message":"the database is still in use"})");
  EXPECT_EQ(body_of(server::forbidden_response(kitchen_screen::HubActor::Sender)),
            R"(403 {"error_code":"not_sender","message":"Only the till that sent this ticket can do this."})");
  EXPECT_EQ(body_of(server::error_response(500, "hub_error", "task 3 panicked")),
            R"(500 {"error_code":"hub_error","message":"task 3 panicked"})");
}

}  // namespace router_test
