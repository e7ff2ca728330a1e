#pragma once
// Handlers of the booking commands the bookings screen calls at the host's stand: guests of a booking
// arriving or not coming, putting a party on the waitlist, telling them their table is ready, taking them
// off, and recording a walk-in.
#include "commands/call.hpp"

namespace commands {

// "session", "reservationUuid", "arrivedCount" (absent or null: the whole party): the reservation's view.
void mark_reservation_arrived(Call call);
// "session", "reservationUuid": the reservation's view.
void mark_reservation_no_show(Call call);
// "session", "input" (`WaitlistAddInput`): the new entry's view.
void add_to_waitlist(Call call);
// "session", "waitlistEntryUuid": the entry's view after the notice.
void notify_waitlist_entry(Call call);
// "session", "waitlistEntryUuid", "reason" ("left" or "removed"): the entry's view.
void remove_from_waitlist(Call call);
// "session", "input" (`WalkInInput`): {"reservation", "tab"}.
void record_walk_in(Call call);

}  // namespace commands
