/*
 * Converts between instants and a zone's wall clock. Throughout, a null `zone_` means UTC, where
 * the reading is the instant's own count since 1970; otherwise the date library's zone supplies
 * the offset. `local` and `wall_clock` go from instant to reading, `instant_at` goes back. The
 * date library has its own local time type, so plain counts since the epoch are carried between it
 * and std::chrono.
 */
#include "pricing/local_time.hpp"

#include <date/tz.h>

#include <exception>
#include <string>

namespace pricing {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::milliseconds;

LocalTime split(std::chrono::nanoseconds since_epoch) {
  // Rounding down keeps times before 1970 right: one nanosecond before the epoch is day -1 at
  // minute 1439, where truncation would give day 0 and a negative remainder.
  const auto day = floor<days>(since_epoch);
  const auto in_day = std::chrono::duration_cast<std::chrono::minutes>(since_epoch - day);
  return {std::chrono::year_month_day{std::chrono::sys_days{day}}, static_cast<int>(in_day.count())};
}

}  // namespace

std::int64_t unix_ms(Instant instant) { return floor<milliseconds>(instant).time_since_epoch().count(); }

// Going to nanoseconds multiplies by 1,000,000, so `ms` must stay within about 9.22 x 10^12 either
// side of zero.
Instant instant_from_ms(std::int64_t ms) { return Instant{milliseconds{ms}}; }

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  try {
    // locate_zone reports an unknown name by throwing, which the handler turns into an empty
    // result.
    return TimeZone{date::locate_zone(std::string(name))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::local_time<std::chrono::nanoseconds> TimeZone::wall_clock(Instant instant) const {
  if (zone_ == nullptr) return std::chrono::local_time<std::chrono::nanoseconds>{instant.time_since_epoch()};
  return std::chrono::local_time<std::chrono::nanoseconds>{zone_->to_local(instant).time_since_epoch()};
}

std::optional<Instant> TimeZone::instant_at(std::chrono::local_time<std::chrono::nanoseconds> reading) const {
  if (zone_ == nullptr) return Instant{reading.time_since_epoch()};
  const date::local_time<std::chrono::nanoseconds> local{reading.time_since_epoch()};
  const date::local_info info = zone_->get_info(local);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  // A reading shown twice: `first` is the offset before the clock was set back, giving the earlier instant.
  return Instant{reading.time_since_epoch() - info.first.offset};
}

LocalTime TimeZone::local(Instant instant) const {
  if (zone_ == nullptr) return split(instant.time_since_epoch());
  return split(zone_->to_local(instant).time_since_epoch());
}

}  // namespace pricing
