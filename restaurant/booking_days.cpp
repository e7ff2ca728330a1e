/*
 * Turns moments, statuses and reservations into what the restaurant floor needs. The date text
 * made here is also the key by which the day's reservations are fetched, so what counts as today
 * follows the branch's zone. Each reservation that stays on the list carries its no-show grace,
 * looked up on the same connection.
 */
#include "restaurant/booking_days.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "core/db_errors.hpp"
#include "pricing/local_time.hpp"
#include "records/try.hpp"

namespace reservation_ops {

namespace {

// The span a nanosecond instant holds, with a day to spare for the zone's offset.
constexpr std::int64_t kFarthestMs = 9'000'000'000'000;

struct StatusText {
  std::string_view status;
  std::string_view words;
};

constexpr StatusText kStatusWords[] = {
    {"requested", "Waiting for approval"},
    {"pending_payment", "Waiting for deposit"},
    {"confirmed", "Booked"},
    {"reconfirmed", "Confirmed by the guest"},
    {"arrived", "Here"},
    {"seated", "Seated"},
    {"completed", "Finished"},
    {"cancelled", "Cancelled"},
    {"declined", "Declined"},
    {"no_show", "Did not come"},
    {"expired", "Not paid in time"},
};

}  // namespace

std::string format_local_date(const settings::Settings& settings, std::int64_t moment_ms) {
  // Clamping comes first because milliseconds grow a million times as nanoseconds:
  // 9,000,000,000,000 ms gives 9.0e18, just below the 64-bit limit of about 9.22e18.
  const std::int64_t ms = std::clamp(moment_ms, -kFarthestMs, kFarthestMs);
  const std::chrono::year_month_day date = settings.zone().local_date(pricing::instant_from_ms(ms));
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string status_words(const repo::reservations::Reservation& reservation) {
  const std::string& status = reservation.status;
  std::string words;
  // These words need the two counts, so this status has no row in the table.
  if (status == "partially_arrived") {
    words = std::to_string(reservation.arrived_count) + " of " + std::to_string(reservation.party_size) + " here";
  } else {
    const auto* known = std::find_if(std::begin(kStatusWords), std::end(kStatusWords),
                                     [&](const StatusText& s) { return s.status == status; });
    if (known != std::end(kStatusWords)) {
      words = known->words;
    } else {
      // A status without a row still reads as words: wait_listed would be shown as "wait listed".
      words = status;
      std::replace(words.begin(), words.end(), '_', ' ');
    }
  }
  if (reservation.running_late && (status == "confirmed" || status == "reconfirmed")) words += ", running late";
  return words;
}

std::expected<std::vector<ExpectedReservation>, errors::PosError> expected_today(db::Connection& conn,
                                                                                const settings::Settings& settings,
                                                                                std::int64_t now_ms) {
  const std::string today = format_local_date(settings, now_ms);
  VORLEK_TRY_AS(auto reservations, repo::reservations::reservations_on(conn, today), errors::from_db);
  std::vector<ExpectedReservation> expected;
  for (auto& reservation : reservations) {
    // An empty sale_uuid counts as no bill, the same as a missing one.
    if (!reservation.is_open() || (reservation.sale_uuid && !reservation.sale_uuid->empty())) continue;
    VORLEK_TRY_AS(const std::int64_t grace_minutes, repo::reservations::noshow_grace_minutes(conn, reservation),
                  errors::from_db);
    // A grace beyond the clock's range waits for ever (or not at all) rather than wrapping.
    std::int64_t grace_ms = 0;
    // 15 minutes give 900,000 ms; a product that does not fit 64 bits is replaced by the limit on
    // its own side.
    if (__builtin_mul_overflow(grace_minutes, std::int64_t{60'000}, &grace_ms)) {
      grace_ms = grace_minutes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    // The reservation is moved only after its grace was read, since the lookup needs it whole.
    expected.push_back({std::move(reservation), grace_ms});
  }
  return expected;
}

}  // namespace reservation_ops
