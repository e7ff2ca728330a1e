#pragma once
// The largest amount in cents: sums that reach past it must come back as overflow.
#include <cstdint>
#include <limits>

inline constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
