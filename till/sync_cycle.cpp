/*
 * Runs one round of the sync worker: a timed backup when one is due, then a wipe, a first download
 * or a pass against the back office, chosen from the device row read at the start. That row is not
 * refreshed during the round; after_pass reads it again and answers whether a wipe is now due.
 * Before a wipe starts, the round gives up its own reference to the device, because the wipe has
 * to claim it. sync_cycle returns nothing, so a failure ends as a log line, a till event or a
 * skipped round.
 */
#include "till/sync_cycle.hpp"

#include <spdlog/spdlog.h>

#include <utility>
#include <variant>

#include "core/db_errors.hpp"
#include "core/host.hpp"
#include "core/logging.hpp"
#include "db/backup.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/shifts.hpp"
#include "records/server_clock.hpp"
#include "records/try.hpp"
#include "sync/sync_pass.hpp"
#include "till/back_office.hpp"
#include "till/sync_glue.hpp"
#include "till/wipe.hpp"

namespace {

// A timed backup at most this often while a shift is open.
constexpr std::int64_t kTimedBackupEveryMs = 7'200'000;

using errors::from_db;

bool shift_open(till::OpenTill& device) {
  auto shift = device.db.read([](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    VORLEK_TRY_AS(auto current, repo::shifts::current(conn), from_db);
    return current.has_value();
  });
  return shift && *shift;  // a failed lookup counts as no shift
}

// Does nothing without an open shift. An unreadable backup folder or one with no timed backup does
// not stop it: a backup is then taken.
void timed_backup(till::Till& till, till::OpenTill& device) {
  if (!shift_open(device)) return;
  const std::int64_t now = server::now_ms();
  const auto folder = device.device_dir / "backups";
  auto latest = backup::latest_backup_time(folder, backup::BackupReason::Timed);
  // 7'200'000 ms is two hours. A backup 7'199'999 ms old still ends the call here, one of exactly
  // 7'200'000 ms does not.
  if (latest && *latest && now - **latest < kTimedBackupEveryMs) return;
  auto taken = sync_glue::take_timed_backup(till, device, now);
  if (taken) return;
  // Stopped for a restore, wipe or sign-out, or the shutdown: that is no failed backup.
  if (device.replacing.load() || till.stopping.load()) {
    SPDLOG_INFO("timed backup stopped error={}", taken.error().message());
    return;
  }
  const std::string detail = taken.error().message();
  SPDLOG_ERROR("timed backup failed error={}", detail);
  (void)device.db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::device_state::set_diagnostics_flag(conn, std::string("backup_failed")), from_db);
    return {};
  });
  // Sent even when the flag above could not be stored, since the result of that write is dropped.
  till.events.emit(events::TillEvent{events::kinds::BackupFailed{detail}});
}

// The caller resets its device reference first, or the wipe could not claim the device. A failure
// is logged and goes no further.
void run_wipe_logged(till::Till& till) {
  if (auto wiped = sync_glue::wipe_if_requested(till); !wiped)
    SPDLOG_WARN("wipe error={}", wiped.error().message());
}

// One pass against the back office with the device's tokens, then the after-pass work. Takes the device
// reference so that a wipe can claim the device.
void back_office_pass(till::Till& till, std::shared_ptr<till::OpenTill> device) {
  auto pass = sync_glue::with_device_token(till, device, [](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    VORLEK_TRY_VOID(engine::sync_once(engine, false));
    return {};
  });
  // Backing off is a planned wait, so it raises no SyncFailed. The function goes on after a failed
  // pass too, so a wipe request already in the device row is still acted on.
  if (!pass && !pass.error().is<errors::kinds::SyncBackingOff>())
    till.events.emit(events::TillEvent{events::kinds::SyncFailed{pass.error().code()}});
  auto due = sync_glue::after_pass(till, device);
  if (!due) {
    SPDLOG_WARN("after sync error={}", due.error().message());
  } else if (*due) {
    device.reset();
    run_wipe_logged(till);
  }
}

}  // namespace

