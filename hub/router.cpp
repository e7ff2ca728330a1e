/*
 * Takes a request from its raw path to its answer. respond matches the path, authenticates all but
 * the health route, checks the method and only then calls the handler, so an unsigned caller
 * learns nothing about a signed path's methods. gets and posts are the one source for both the
 * method check and the list of allowed methods.
 */
#include "hub/router.hpp"

#include <array>

#include "hub/layer.hpp"
#include "hub/routes.hpp"

namespace server {

namespace {

struct Fixed {
  std::string_view path;
  Route route;
};

// The entries under the tickets prefix have a single segment after it, while an action needs two,
// so neither form can shadow the other.
constexpr std::array<Fixed, 10> FIXED{{
    {"/hub/v1/devices", Route::Devices},
    {"/hub/v1/etims/sign", Route::EtimsSign},
    {"/hub/v1/etims/status", Route::EtimsStatus},
    {"/hub/v1/relay/outbox", Route::RelayOutbox},
    {"/hub/v1/stock", Route::Stock},
    {"/hub/v1/stock/changes", Route::StockChanges},
    {"/hub/v1/tickets", Route::Tickets},
    {"/hub/v1/tickets/states", Route::TicketStates},
    {"/hub/v1/tickets/sync", Route::TicketSync},
    {"/hub/v1/health", Route::Health},
}};

constexpr std::string_view TICKETS_PREFIX = "/hub/v1/tickets/";

bool gets(Route route) {
  switch (route) {
    case Route::Devices:
    case Route::EtimsStatus:
    case Route::Stock:
    case Route::StockChanges:
    case Route::Tickets:
    case Route::TicketStates:
    case Route::Health: return true;
    default: return false;
  }
}

bool posts(Route route) {
  switch (route) {
    case Route::EtimsSign:
    case Route::RelayOutbox:
    case Route::Tickets:
    case Route::TicketSync:
    case Route::TicketAction: return true;
    default: return false;
  }
}

bool serves(Route route, std::string_view method) {
  if (method == "GET" || method == "HEAD") return gets(route);
  if (method == "POST") return posts(route);
  return false;
}

boost::asio::awaitable<Answer> handle(HubServerState& state, Exchange& exchange, const RouteMatch& match) {
  const Request& request = exchange.request;
  // serves has let through only GET, HEAD and POST by now, so anything but POST is a read.
  const bool get = request.method != "POST";
  switch (match.route) {
    case Route::Devices: co_return co_await list_devices(state);
    case Route::EtimsSign: co_return etims_sign();
    case Route::EtimsStatus: co_return etims_status(state);
    case Route::RelayOutbox:
    case Route::Stock:
    case Route::StockChanges: co_return reserved_route(request.path());
    case Route::Tickets:
      if (get) co_return co_await screen_tickets(state, request, exchange.waiter);
      co_return co_await post_ticket(state, request);
    case Route::TicketStates: co_return co_await ticket_states(state, request, exchange.waiter);
    case Route::TicketSync: co_return co_await sync_tickets(state, request);
    case Route::TicketAction: co_return co_await ticket_action(state, request, match.uuid, match.action);
    case Route::Health: co_return co_await health(state);
  }
  co_return empty_response(404);
}

}  // namespace

// "/hub/v1/tickets/ab/ready" leaves "ab/ready", split at 2 into uuid "ab" and action "ready"; an
// empty or third segment matches nothing. Both are views into path, which must outlive the match.
std::optional<RouteMatch> match_route(std::string_view path) {
  for (const Fixed& fixed : FIXED)
    if (fixed.path == path) return RouteMatch{fixed.route, {}, {}};
  if (!path.starts_with(TICKETS_PREFIX)) return std::nullopt;
  const std::string_view rest = path.substr(TICKETS_PREFIX.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view uuid = rest.substr(0, slash);
  const std::string_view action = rest.substr(slash + 1);
  if (uuid.empty() || action.empty() || action.find('/') != std::string_view::npos) return std::nullopt;
  return RouteMatch{Route::TicketAction, uuid, action};
}

std::string_view allowed_methods(Route route) {
  if (gets(route) && posts(route)) return "GET, HEAD, POST";
  // Each route is in gets, posts or both. A new one left out of both would be listed as POST yet
  // refused for every method.
  return gets(route) ? "GET, HEAD" : "POST";
}

boost::asio::awaitable<Answer> respond(HubServerState& state, Exchange& exchange) {
  const auto match = match_route(exchange.request.path());
  if (!match) co_return empty_response(404);
  if (match->route != Route::Health) {
    if (auto refused = co_await authenticate(state, exchange)) co_return std::move(*refused);
  }
  if (!serves(match->route, exchange.request.method)) co_return method_not_allowed(allowed_methods(match->route));
  co_return co_await handle(state, exchange, *match);
}

// A wrong method on a signed path is not counted here, since respond looks at it only after
// authentication.
bool answered_without_body(HubServerState& state, const Request& request) {
  const auto match = match_route(request.path());
  return !match || match->route == Route::Health || refused_by_head(state, request);
}

}  // namespace server
