#pragma once
// Requests from this till to the store hub: the client for one operation, one signed request with the
// hub's refusals turned into core errors, posting a ticket, acting on one, and the body of a posted ticket.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "hub_link/hub_link_error.hpp"
#include "hub_link/pinned_client.hpp"
#include "records/json_reader.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

inline constexpr std::chrono::milliseconds TICKET_ACTION_LIMIT{5'000};

// A fresh client for this till's store hub: hub_not_set without an address, hub_not_trusted without a
// branch secret or a usable pinned fingerprint; nothing is sent in either case.
std::expected<host::HubClient, errors::PosError> hub_client(till::Till& till, till::OpenTill& device);

// One signed request, never repeated. A body is sent as compact JSON. A 2xx answer gives its JSON (null
// when empty or not JSON); any other status is hub_refused with the answer's "error_code" and "message"
// (else "hub_status_<status>" and "the hub refused").
std::expected<nlohmann::json, errors::PosError> hub_request(const host::HubClient& client, std::string_view method,
                                                            std::string_view path_and_query,
                                                            const std::optional<nlohmann::json>& body,
                                                            std::chrono::milliseconds time_limit);

// POST "/hub/v1/tickets"; the client goes with the call.
std::expected<nlohmann::json, errors::PosError> post_ticket(const nlohmann::json& body,
                                                            std::chrono::milliseconds time_limit,
                                                            host::HubClient client);

// POST to `path` with a new client and a 5 s limit; the answer's "ticket" as a HubTicket, or
// hub_answer_unreadable.
std::expected<HubTicket, errors::PosError> ticket_action(till::Till& till, till::OpenTill& device,
                                                         std::string_view path, const nlohmann::json& body);

// "/hub/v1/tickets/<ticket uuid>/<action>", the uuid percent-encoded.
std::string ticket_path(std::string_view ticket_uuid, std::string_view action);

// The post of a stored ticket of a bill; none when the ticket is not stored or has no station.
std::expected<std::optional<HubTicketPost>, errors::PosError> hub_ticket_post(db::Connection& conn,
                                                                               std::string_view ticket_uuid,
                                                                               bool needs_screen);

// A stored quantity as the kitchen reads it: leading "-" dropped, then the shortest decimal form ("-1.000"
// gives "1", "0.250" "0.25"); a text that is no quantity stays as it is after the dropped signs.
std::string ticket_quantity(std::string_view quantity);

// hub_refused "hub_answer_unreadable" with the reader's text.
errors::PosError answer_unreadable(const json::Error& error);

errors::PosError hub_link_error(const hub_link::HubLinkError& error);

}  // namespace kitchen_screen
