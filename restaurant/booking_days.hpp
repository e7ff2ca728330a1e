#pragma once
// The booking side of the restaurant floor: the branch's calendar date of a moment, the words shown for a
// reservation's status and the reservations still expected today.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/reservations.hpp"
#include "db/sqlite.hpp"

namespace reservation_ops {

// "%Y-%m-%d" of the moment (ms since 1970) in the branch's zone; the business day's start is not applied.
// Moments beyond about 290 years from 1970 count as the edge of that span.
std::string format_local_date(const settings::Settings& settings, std::int64_t moment_ms);

// "Booked", "2 of 6 here", ...; a running-late booked or reconfirmed reservation adds ", running late".
std::string status_words(const repo::reservations::Reservation& reservation);

struct ExpectedReservation {
  repo::reservations::Reservation reservation;
  std::int64_t grace_ms = 0;  // how long after its start a booked party still counts as coming

  bool operator==(const ExpectedReservation&) const = default;
};

// Today's open reservations (branch date of `now_ms`) not yet on a bill, by local time then reference.
std::expected<std::vector<ExpectedReservation>, errors::PosError> expected_today(db::Connection& conn,
                                                                                const settings::Settings& settings,
                                                                                std::int64_t now_ms);

}  // namespace reservation_ops
