#pragma once
// One turn of the sync worker: the timed backup, then the wipe, the first download or one sync pass, and the
// bookkeeping after a pass.
#include <expected>
#include <memory>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "sync/sync_event.hpp"

namespace workers {

// Never fails: problems are logged, raised as till events, or wait for the next turn.
void sync_cycle(till::Till& till);

}  // namespace workers

namespace sync_glue {

// After every pass of the worker and of sync_now: answers true when a wipe is due (and does nothing else);
// otherwise wakes the picture worker, takes "reservations.changed" and rebuilds the open bills.
std::expected<bool, errors::PosError> after_pass(till::Till& till, const std::shared_ptr<till::OpenTill>& device);

// The engine's event sink: each engine event as the till event of the same name; a refused token is left
// to the token loop.
void forward_sync_event(till::Till& till, engine::SyncEvent event);

}  // namespace sync_glue
