#pragma once
// The till's link to the back office as the engine records it after every request: online or offline and
// since when, the failures in a row with the back-off they give, the facts of each answer's headers, and
// the two refusals that concern the device itself.
#include <cstdint>
#include <expected>

#include "sync/api_client.hpp"
#include "sync/engine_store.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace engine {

// Beyond this the till's clock counts as wrong.
inline constexpr std::int64_t CLOCK_SKEW_LIMIT_MS = 300000;

// After a successful answer: stores the header facts, marks the link online and clears the back-off.
// `also`, when given, writes in the same transaction.
std::expected<void, SyncError> note_online(SyncEngine& engine, const api::ServerHeaders& headers,
                                           const store::Body& also = {});
// One more failure that counts for back-off; answers the time before which no unforced pass runs.
std::expected<std::int64_t, SyncError> note_failure(SyncEngine& engine);
// A refused token, a revoked device or a wipe request; other errors change nothing.
std::expected<void, SyncError> note_device_refusal(SyncEngine& engine, const api::ApiError& error);
// After a failed request: always an error to return, the request's own unless the bookkeeping failed.
SyncError note_offline(SyncEngine& engine, api::ApiError error);

// Whether the failure moves the next attempt out: the link and the server's health, not the request.
bool backs_off(const api::ApiError& error);

// The back-off before the next attempt after `failures_before` failures, with r in [0, 1) spreading it
// by up to ±20 %.
std::int64_t back_off_delay_ms(std::uint64_t failures_before, double r);

}  // namespace engine
