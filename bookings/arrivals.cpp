/*
 * Records an arrival or a no-show by passing change_reservation a callback that gets the change
 * object and the booking row. Each callback first runs the shared check that the party is still
 * awaited, then sets the local status and count, then queues an event carrying the booking's uuid.
 * Refusals come back as PosError values.
 */
#include "bookings/arrivals.hpp"

#include <cctype>
#include <string>

#include "bookings/booking_change.hpp"
#include "records/try.hpp"
#include "restaurant/booking_days.hpp"

namespace reservation_ops {

namespace {

// Arrival and no-show are offered only while the party is still expected.
std::expected<void, errors::PosError> require_awaiting(const repo::reservations::Reservation& reservation) {
  if (reservation.awaits_guests()) return {};
  std::string words = status_words(reservation);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::unexpected(errors::PosError(errors::kinds::ReservationCannotChange{std::move(words)}));
}

}  // namespace

std::expected<ReservationView, errors::PosError> mark_arrived(till::Till& till, const auth::Session& session,
                                                              std::string_view reservation_uuid,
                                                              std::optional<std::int64_t> arrived_count) {
  return change_reservation(
      till, session, reservation_uuid,
      [&](BookingChange& change, const repo::reservations::Reservation& r) -> std::expected<void, errors::PosError> {
        VORLEK_TRY_VOID(require_awaiting(r));
        if (arrived_count && (*arrived_count < 1 || *arrived_count > kMostGuests)) {
          return std::unexpected(errors::PosError(errors::kinds::PartySizeInvalid{}));
        }
        // For a party of 6, a count of 4 gives partially_arrived, 8 gives arrived with 8 stored,
        // and no count gives arrived with 6.
        const std::int64_t count = arrived_count.value_or(r.party_size);
        const char* status = count < r.party_size ? "partially_arrived" : "arrived";
        VORLEK_TRY_VOID(change.set_local_state(r.uuid, status, count));
        // An omitted count is queued as JSON null, not as the party size that was just stored
        // locally.
        return change.queue("reservation.arrived", r.uuid, std::nullopt,
                            {{"arrived_count", arrived_count ? nlohmann::json(*arrived_count) : nlohmann::json()},
                             {"reservation_uuid", r.uuid}});
      });
}

std::expected<ReservationView, errors::PosError> mark_no_show(till::Till& till, const auth::Session& session,
                                                              std::string_view reservation_uuid) {
  return change_reservation(
      till, session, reservation_uuid,
      [&](BookingChange& change, const repo::reservations::Reservation& r) -> std::expected<void, errors::PosError> {
        VORLEK_TRY_VOID(require_awaiting(r));
        VORLEK_TRY_VOID(change.set_local_state(r.uuid, "no_show", r.arrived_count));
        return change.queue("reservation.noshow", r.uuid, std::nullopt, {{"reservation_uuid", r.uuid}});
      });
}

}  // namespace reservation_ops
