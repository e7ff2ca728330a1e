/*
 * Carries out a wipe order in an order of steps that matters. The outbox is pushed while the
 * device is still shared; then the device is claimed and the records left over are counted. If
 * sendable changes remain and the order does not allow discarding them, the wipe stops there and
 * waits for a later run. Otherwise the leftovers are copied, the wipe is confirmed, and only then
 * is the device's data removed. A failure in copying or in storing the confirmation marker
 * therefore leaves the data in place.
 */
#include "till/wipe.hpp"

#include <spdlog/spdlog.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/shared_reads.hpp"
#include "db/backup.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/server_clock.hpp"
#include "records/try.hpp"
#include "secrets/machine_bound_store.hpp"
#include "sync/device_calls.hpp"
#include "sync/outbox_push.hpp"
#include "till/back_office.hpp"
#include "till/device_removal.hpp"
#include "till/image_ops.hpp"

namespace {

constexpr std::string_view kConfirmedFor = "wipe_confirmed_for";

using errors::from_db;

errors::PosError secrets_error(file_store::SecretsError error) {
  return errors::PosError::from_secrets_error(std::move(error));
}

std::expected<DeviceState, errors::PosError> device_state(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
    VORLEK_TRY_AS(auto row, repo::device_state::require(conn), from_db);
    return row;
  });
}

}  // namespace

namespace maintenance {

std::expected<std::filesystem::path, errors::PosError> wipe_device(const std::filesystem::path& data_dir,
                                                                   till::OpenTill& device) {
  // Each device has its own folder by name, so copies of different devices do not mix.
  const auto folder = data_dir / "wiped" / device.device_name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(errors::file_failure(platform::IoError::from_code(ec), folder));

  auto loaded = device.secrets->load();
  if (!loaded) return std::unexpected(secrets_error(std::move(loaded.error())));
  // Without saved secrets there is no key for the copy, so the wipe stops here with an error.
  if (!*loaded) return std::unexpected(errors::PosError{errors::kinds::MustSetUpAgain{"no saved secrets"}});
  // Only the database key goes into the key file; the device's tokens are left out of it.
  secrets::DeviceSecrets key_only;
  key_only.database_key = (*loaded)->database_key;

  // No write lands between the caller's counts and the copy.
  auto copied = [&]() -> std::expected<backup::BackupFile, errors::PosError> {
    // The writer lock is held while the copy is made. It ends with this lambda, before a failure
    // is passed to judged below.
    VORLEK_TRY(auto writer, device.db.lock_writer());
    VORLEK_TRY_AS(auto made,
                  backup::take_backup(folder, writer.connection(), key_only.database_key,
                                      backup::BackupReason::PreMigration, server::now_ms()),
                  from_db);
    return made;
  }();
  if (!copied) return std::unexpected(device.db.judged(std::move(copied.error())));
  const backup::BackupFile copy = std::move(*copied);
  file_store::MachineBoundFileStore key_file(folder / "key.bin", device.device_name);
  // A copy without its key could not be opened, so a failure here fails the whole step although
  // the database file is already written.
  VORLEK_TRY_VOID_AS(key_file.save(key_only), secrets_error);
  return copy.path;
}

}  // namespace maintenance

namespace sync_glue {

std::expected<void, errors::PosError> confirm_wipe(till::Till& till, till::OpenTill& device,
                                                   std::optional<std::int64_t> wipe_requested_at) {
  // The marker is the order's time as text: an order of 5000 gives "5000", and a later one of 9000
  // no longer matches and is confirmed anew. An order without a time counts as "0".
  const std::string marker = std::to_string(wipe_requested_at.value_or(0));
  VORLEK_TRY(const auto confirmed,
             device.db.read([](db::Connection& conn) -> std::expected<std::optional<std::string>, errors::PosError> {
               VORLEK_TRY_AS(auto value, repo::local_settings::get(conn, kConfirmedFor), from_db);
               return value;
             }));
  // Matters when an earlier run confirmed the order but failed to remove the data: the repeated
  // run skips the request.
  if (confirmed == marker) return {};

  auto sent = [&]() -> std::expected<void, errors::PosError> {
    VORLEK_TRY(const api::ApiClient client, till::api_client(till, device));
    VORLEK_TRY_VOID_AS(api::confirm_wipe(client), errors::PosError::from_api_error);
    return {};
  }();
  if (!sent) SPDLOG_WARN("wipe confirmation failed; wiping anyway error={}", sent.error().message());

  // Stored whether or not the back office heard it: an order is confirmed at most once from this till.
  const std::int64_t now = server::now_ms();
  return device.db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kConfirmedFor, marker, now), from_db);
    return {};
  });
}

std::expected<void, errors::PosError> wipe_if_requested(till::Till& till) {
  // Held or waited for by a money-moving operation or another wipe: this one steps aside. A poisoned lock
  // is released at once and likewise skips the wipe.
  auto wipe_guard = till.sale_lock.try_lock();
  // The guard is held to the end of the function, so no operation that needs this lock can start
  // during the wipe.
  if (!wipe_guard || !*wipe_guard) return {};

  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(const DeviceState state, device_state(*device));
  // The order's time and its discard flag come from this one read and are used for the rest of the
  // run.
  if (!state.wipe_requested_at) return {};

  auto pushed = with_device_token(till, device, [](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    VORLEK_TRY_VOID(engine::push_outbox(engine));
    return {};
  });
  // A failed push does not end the wipe by itself; the counts read below show what is still
  // undelivered.
  if (!pushed) SPDLOG_WARN("could not send the outbox before wiping error={}", pushed.error().message());

  // This function's own reference has to go before the exclusive claim, which it would otherwise
  // stand in the way of.
  device.reset();
  VORLEK_TRY(till::DeviceClaim claim, till.claim_exclusive());
  VORLEK_TRY(const database::UnsyncedCounts counts, database::read_unsynced_counts(claim.device->db));
  // With 3 unsent and no leave to discard, the wipe answers success, drops the claim and leaves
  // the order standing. With 0 unsent but 2 unsynced it goes on, and those 2 are kept in the copy
  // below.
  if (counts.unsent > 0 && !state.wipe_discard_unsynced) {
    SPDLOG_WARN("wipe waits until every change the server accepts has reached it sendable={}", counts.unsent);
    return {};
  }
  if (counts.unsynced > 0) {
    VORLEK_TRY(const auto copy, maintenance::wipe_device(till.config.data_dir, *claim.device));
    SPDLOG_WARN("kept an encrypted copy of the changes the wipe discards lost={} copy={}", counts.unsynced,
                 copy.string());
  }
  VORLEK_TRY_VOID(confirm_wipe(till, *claim.device, state.wipe_requested_at));
  // The claim is handed over here, so the device must not be used after this line; the counts were
  // read earlier and are still at hand for the event.
  VORLEK_TRY_VOID(screen_ops::remove_current_device_data(till, std::move(claim)));
  image_ops::forget_kept_pictures(till.config.data_dir);
  till.events.emit(events::TillEvent{events::kinds::WipeCompleted{counts.unsynced}});
  return {};
}

}  // namespace sync_glue
