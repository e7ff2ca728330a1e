#pragma once
// What a kitchen screen does to a ticket on the store hub: marks dishes ready or not, bumps it off the
// screen, recalls it. The hub decides whether this till may; its refusals come back with its own code
// (hub_refused "kitchen_ticket_unknown", "kitchen_ticket_done", "not_station_screen" ...).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/staff_session.hpp"

namespace kitchen_screen {

// No line uuids: every line not voided. Signed with the session's staff name and uuid.
std::expected<HubTicket, errors::PosError> kitchen_ready(till::Till& till, const auth::Session& session,
                                                         std::string_view ticket_uuid,
                                                         const std::optional<std::vector<std::string>>& line_uuids,
                                                         bool ready);

std::expected<HubTicket, errors::PosError> kitchen_bump(till::Till& till, const auth::Session& session,
                                                        std::string_view ticket_uuid);

std::expected<HubTicket, errors::PosError> kitchen_recall(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid);

}  // namespace kitchen_screen
