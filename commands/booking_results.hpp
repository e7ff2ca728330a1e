#pragma once
// The answers of the booking commands that change one reservation or one waitlist entry, and of a walk-in.
#include <string>

#include "bookings/walk_ins.hpp"
#include "records/booking_views.hpp"

namespace commands {

std::string reply_reservation(const ReservationView& view);
std::string reply_waitlist_entry(const WaitlistEntryView& view);
// {"reservation", "tab"}, "tab" null when no bill was opened.
std::string reply_walk_in(const reservation_ops::WalkInOutcome& outcome);

}  // namespace commands
