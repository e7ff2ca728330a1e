#pragma once
// One turn of the sync worker: the timed backup, then the wipe, the first download or one sync pass, and the
// bookkeeping after a pass.
#include <cstdint>
#include <expected>
#include <functional>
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

// The timed backup, on a read-only connection of its own so that sales go on committing while it copies. A
// claim on the device (restore, wipe, sign-out) or the shutdown stops it. `while_copying` runs now and then
// during the copy (tests hold the copy there).
std::expected<void, errors::PosError> take_timed_backup(till::Till& till, till::OpenTill& device, std::int64_t now_ms,
                                                        const std::function<void()>& while_copying = {});

// The engine's event sink: each engine event as the till event of the same name; a refused token is left
// to the token loop.
void forward_sync_event(till::Till& till, engine::SyncEvent event);

}  // namespace sync_glue
