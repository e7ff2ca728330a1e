#pragma once
// Handlers of the booking commands the restaurant screens call: today's and tomorrow's reservations, the
// waitlist, and seating a reservation or a waiting party on a new bill.
#include "commands/call.hpp"

namespace commands {

// No arguments and no session: {"today", "tomorrow", "reservations"}.
void reservations_view(Call call);
// No arguments and no session: {"entries", "waiting", "waiting_covers", "seated"}.
void waitlist_view(Call call);
// "session", "input" (`SeatReservationInput`): the new bill's view.
void seat_reservation(Call call);
// "session", "input" (`WaitlistSeatInput`): the new bill's view.
void seat_waitlist_entry(Call call);

}  // namespace commands
