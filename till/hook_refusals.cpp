// Held mutations of the waitlist and walk-ins, and which refusals need the bookings layer to undo them.
#include <utility>

#include "core/place_of_sale.hpp"
#include "db/reservations.hpp"
#include "db/waitlist.hpp"
#include "records/try.hpp"
#include "till/hook_steps.hpp"
#include "till/sync_hooks.hpp"

namespace hooks {

namespace {

// Takes a database failure through PosError, so that the steps of a held mutation fail in the same
// form as place_of_sale does in apply_hold.
db::DbError held_error(db::DbError error) { return hook_error(errors::PosError::from_db_error(std::move(error))); }

// Undoes a held waitlist mutation and returns the guest's name for the event. The name is read
// before anything is undone; an entry that is not found gives no name but does not stop the undo.
std::expected<std::optional<std::string>, db::DbError> held_waitlist_entry(db::Connection& conn,
                                                                           const repo::outbox::OutboxEntry& entry) {
  const std::string uuid = text_member(entry.payload, "waitlist_entry_uuid").value_or(entry.entity_uuid);
  VORLEK_TRY_AS(auto found, repo::waitlist::entry(conn, uuid), held_error);
  std::optional<std::string> guest;
  if (found) guest = std::move(found->guest_name);
  // Seating also made a reservation on this till, which has to go as well; the other two kinds
  // name none.
  if (entry.kind == "waitlist.seated") {
    if (const auto reservation = text_member(entry.payload, "reservation_uuid")) {
      VORLEK_TRY_VOID_AS(repo::reservations::drop_local_reservation(conn, *reservation), held_error);
    }
  }
  VORLEK_TRY_VOID_AS(repo::waitlist::replay_pending(conn, uuid), held_error);
  return guest;
}

// The name must be read first, because the next step drops the very reservation that holds it.
std::expected<std::optional<std::string>, db::DbError> held_walk_in(db::Connection& conn,
                                                                    const repo::outbox::OutboxEntry& entry) {
  const std::string uuid = text_member(entry.payload, "uuid").value_or(entry.entity_uuid);
  VORLEK_TRY_AS(auto found, repo::reservations::reservation(conn, uuid), held_error);
  std::optional<std::string> guest;
  if (found) guest = std::move(found->guest_name);
  VORLEK_TRY_VOID_AS(repo::reservations::drop_local_reservation(conn, uuid), held_error);
  return guest;
}

}  // namespace

// Kinds not handled here return no event and leave the database untouched. For the others the
// local change is undone first, and only then is the event built with the guest, the place and the
// refusal code.
std::expected<std::optional<events::TillEvent>, db::DbError> apply_hold(db::Connection& conn,
                                                                        const repo::outbox::OutboxEntry& entry,
                                                                        std::string_view code) {
  const auto sale = text_member(entry.payload, "sale_uuid");
  std::optional<std::string> guest;
  if (entry.kind == "waitlist.seated" || entry.kind == "waitlist.notified" || entry.kind == "waitlist.removed") {
    VORLEK_TRY(guest, held_waitlist_entry(conn, entry));
  } else if (entry.kind == "reservation.walk_in") {
    VORLEK_TRY(guest, held_walk_in(conn, entry));
  } else {
    return std::nullopt;
  }
  VORLEK_TRY_AS(auto place, reservation_ops::place_of_sale(conn, sale), hook_error);
  return events::TillEvent(
      events::kinds::ReservationRefused{entry.kind, std::string(code), std::move(guest), std::move(place)});
}

// A recorded sale needs undoing only if it used a birthday grant, which shows as a text member in
// its payload. This list is wider than the one in apply_hold: "waitlist.added", for example, is
// true here but gives no event there.
bool refusal_needs_undo(const repo::outbox::OutboxEntry& entry) {
  const std::string& kind = entry.kind;
  if (kind == "sale.recorded") return text_member(entry.payload, "birthday_grant_uuid").has_value();
  return kind == "reservation.arrived" || kind == "reservation.noshow" || kind == "reservation.seated" ||
         kind == "reservation.walk_in" || kind == "waitlist.added" || kind == "waitlist.notified" ||
         kind == "waitlist.seated" || kind == "waitlist.removed" || kind == "birthday_grant.redeemed";
}

}  // namespace hooks
