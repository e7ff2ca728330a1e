#pragma once
// Reservations as the bookings screen shows them: one reservation, today's and tomorrow's list, and the
// branch's clock time of a moment. The date, the status words and the reservations still expected today
// sit with the restaurant floor (restaurant/booking_days.hpp). Nothing here writes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/reservations.hpp"
#include "db/sqlite.hpp"
#include "records/booking_views.hpp"
#include "restaurant/booking_days.hpp"

namespace reservation_ops {

// "%H:%M" of the moment (ms since 1970) in the branch's zone.
std::string format_local_time(const settings::Settings& settings, std::int64_t moment_ms);

// `today` ("%Y-%m-%d") decides the day and what may be done; `now_ms` (the clock when not given) the form
// of the final-numbers time.
std::expected<ReservationView, errors::PosError> reservation_view(db::Connection& conn,
                                                                  const settings::Settings& settings,
                                                                  const repo::reservations::Reservation& reservation,
                                                                  std::string_view today, std::int64_t now_ms);
std::expected<ReservationView, errors::PosError> reservation_view(db::Connection& conn,
                                                                  const settings::Settings& settings,
                                                                  const repo::reservations::Reservation& reservation,
                                                                  std::string_view today);

// The list at the moment `now_ms`: today is its branch date, tomorrow the calendar date after.
std::expected<ReservationsView, errors::PosError> reservations_view_at(db::Connection& conn,
                                                                       const settings::Settings& settings,
                                                                       std::int64_t now_ms);

// Today's reservations, then tomorrow's, each day by local time, then reference. Needs no session.
std::expected<ReservationsView, errors::PosError> reservations_view(till::Till& till);

// The reservation as it stands now; reservation_not_found when the till does not hold it.
std::expected<ReservationView, errors::PosError> reservation_view_by_uuid(till::Till& till, std::string_view uuid);

}  // namespace reservation_ops
