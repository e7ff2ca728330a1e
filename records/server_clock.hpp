#pragma once
// The clock that the store hub and the change mappings stamp their rows with.
#include <cstdint>

#include "records/time_util.hpp"

namespace server {

// Milliseconds since 1970 UTC by the system clock, the sub-millisecond part dropped.
inline std::int64_t now_ms() { return time_util::now_ms(); }

}  // namespace server
