#pragma once
// Sending the outbox: batches of pending mutations in device order, each verdict recorded in its own
// write transaction together with the till's hook.
#include <cstdint>
#include <expected>

#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace engine {

// A missing verdict is asked for again this much later.
inline constexpr std::int64_t MISSING_RESULT_RETRY_MS = 30000;
// Held bookings and birthday treats go again at the latest this long after they were held.
inline constexpr std::int64_t HELD_BOOKING_RETRY_MS = 60000;

// How long a mutation whose verdict asks for a later try waits, after `attempts` earlier tries.
std::int64_t retry_delay_ms(std::int64_t attempts);

std::expected<PushSummary, SyncError> push_outbox(SyncEngine& engine);

}  // namespace engine
