#pragma once
// Taking back the till's own side of a booking, waitlist or birthday-treat change the back office refused:
// till-side columns, rows the till made, set-menu lines put on a bill, links between bills and bookings and
// the use of a grant. Runs on the sync thread inside the sync engine's transaction: no lock, event, wake-up
// or printing of its own. The print and kitchen workers take the VOID tickets it stores.
#include <expected>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/events.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"
#include "restaurant/kitchen_tickets.hpp"

namespace reservation_ops {

// The event to show (at most one). `kitchen` makes the VOID tickets of sent set-menu lines; without it a
// refused seating whose lines went to the kitchen fails (nothing written).
std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(
    db::Connection& transaction, restaurant_ops::KitchenTickets* kitchen, const repo::outbox::OutboxEntry& entry,
    std::string_view error_code);

}  // namespace reservation_ops
