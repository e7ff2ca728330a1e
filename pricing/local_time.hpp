#pragma once
// The business's clock: the pricing instant read in the business's own time zone, never the host's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace pricing {

// The pricing instant, UTC, to the nanosecond. Handed in by the caller: pricing reads no clock.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Milliseconds since 1970, toward the past for instants before it.
std::int64_t unix_ms(Instant instant);
Instant instant_from_ms(std::int64_t ms);

struct LocalTime {
  std::chrono::year_month_day date;
  int minutes = 0;  // since local midnight, seconds dropped

  bool operator==(const LocalTime&) const = default;
};

class TimeZone {
 public:
  // UTC.
  TimeZone() = default;

  // A zone of the system's zone database by its IANA name ("Africa/Nairobi"); none when it has no such zone.
  static std::optional<TimeZone> named(std::string_view name);

  LocalTime local(Instant instant) const;
  std::chrono::year_month_day local_date(Instant instant) const { return local(instant).date; }

  // The zone's wall-clock reading at the instant, to the nanosecond.
  std::chrono::local_time<std::chrono::nanoseconds> wall_clock(Instant instant) const;
  // The instant at which the zone's clock shows the reading: none when the clock skips it (set forward),
  // the earlier one when the clock shows it twice (set back).
  std::optional<Instant> instant_at(std::chrono::local_time<std::chrono::nanoseconds> reading) const;

  bool operator==(const TimeZone&) const = default;

 private:
  explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_ = nullptr;  // null: UTC
};

}  // namespace pricing
