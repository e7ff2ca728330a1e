#pragma once
#include <cstdint>
#include <string>

namespace time_util {

// Milliseconds since 1970 by the system clock.
std::int64_t now_ms();

// Today's date in UTC as "%Y-%m-%d".
std::string today();

// The UTC calendar date of a moment as "%Y-%m-%d".
std::string utc_date(std::int64_t ms);

// "%Y-%m-%dT%H:%M:%SZ" in UTC; the sub-second part is dropped, not rounded. Moments outside the years
// 0000-9999 give the start of 1970, here and in utc_date.
std::string rfc3339_from_ms(std::int64_t ms);

}  // namespace time_util
