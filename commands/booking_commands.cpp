// Booking screens: the ten booking commands, one line each.
#include "commands/host_stand_commands.hpp"
#include "commands/registry.hpp"
#include "commands/table_booking_commands.hpp"

namespace commands {

void add_booking_commands(Registry& registry) {
  registry.add("reservations_view", reservations_view);
  registry.add("waitlist_view", waitlist_view);
  registry.add("seat_reservation", seat_reservation);
  registry.add("seat_waitlist_entry", seat_waitlist_entry);
  registry.add("mark_reservation_arrived", mark_reservation_arrived);
  registry.add("mark_reservation_no_show", mark_reservation_no_show);
  registry.add("add_to_waitlist", add_to_waitlist);
  registry.add("notify_waitlist_entry", notify_waitlist_entry);
  registry.add("remove_from_waitlist", remove_from_waitlist);
  registry.add("record_walk_in", record_walk_in);
}

}  // namespace commands
