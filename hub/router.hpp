#pragma once
// The hub's route table under "/hub/v1", matched on the raw path (nothing decoded): a path outside it is
// 404 before anything else; "/hub/v1/health" is served unsigned; every other path passes the signed-request
// layer first, and only then is its method looked at (405 with the path's methods otherwise). GET routes
// answer HEAD too; the server drops the body.
#include "hub/awaitable.hpp"
#include <optional>
#include <string_view>

#include "hub/answer.hpp"
#include "hub/request.hpp"
#include "hub/server_state.hpp"

namespace server {

enum class Route {
  Devices,
  EtimsSign,
  EtimsStatus,
  RelayOutbox,
  Stock,
  StockChanges,
  Tickets,  // GET: the kitchen board; POST: a posted ticket
  TicketStates,
  TicketSync,
  TicketAction,
  Health,
};

struct RouteMatch {
  Route route;
  std::string_view uuid;    // TicketAction: the segments as sent
  std::string_view action;
};

std::optional<RouteMatch> match_route(std::string_view path);

// "GET, HEAD", "POST" or "GET, HEAD, POST".
std::string_view allowed_methods(Route route);

// The whole answer to one request; reads the body through the exchange when the layer needs it.
boost::asio::awaitable<Answer> respond(HubServerState& state, Exchange& exchange);

// Whether respond answers the request without its body, as far as the head and what the hub keeps in memory
// tell: a path outside the table, the health report, or a head the layer refuses. No store step.
bool answered_without_body(HubServerState& state, const Request& request);

}  // namespace server
