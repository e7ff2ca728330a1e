/*
 * Runs sync engine steps for the commands and the worker and turns their outcome into the till's
 * answer. The two commands hold till.sync_lock until they return, while run_first_download takes
 * no lock of its own, so sync_now can call it under the one it already has. Each step is a
 * callable that with_device_token runs on an engine. A failed pass still gets its after-pass work,
 * and a due wipe, before its error goes back.
 */
#include "till/sync_glue.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "db/device_state.hpp"
#include "records/try.hpp"
#include "sync/sync_pass.hpp"
#include "till/back_office.hpp"
#include "till/sync_cycle.hpp"
#include "till/wipe.hpp"

namespace sync_glue {

namespace {

// The step keeps a reference to the sink, so the sink must outlive the with_device_token call that
// runs the step.
EngineStep first_download_step(const engine::ProgressSink& progress) {
  return [&progress](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    VORLEK_TRY_VOID(engine::bootstrap(engine, progress, false));
    return {};
  };
}

}  // namespace

std::expected<void, errors::PosError> run_first_download(till::Till& till, const std::shared_ptr<till::OpenTill>& device) {
  static const engine::ProgressSink no_progress;
  return with_device_token(till, device, first_download_step(no_progress));
}

std::expected<void, errors::PosError> bootstrap(till::Till& till, const engine::ProgressSink& progress) {
  auto guard = till.sync_lock.lock();
  if (!guard) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(const auto device, till.opened_ready());
  return with_device_token(till, device, first_download_step(progress));
}

std::expected<engine::SyncSummary, errors::PosError> sync_now(till::Till& till) {
  auto guard = till.sync_lock.lock();
  if (!guard) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY(const DeviceState state,
             device->db.read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
               auto row = repo::device_state::require(conn);
               if (!row) return std::unexpected(errors::PosError::from_db_error(std::move(row.error())));
               return std::move(*row);
             }));
  // A failure here ends the command before any pass, so neither SyncFailed nor the after-pass work
  // follows.
  if (!state.bootstrap_completed_at) VORLEK_TRY_VOID(run_first_download(till, device));

  engine::SyncSummary summary;
  auto pass = with_device_token(till, device, [&summary](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    VORLEK_TRY(summary, engine::sync_once(engine, true));
    return {};
  });
  std::expected<engine::SyncSummary, errors::PosError> answer = summary;
  if (!pass) {
    till.events.emit(events::TillEvent{events::kinds::SyncFailed{pass.error().code()}});
    answer = std::unexpected(std::move(pass.error()));
  }

  auto due = after_pass(till, device);
  // This error takes the place of a failed pass's error, which SyncFailed has already reported.
  if (!due) return std::unexpected(std::move(due.error()));
  if (*due) {
    device.reset();  // the wipe claims the device
    if (auto wiped = wipe_if_requested(till); !wiped) {
      // A busy database is the one wipe failure that leaves the answer alone: the caller still
      // gets the summary or the pass's error.
      if (!wiped.error().is<errors::kinds::DatabaseBusy>()) return std::unexpected(std::move(wiped.error()));
      SPDLOG_INFO("the wipe waits for the database to be free and runs again on the next sync");
    }
  }
  return answer;
}

}  // namespace sync_glue
