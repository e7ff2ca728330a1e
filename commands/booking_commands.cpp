// Booking screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/table_booking_commands.hpp"

namespace commands {

void add_booking_commands(Registry& registry) {
  registry.add("reservations_view", reservations_view);
  registry.add("waitlist_view", waitlist_view);
  registry.add("seat_reservation", seat_reservation);
  registry.add("seat_waitlist_entry", seat_waitlist_entry);
}

}  // namespace commands
