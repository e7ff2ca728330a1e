#pragma once
// Sync runs of the till core outside the worker's turn: the sync_now command, the first download of the
// worker and the first-download command.
#include <expected>
#include <memory>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "sync/first_download.hpp"
#include "sync/sync_engine.hpp"

namespace sync_glue {

// Waits for the sync lock; a missing first download first, then a forced pass, the after-pass work and a
// requested wipe. Answers the pass's summary.
std::expected<engine::SyncSummary, errors::PosError> sync_now(till::Till& till);

// The worker's step while the device has no complete first download.
std::expected<void, errors::PosError> run_first_download(till::Till& till, const std::shared_ptr<till::OpenTill>& device);

// The first-download command: waits for the sync lock and reports each page to `progress`.
std::expected<void, errors::PosError> bootstrap(till::Till& till, const engine::ProgressSink& progress);

}  // namespace sync_glue
