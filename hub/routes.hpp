#pragma once
// The handlers of the hub's route table. Each does its store work as steps on the blocking pool and
// answers JSON or the hub's error form; a step that fails to finish answers 500 "hub_error". The signed
// routes find the calling till on the request (the layer put it there).
#include "hub/awaitable.hpp"
#include <string_view>

#include "hub/answer.hpp"
#include "hub/request.hpp"
#include "hub/server_state.hpp"

namespace server {

// The tills seen in the last 86400000 ms, most recent first: {"devices": [...]}.
boost::asio::awaitable<Answer> list_devices(HubServerState& state);
// Unsigned: the hub's identity, uptime, back-office reachability and the eTIMS reports.
boost::asio::awaitable<Answer> health(HubServerState& state);
// {"process": the supervised process or null, "vscu": the readiness}.
Answer etims_status(HubServerState& state);
// 501 "not_available_yet".
Answer etims_sign();
Answer reserved_route(std::string_view path);

// POST "/hub/v1/tickets": stores a ticket, or refuses 409 "no_screen" one that needs a screen nobody shows.
boost::asio::awaitable<Answer> post_ticket(HubServerState& state, const Request& request);
// POST "/hub/v1/tickets/sync": a till's places, bills and closes of the tickets it posted.
boost::asio::awaitable<Answer> sync_tickets(HubServerState& state, const Request& request);
// POST "/hub/v1/tickets/{uuid}/{action}": the role check, then the body and the action.
boost::asio::awaitable<Answer> ticket_action(HubServerState& state, const Request& request, std::string_view uuid,
                                             std::string_view action);

// GET "/hub/v1/tickets/states": every ticket changed after "since", held up to "wait" seconds.
boost::asio::awaitable<Answer> ticket_states(HubServerState& state, const Request& request, const Waiter& waiter);
// GET "/hub/v1/tickets": a kitchen screen's tickets of its stations, held as the states poll is.
boost::asio::awaitable<Answer> screen_tickets(HubServerState& state, const Request& request, const Waiter& waiter);

// 500 in plain text: a signed route reached without the layer.
Answer missing_caller();

}  // namespace server
