/*
 * Connects the booking screens to the core. A handler reads its arguments in a fixed order, stops
 * at the first one that fails, and otherwise hands the core a job and a function that turns the
 * result into JSON.
 */
#include "commands/table_booking_commands.hpp"

#include <utility>

#include "bookings/reservation_views.hpp"
#include "bookings/seat_reservation.hpp"
#include "bookings/waitlist_ops.hpp"
#include "bookings/waitlist_views.hpp"
#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"

namespace commands {

void reservations_view(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return reservation_ops::reservations_view(till); },
                              [](const ReservationsView& view) { return view.serialize(); });
}

void waitlist_view(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return waitlist_ops::waitlist_view(till); },
                              [](const WaitlistView& view) { return view.serialize(); });
}

void seat_reservation(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  // A failed read has already answered the call, so returning is enough; a second answer must not
  // follow.
  if (!session) return;
  auto input = call.text_arg<reservation_ops::SeatReservationInput>("input", read_seat_reservation_input);
  if (!input) return;
  // The job owns its arguments by move and doesn't refer to this function's locals. Moving `call`
  // gives it up, so all arguments have to be read before this point.
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return reservation_ops::seat_reservation(till, session, input);
      },
      reply_tab);
}

void seat_waitlist_entry(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto input = call.text_arg<waitlist_ops::WaitlistSeatInput>("input", read_waitlist_seat_input);
  if (!input) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return waitlist_ops::seat_entry(till, session, input);
      },
      reply_tab);
}

}  // namespace commands
