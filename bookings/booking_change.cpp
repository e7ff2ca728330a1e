/*
 * Supplies the steps shared by booking changes: the checks that produce a BookingGate, the helpers
 * a body calls on its BookingChange, and the announcement after a commit. The gate carries the
 * device, the refreshed session and one clock reading into the write, so each helper stamps and
 * signs with the same values. change_reservation chains these steps for one reservation and reads
 * its view back afterwards.
 */
#include "bookings/booking_change.hpp"

#include "bookings/reservation_views.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/events.hpp"
#include "core/local_changes.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace reservation_ops {

std::expected<repo::reservations::Reservation, errors::PosError> BookingChange::load_reservation(
    std::string_view uuid) {
  // A database failure and a missing row stay separate errors: the first is converted by from_db,
  // the second becomes ReservationNotFound.
  VORLEK_TRY_AS(auto found, repo::reservations::reservation(conn, uuid), errors::from_db);
  if (!found) return std::unexpected(errors::PosError(errors::kinds::ReservationNotFound{}));
  return std::move(*found);
}

std::expected<void, errors::PosError> BookingChange::set_local_state(std::string_view uuid, std::string_view status,
                                                                     std::int64_t arrived_count,
                                                                     const std::optional<std::string>& sale_uuid) {
  VORLEK_TRY_VOID_AS(repo::reservations::set_local_state(conn, uuid, status, arrived_count, sale_uuid, now_ms),
                     errors::from_db);
  return {};
}

std::expected<void, errors::PosError> BookingChange::queue(std::string_view kind, std::string_view entity_uuid,
                                                           std::optional<std::string_view> depends_on_entity_uuid,
                                                           nlohmann::json payload) {
  // Uses the change's own connection, so the queued mutation commits or rolls back with the rows
  // it describes.
  VORLEK_TRY_VOID(selling::queue_mutation(conn, kind, entity_uuid, depends_on_entity_uuid, session.staff_uuid,
                                          std::move(payload)));
  return {};
}

std::expected<void, errors::PosError> require_permission(const auth::Session& session, Permission permission) {
  // The session holds permissions as text, so the enum is turned into its text before the lookup.
  if (!session.permissions.contains(std::string(permission_text(permission)))) {
    return std::unexpected(errors::PosError(errors::kinds::PermissionRequired{permission}));
  }
  return {};
}

std::expected<BookingGate, errors::PosError> open_booking_change(till::Till& till, const auth::Session& session,
                                                                 const BookingChecks& checks) {
  VORLEK_TRY(std::shared_ptr<till::OpenTill> device, till.opened_ready());
  if (checks.ready_to_sell) {
    // Only success or failure matters here; the row itself is dropped.
    VORLEK_TRY_VOID(selling::device_row(*device));
  }
  VORLEK_TRY(auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  // The first missing permission ends the loop and is the one named in the error. An empty list
  // asks for none.
  for (const Permission permission : checks.permissions) {
    VORLEK_TRY_VOID(require_permission(live, permission));
  }
  // The clock is read last, so time spent in the checks does not age the change's timestamp.
  return BookingGate{std::move(device), std::move(live), time_util::now_ms()};
}

void announce_reservations_changed(till::Till& till) {
  till.events.emit(events::TillEvent(events::kinds::ReservationsChanged{}));
  till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  till.sync_wake.notify();
  till.kitchen_wake.notify();
}

std::expected<ReservationView, errors::PosError> change_reservation(
    till::Till& till, const auth::Session& session, std::string_view reservation_uuid,
    const std::function<std::expected<void, errors::PosError>(BookingChange&,
                                                              const repo::reservations::Reservation&)>& body,
    const BookingChecks& checks) {
  VORLEK_TRY(const BookingGate gate, open_booking_change(till, session, checks));
  // The body answers with no value; its error, or a failed commit, returns from here before the
  // view is read.
  VORLEK_TRY_VOID(write_booking_change(till, gate, [&](BookingChange& change) -> std::expected<void, errors::PosError> {
    VORLEK_TRY(const repo::reservations::Reservation reservation, change.load_reservation(reservation_uuid));
    return body(change, reservation);
  }));
  // A separate read after the commit, so the view reflects what was stored, not the copy the body
  // was given.
  return reservation_view_by_uuid(till, reservation_uuid);
}

}  // namespace reservation_ops