namespace workers {

void sync_cycle(till::Till& till) {
  // Placed before the early returns, so the log is flushed even when no device is open.
  logging::flush();
  auto opened = till.opened();
  if (!opened) return;
  std::shared_ptr<till::OpenTill> device = std::move(*opened);
  // A damaged database, or one whose migrations still wait for the shift to close, gets neither a
  // backup nor a sync.
  if (device->damage || device->migration_pending.load()) return;
  auto state = device->db.read([](db::Connection& conn) -> std::expected<std::optional<DeviceState>, errors::PosError> {
    VORLEK_TRY_AS(auto loaded, repo::device_state::load(conn), from_db);
    return loaded;
  });
  if (!state || !*state) return;
  const DeviceState& row = **state;

  // Comes before the revocation check and the sync lock: a revoked device with an open shift still
  // gets its backups, and a running sync_now does not hold them up.
  timed_backup(till, *device);

  // A revoked device does not sync. It is wiped only when wipe_requested_at is set as well; with
  // revoked_at alone the round ends and the data stays.
  if (row.revoked_at) {
    if (row.wipe_requested_at) {
      // row refers to state, this function's own copy, so it stays valid once the device reference
      // is gone.
      device.reset();
      run_wipe_logged(till);
    }
    return;
  }

  // Tried, not waited for, so the worker gives up this round instead of queueing behind another
  // sync. The guard lives to the end of the function and so covers the pass, the first download
  // and a wipe started below.
  auto sync_guard = till.sync_lock.try_lock();
  if (!sync_guard || !*sync_guard) return;  // sync_now runs, or the lock is poisoned
  if (row.bootstrap_completed_at) {
    // Moved, not copied: a reference kept here would still hold the device when back_office_pass
    // resets its own for a wipe. A wipe already requested waits until this pass has run.
    back_office_pass(till, std::move(device));
  } else if (row.wipe_requested_at) {
    // Ordered before its first download finished: the engine refuses the download from now on, and no
    // pass would ever reach the after-pass work that starts the wipe.
    device.reset();
    run_wipe_logged(till);
  } else if (auto downloaded = sync_glue::run_first_download(till, device); !downloaded) {
    // As long as bootstrap_completed_at stays empty, a later round comes back to the download.
    till.events.emit(events::TillEvent{events::kinds::SyncFailed{downloaded.error().code()}});
  }
}

}  // namespace workers

namespace sync_glue {

std::expected<void, errors::PosError> take_timed_backup(till::Till& till, till::OpenTill& device, std::int64_t now_ms,
                                                        const std::function<void()>& while_copying) {
  auto saved = device.secrets->load();
  // Secrets that cannot be read and secrets that are not there are different answers: the first
  // passes on the store's error, the second says the till must be set up again.
  if (!saved) return std::unexpected(errors::PosError::from_secrets_error(std::move(saved.error())));
  if (!*saved) return std::unexpected(errors::PosError{errors::kinds::MustSetUpAgain{"no saved secrets"}});
  const db::DatabaseKey key = (*saved)->database_key;
  // Not a pooled reader: the copy holds its connection for as long as it runs. The copy's read keeps the log
  // from being checkpointed meanwhile; the disk watch counts its growth.
  VORLEK_TRY_AS(auto conn, db::open_connection(device.device_dir / "till.db", key, db::Access::backup), from_db);
  backup::CopyLimits limits;
  limits.floor_bytes = till.config.min_free_disk_bytes;
  limits.free_disk_bytes = host::free_disk_bytes;
  // The hook runs before the flags are read, so a flag it sets stops the copy at the same check.
  // timed_backup reads the same two flags afterwards to tell a stopped copy from a failed one.
  limits.keep_going = [&] {
    if (while_copying) while_copying();
    return !device.replacing.load() && !till.stopping.load();
  };
  VORLEK_TRY_VOID_AS(backup::take_backup(device.device_dir / "backups", conn, key, backup::BackupReason::Timed,
                                         now_ms, limits),
                     from_db);
  return {};
}

// Answers true when a wipe is due and false once the other work is done. It reads the row afresh,
// because the pass may have changed it.
std::expected<bool, errors::PosError> after_pass(till::Till& till, const std::shared_ptr<till::OpenTill>& device) {
  VORLEK_TRY(const DeviceState state,
             device->db.read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
               VORLEK_TRY_AS(auto row, repo::device_state::require(conn), from_db);
               return row;
             }));
  // Leaves before the other work, so a pending "reservations.changed" flag is not consumed on a
  // device about to be wiped.
  if (state.wipe_requested_at) return true;

  till.images_wake.notify();

  // Looking and removing share one write, so a flag set by a later write is kept for the next
  // pass. Only its presence counts: set twice before this runs, it gives one event.
  VORLEK_TRY(const bool reservations_changed,
             device->db.write([](db::Connection& conn) -> std::expected<bool, errors::PosError> {
               VORLEK_TRY_AS(auto flag, repo::local_settings::get(conn, "reservations.changed"), from_db);
               if (!flag) return false;
               VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, "reservations.changed"), from_db);
               return true;
             }));
  // Emitted after the write has succeeded, so a listener that reads the database finds the flag
  // already cleared.
  if (reservations_changed) till.events.emit(events::TillEvent{events::kinds::ReservationsChanged{}});

  if (state.bootstrap_completed_at) {
    // A core built without the kitchen layer has no open bills to rebuild.
    if (!till.later_ops) {
      spdlog::debug("open bills are not rebuilt: no kitchen layer");
    } else if (auto rebuilt = till.later_ops->rebuild_tabs(till, *device); !rebuilt) {
      // Failing to rebuild the open bills does not fail the after-pass work; the answer is still
      // false.
      SPDLOG_WARN("open bills error={}", rebuilt.error().message());
    }
  }
  return false;
}

