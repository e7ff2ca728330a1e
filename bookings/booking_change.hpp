#pragma once
// The common course of every change the till makes to bookings (reservations, walk-ins, waitlist entries,
// birthday treats on bills). Each such operation runs, in order:
//
//   open_booking_change   the opened device (not damaged, no update waiting), optionally the device record
//                         (first download done, no wipe pending), the staff session and the "tables" feature
//                         (restaurant_ops::require_restaurant: its refreshed Session is the one checked from
//                         here on, never the caller's), the permissions asked for in order, then the clock,
//                         read once;
//   write_booking_change  the writer, one write transaction running the caller's body, COMMIT, the counter
//                         marks, the writer released; then, only when the body succeeded and the commit went
//                         through, announce_reservations_changed. A failing body or commit rolls everything
//                         back: nothing written, nothing queued, no event, no wake-up;
//   the answer            built by the body inside the transaction (a bill view), or read afresh after the
//                         commit (reservation_view_by_uuid), whose failure is returned although the change
//                         stays.
//
// change_reservation runs all of it for an operation on one existing reservation whose answer is that
// reservation's fresh view (arrivals, no-shows): the body gets the reservation read inside the transaction,
// with the till's own unsent values, and does its check, its till-side columns and its mutation.
//
//   return change_reservation(till, session, uuid,
//       [&](BookingChange& change, const repo::reservations::Reservation& r) -> std::expected<void, errors::PosError> {
//         ... check r ...
//         VORLEK_TRY_VOID(change.set_local_state(r.uuid, "no_show", r.arrived_count));
//         return change.queue("reservation.noshow", r.uuid, std::nullopt, {{"reservation_uuid", r.uuid}});
//       });
//
// Other operations call the two halves themselves:
//
//   VORLEK_TRY(const BookingGate gate, open_booking_change(till, session, {.ready_to_sell = true,
//       .permissions = {Permission::ReservationsManage, Permission::PointsAward}}));
//   VORLEK_TRY(TabView view, write_booking_change(till, gate,
//       [&](BookingChange& change) -> std::expected<TabView, errors::PosError> { ... }));
//
// Payloads are nlohmann::json objects, whose keys are kept in byte order: the order the back office is sent.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/reservations.hpp"
#include "db/sqlite.hpp"
#include "records/booking_views.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"

namespace reservation_ops {

// The largest party a booking, an arrival or a walk-in takes.
inline constexpr std::int64_t kMostGuests = 200;

struct BookingChecks {
  // Also require the device record to be ready to sell (seating, walk-ins, waitlist seating).
  bool ready_to_sell = false;
  // Checked in this order against the refreshed session; a manager approval does not stand in.
  std::vector<Permission> permissions = {Permission::ReservationsManage};
};

// What the opening checks hand to the write.
struct BookingGate {
  std::shared_ptr<till::OpenTill> device;
  auth::Session session;  // as require_restaurant refreshed it
  std::int64_t now_ms = 0;  // the change's one reading of the clock
};

// The open write transaction as a body sees it.
struct BookingChange {
  db::Connection& conn;
  const auth::Session& session;
  std::int64_t now_ms;

  // The reservation with the till's unsent values; reservation_not_found when the till does not hold it.
  std::expected<repo::reservations::Reservation, errors::PosError> load_reservation(std::string_view uuid);

  // The till-side status, arrived count and bill (none keeps the stored bill), stamped now_ms.
  std::expected<void, errors::PosError> set_local_state(std::string_view uuid, std::string_view status,
                                                        std::int64_t arrived_count,
                                                        const std::optional<std::string>& sale_uuid = std::nullopt);

  // Queues the mutation in this transaction, the session's staff member as actor.
  std::expected<void, errors::PosError> queue(std::string_view kind, std::string_view entity_uuid,
                                              std::optional<std::string_view> depends_on_entity_uuid,
                                              nlohmann::json payload);
};

// permission_required for the permission unless the session holds its text.
std::expected<void, errors::PosError> require_permission(const auth::Session& session, Permission permission);

// The opening checks, then the clock.
std::expected<BookingGate, errors::PosError> open_booking_change(till::Till& till, const auth::Session& session,
                                                                 const BookingChecks& checks = {});

// After a committed booking change, with the writer released: "reservations_changed", then "tabs_changed",
// then the sync worker's and the kitchen worker's wake-ups.
void announce_reservations_changed(till::Till& till);

// One write transaction running `body(change)`, then the announcement. The body's answer, or the first
// failure with nothing written.
template <class Body>
  requires std::invocable<Body&, BookingChange&>
auto write_booking_change(till::Till& till, const BookingGate& gate, Body&& body)
    -> std::invoke_result_t<Body&, BookingChange&> {
  auto result = gate.device->db.write([&](db::Connection& conn) {
    BookingChange change{conn, gate.session, gate.now_ms};
    return std::invoke(body, change);
  });
  if (result) announce_reservations_changed(till);
  return result;
}

// The whole course for a change of one reservation answered by its fresh view.
std::expected<ReservationView, errors::PosError> change_reservation(
    till::Till& till, const auth::Session& session, std::string_view reservation_uuid,
    const std::function<std::expected<void, errors::PosError>(BookingChange&,
                                                              const repo::reservations::Reservation&)>& body,
    const BookingChecks& checks = {});

}  // namespace reservation_ops
