#pragma once
// When the business's trading day began: the last moment at or before now at which the business's clock showed the
// day's start time. Pure: the caller hands in the zone, the setting and the time.
#include <cstdint>
#include <string_view>

#include "pricing/local_time.hpp"

namespace screen_ops {

// `starts_at` is "HH:MM" or "HH:MM:SS" (a text that is neither counts as midnight). Milliseconds since 1970; 0 when the
// local start of that day does not occur in the zone (the clock skipped it); of a start shown twice, the earlier.
std::int64_t business_day_start(const pricing::TimeZone& zone, std::string_view starts_at, std::int64_t now_ms);

}  // namespace screen_ops
