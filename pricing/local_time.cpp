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
  const auto day = floor<days>(since_epoch);
  const auto in_day = std::chrono::duration_cast<std::chrono::minutes>(since_epoch - day);
  return {std::chrono::year_month_day{std::chrono::sys_days{day}}, static_cast<int>(in_day.count())};
}

}  // namespace

std::int64_t unix_ms(Instant instant) { return floor<milliseconds>(instant).time_since_epoch().count(); }

Instant instant_from_ms(std::int64_t ms) { return Instant{milliseconds{ms}}; }

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  try {
    return TimeZone{date::locate_zone(std::string(name))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

LocalTime TimeZone::local(Instant instant) const {
  if (zone_ == nullptr) return split(instant.time_since_epoch());
  return split(zone_->to_local(instant).time_since_epoch());
}

}  // namespace pricing