void forward_sync_event(till::Till& till, engine::SyncEvent event) {
  namespace s = engine::sync_event;
  namespace k = events::kinds;
  // Each event type is matched at compile time and its strings are moved out, as the event was
  // taken by value. TokenRejected gives no till event. The last branch reads e.progress, so a new
  // event type without that member does not compile until it gets its own branch.
  std::optional<events::TillEvent> out = std::visit(
      [](auto& e) -> std::optional<events::TillEvent> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, s::Started>) return events::TillEvent{k::SyncStarted{}};
        else if constexpr (std::is_same_v<E, s::Finished>)
          return events::TillEvent{k::SyncFinished{e.pushed, e.pulled, e.rejected, e.pending}};
        else if constexpr (std::is_same_v<E, s::MutationRejected>)
          return events::TillEvent{k::MutationRejected{std::move(e.mutation_uuid), std::move(e.kind),
                                                       std::move(e.error_code), std::move(e.message)}};
        else if constexpr (std::is_same_v<E, s::MutationHeld>)
          return events::TillEvent{k::MutationHeld{std::move(e.mutation_uuid), std::move(e.kind), std::move(e.reason)}};
        else if constexpr (std::is_same_v<E, s::DeviceRevoked>) return events::TillEvent{k::DeviceRevoked{}};
        else if constexpr (std::is_same_v<E, s::TokenRejected>) return std::nullopt;
        else if constexpr (std::is_same_v<E, s::WipeRequested>) return events::TillEvent{k::WipeRequested{}};
        else if constexpr (std::is_same_v<E, s::ClockWrong>) return events::TillEvent{k::ClockWrong{e.offset_ms}};
        else if constexpr (std::is_same_v<E, s::CatalogueChanged>) return events::TillEvent{k::CatalogueChanged{}};
        else if constexpr (std::is_same_v<E, s::ServerWarned>)
          return events::TillEvent{k::ServerWarned{std::move(e.mutation_uuid), std::move(e.kind), std::move(e.warnings)}};
        else if constexpr (std::is_same_v<E, s::UpdateAvailable>)
          return events::TillEvent{k::UpdateAvailable{std::move(e.min_app_version)}};
        else if constexpr (std::is_same_v<E, s::ResyncStarted>) return events::TillEvent{k::ResyncStarted{}};
        else return events::TillEvent{k::BootstrapProgress{std::move(e.progress)}};
      },
      event.value);
  if (out) till.events.emit(std::move(*out));
}

}  // namespace sync_glue
