#pragma once
// One pass of the kitchen worker ("vorlek-kitchen"): delivers the tickets due for a kitchen screen, prints
// instead the tickets a screen took but never confirmed, then works with the store hub.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace kitchen_screen {

inline constexpr std::size_t DELIVERY_BATCH = 6;
inline constexpr std::chrono::milliseconds PASS_DELIVERY_LIMIT{2'000};
inline constexpr std::chrono::milliseconds PRINT_INSTEAD_LIMIT{2'000};
// A ticket shown longer than this without the hub reporting it on a screen goes to paper.
inline constexpr std::int64_t CONFIRMATION_WAIT_MS = 30'000;
// Screen and kitchen tickets updated or received within this window count as open.
inline constexpr std::int64_t OPEN_TICKET_WINDOW_MS = 43'200'000;
inline constexpr std::int64_t STATES_POLL_INTERVAL_MS = 30'000;

// The pass's clock; every time the pass writes comes from it.
using PassClock = std::function<std::int64_t()>;

// True when tickets are open and the next pass is to run at once. The till's stop flag ends the pass at
// its next check; deliveries already started finish first.
std::expected<bool, errors::PosError> kitchen_worker_pass(till::Till& till);
std::expected<bool, errors::PosError> kitchen_worker_pass(till::Till& till, const PassClock& clock);

}  // namespace kitchen_screen
