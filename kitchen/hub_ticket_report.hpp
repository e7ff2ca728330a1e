#pragma once
// Telling the back office how far the kitchen is with a ticket on the store hub: the hub's own
// "order_ticket.updated" mutation, queued only when the ticket's readiness differs from what was last told.
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

// Inside the caller's write transaction, with the ticket as it now stands. The actor is `staff_uuid`, else
// the ticket's waiter; with neither nothing is queued and the last reported state stays, so the next change
// with an actor reports the whole state. A ticket never ready nor bumped is not reported at all.
std::expected<void, errors::PosError> queue_ticket_update(db::Connection& transaction, const HubTicket& ticket,
                                                          std::optional<std::string_view> staff_uuid);

}  // namespace kitchen_screen
