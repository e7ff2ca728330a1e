/*
 * Handles guests at the door: each handler reads the session first, then what the action is about,
 * and runs one booking or waitlist operation on the core. A failed read ends the handler at once,
 * so no operation starts with half its arguments. Handlers that change the same kind of record
 * share a reply writer, which gives the screen one form per kind. The values are moved into the
 * closure, which therefore owns all it needs once the handler has returned.
 */
#include "commands/host_stand_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bookings/arrivals.hpp"
#include "bookings/waitlist_ops.hpp"
#include "bookings/walk_ins.hpp"
#include "commands/booking_arguments.hpp"
#include "commands/booking_results.hpp"

namespace commands {

void mark_reservation_arrived(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto reservation_uuid = call.arg<std::string>("reservationUuid");
  if (!reservation_uuid) return;
  auto arrived_count = call.optional_arg<std::int64_t>("arrivedCount");
  // There are two optionals here, and this tests the outer one: whether the argument could be
  // read. With 3 the closure gets a count holding 3; with null it gets an empty count, which
  // stands for the whole party. An explicit 0 is a held value and so differs from null.
  if (!arrived_count) return;
  std::move(call).run_on_core(
      [session = std::move(*session), uuid = std::move(*reservation_uuid), count = *arrived_count](till::Till& till) {
        return reservation_ops::mark_arrived(till, session, uuid, count);
      },
      reply_reservation);
}

void mark_reservation_no_show(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto reservation_uuid = call.arg<std::string>("reservationUuid");
  if (!reservation_uuid) return;
  std::move(call).run_on_core(
      [session = std::move(*session), uuid = std::move(*reservation_uuid)](till::Till& till) {
        return reservation_ops::mark_no_show(till, session, uuid);
      },
      reply_reservation);
}

void add_to_waitlist(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Read from the text of the call, unlike the plain uuid arguments, so that the reader can see a
  // key given twice.
  auto input = call.text_arg<waitlist_ops::WaitlistAddInput>("input", read_waitlist_add_input);
  if (!input) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return waitlist_ops::add_to_waitlist(till, session, input);
      },
      reply_waitlist_entry);
}

void notify_waitlist_entry(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto entry_uuid = call.arg<std::string>("waitlistEntryUuid");
  if (!entry_uuid) return;
  std::move(call).run_on_core(
      [session = std::move(*session), uuid = std::move(*entry_uuid)](till::Till& till) {
        return waitlist_ops::notify_entry(till, session, uuid);
      },
      reply_waitlist_entry);
}

void remove_from_waitlist(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto entry_uuid = call.arg<std::string>("waitlistEntryUuid");
  if (!entry_uuid) return;
  // The reader turns the word into an enum value before the core is involved, so remove_entry
  // never handles the raw text.
  auto reason = call.arg<waitlist_ops::WaitlistRemovalReason>("reason", read_removal_reason);
  if (!reason) return;
  std::move(call).run_on_core(
      [session = std::move(*session), uuid = std::move(*entry_uuid), reason = *reason](till::Till& till) {
        return waitlist_ops::remove_entry(till, session, uuid, reason);
      },
      reply_waitlist_entry);
}

void record_walk_in(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Carries the whole walk-in as one record; the reply has a form of its own because it holds both
  // a reservation and a tab.
  auto input = call.text_arg<reservation_ops::WalkInInput>("input", read_walk_in_input);
  if (!input) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return reservation_ops::record_walk_in(till, session, input);
      },
      reply_walk_in);
}

}  // namespace commands
