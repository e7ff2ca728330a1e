#include "till/open_device.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/logging.hpp"
#include "db/backup.hpp"
#include "db/commit.hpp"
#include "db/migrations.hpp"
#include "db/outbox.hpp"
#include "db/paths.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/second_reading.hpp"
#include "db/screen_delivery.hpp"
#include "db/server_tabs.hpp"
#include "records/poison_mutex.hpp"
#include "records/try.hpp"
#include "records/secure.hpp"
#include "secrets/file_store.hpp"
#include "secrets/machine_bound_store.hpp"
#include "secrets/memory_store.hpp"
#include "sync/picture_store.hpp"

namespace till {

namespace fs = std::filesystem;

namespace {

using errors::PosError;
namespace kinds = errors::kinds;

// Hands every open of the same device the one memory store of the process.
class SharedMemoryStore final : public secrets::SecretStore {
 public:
  explicit SharedMemoryStore(std::shared_ptr<secrets::MemoryStore> inner) : inner_(std::move(inner)) {}

  std::expected<std::optional<secrets::DeviceSecrets>, secrets::SecretsError> load() override { return inner_->load(); }
  std::expected<void, secrets::SecretsError> save(const secrets::DeviceSecrets& s) override { return inner_->save(s); }
  std::expected<void, secrets::SecretsError> clear() override { return inner_->clear(); }
  std::string_view kind() const override { return inner_->kind(); }

 private:
  std::shared_ptr<secrets::MemoryStore> inner_;
};

struct MemoryStores {
  guarded::PoisonMutex mutex;  // guards stores
  std::unordered_map<std::string, std::shared_ptr<secrets::MemoryStore>> stores;
};

MemoryStores& memory_stores() {
  static MemoryStores stores;
  return stores;
}

std::shared_ptr<secrets::MemoryStore> shared_memory_store(const fs::path& device_dir, std::string_view device_name) {
  std::string key = device_dir.string();
  key.push_back('\0');
  key += device_name;
  auto& all = memory_stores();
  auto locked = all.mutex.lock();
  if (!locked) return std::make_shared<secrets::MemoryStore>();  // a fresh store, not kept
  auto& slot = all.stores[key];
  if (!slot) slot = std::make_shared<secrets::MemoryStore>();
  return slot;
}

// What a step of the open found when it proved the store unsound; none for every other failure, which fails
// the open with what is wrong and where (a full or failing disk, another program holding the store, the
// engine's own limits ...): setting a sound store aside for a backup would take the sales since out of it.
std::optional<std::string> unsound_store(const PosError& error) {
  const auto* damaged = error.get<kinds::DatabaseDamaged>();
  if (damaged == nullptr) return std::nullopt;
  return damaged->detail;
}

using errors::from_db;

// A store failure at open, once what it claims of the store was read again.
PosError store_failure_at_open(db::DbError error, const fs::path& device_dir, const db::DatabaseKey& key) {
  return errors::open_failure(db::read_again(std::move(error), device_dir / "till.db", key), device_dir);
}

// Crash recovery of the print queue: a receipt left printing is rendered again by the printing layer;
// everything else, and every job of a core without that layer, goes back to the queue unchanged.
std::expected<void, PosError> recover_print_jobs(Till& till, db::Connection& writer, const fs::path& device_dir,
                                                 const db::DatabaseKey& key) {
  const auto at_open = [&](db::DbError error) { return store_failure_at_open(std::move(error), device_dir, key); };
  VORLEK_TRY_AS(const auto jobs, repo::print_jobs::with_status(writer, "printing"), at_open);
  for (const auto& job : jobs) {
    VORLEK_TRY_AS(const auto printer, repo::printers::by_id(writer, job.printer_id), at_open);
    bool handled = false;
    if (till.print_ops) {
      VORLEK_TRY(handled, till.print_ops->rerender_receipt_job(writer, job, printer));
    }
    if (!handled) VORLEK_TRY_VOID_AS(repo::print_jobs::requeue(writer, job.uuid, job.kind, job.payload), at_open);
  }
  return {};
}

}  // namespace

std::unique_ptr<secrets::SecretStore> open_secret_store(std::uint8_t secret_backend, bool is_hub,
                                                        const fs::path& device_dir, std::string_view device_name) {
  switch (secret_backend) {
    case 1:
      return std::make_unique<file_store::MachineBoundFileStore>(device_dir / "secrets.bin", std::string(device_name));
    case 2:
      return std::make_unique<SharedMemoryStore>(shared_memory_store(device_dir, device_name));
    default:
      return file_store::open_secret_store(device_dir, device_name, is_hub);
  }
}

std::expected<bool, PosError> recover_after_open(Till& till, db::Connection& writer, const fs::path& device_dir,
                                                 const db::DatabaseKey& key) {
  const auto at_open = [&](db::DbError error) { return store_failure_at_open(std::move(error), device_dir, key); };
  bool pending = false;
  auto migrated = migrations::run_migrations(writer, device_dir / "backups", key, migrations::migration_list());
  if (!migrated) {
    // A migration that may not run during a shift waits for it to close; recovery goes on.
    if (!migrated.error().is<db::dberr::ShiftOpen>()) return std::unexpected(at_open(std::move(migrated.error())));
    pending = true;
  }
  // One transaction, committed as every write is: a recovery whose flush failed may have been kept.
  VORLEK_TRY_VOID_AS(writer.execute_batch("BEGIN DEFERRED"), at_open);
  auto recovered = [&]() -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::outbox::requeue_sending(writer, std::nullopt), at_open);
    VORLEK_TRY_VOID(recover_print_jobs(till, writer, device_dir, key));
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::release_stale_claims(writer), at_open);
    // Payment marks stay while migrations wait for the shift to close.
    if (!pending) VORLEK_TRY_VOID_AS(repo::restaurant::release_payment_holds(writer, std::nullopt), at_open);
    return {};
  }();
  if (!recovered) {
    ::database::detail::rollback_if_open(writer);
    return std::unexpected(std::move(recovered.error()));
  }
  VORLEK_TRY_VOID_AS(db::commit(writer), at_open);
  return pending;
}

std::expected<void, PosError> open_device(Till& till, std::string_view name) {
  const HostConfig& config = till.config;
  const fs::path device_dir = config.data_dir / name;

  const auto in_folder = [&](const platform::IoError& error) { return errors::file_failure(error, device_dir); };
  VORLEK_TRY_AS(const bool removable, removable::is_removable_drive(device_dir), in_folder);
  if (removable) return std::unexpected(PosError{kinds::RemovableMedia{}});
  if (auto made = paths::DataPaths::create_folders(device_dir); !made)
    return std::unexpected(errors::open_failure(std::move(made.error()), device_dir));
  logging::set_device_log_folder(device_dir / "logs");

  auto store = open_secret_store(config.secret_backend, config.is_hub, device_dir, name);
  secure::KeyCopy key;
  {
    VORLEK_TRY_AS(const auto loaded, store->load(), PosError::from_secrets_error);
    if (!loaded) return std::unexpected(PosError{kinds::MustSetUpAgain{"no saved secrets for this till"}});
    key.bytes = loaded->database_key;
  }  // the loaded secrets wipe themselves here

  const fs::path db_path = device_dir / "till.db";
  // A restore stopped part-way is finished or undone first; while it cannot be, no store is in place to open.
  if (auto settled = backup::settle_restore(db_path); !settled)
    return std::unexpected(errors::open_failure(std::move(settled.error()), device_dir));
  std::optional<std::string> damage;
  bool on_standby = false;
  std::optional<::database::Database> database;
  // Enrolment creates the file before it opens the device; a device with secrets but no file lost it.
  std::error_code ec;
  const bool missing = fs::symlink_status(db_path, ec).type() == fs::file_type::not_found;
  if (missing) {
    damage = "the database file " + db_path.string() + " is missing";
  } else {
    ::database::Options options;
    options.marks_not_saved = [&hub = till.events](const PosError& failure) {
      hub.emit(events::TillEvent{
          events::kinds::CounterMarksNotSaved{failure.code(), failure.message(), failure.serialize()}});
    };
    auto opened = ::database::Database::open(db_path, key.bytes, config.min_free_disk_bytes, std::move(options));
    if (opened) {
      database.emplace(std::move(*opened));
    } else {
      damage = unsound_store(opened.error());
      if (!damage) return std::unexpected(std::move(opened.error()));
    }
  }
  if (!database) {
    auto standby = ::database::Database::open_in_memory(db_path, key.bytes);
    if (!standby) return std::unexpected(std::move(standby.error()));
    database.emplace(std::move(*standby));
    on_standby = true;
  }
  // Before anything lists the backups: a copy killed part-way would count as the newest. Only once the open
  // found the store free: a program that holds it may be writing a copy.
  backup::clear_unfinished_backups(device_dir / "backups", key.bytes);

  bool migration_pending = false;
  {
    VORLEK_TRY(auto writer, database->lock_writer());
    if (!damage) {
      constexpr std::string_view kCheck = "PRAGMA quick_check";
      auto checked = db::run_check_pragma(writer.connection(), kCheck);
      // What the check lists counts once a second reading finds the store unsound too.
      if (checked && !checked->sound)
        checked = db::read_finding_again(std::move(*checked), db_path, key.bytes, db::Reading::live, kCheck);
      if (!checked) {
        PosError failure = store_failure_at_open(std::move(checked.error()), device_dir, key.bytes);
        damage = unsound_store(failure);
        if (!damage) return std::unexpected(std::move(failure));
      } else if (!checked->sound) {
        damage = checked->detail;
      }
    }
    if (!damage) {
      auto recovered = recover_after_open(till, writer.connection(), device_dir, key.bytes);
      if (recovered) {
        migration_pending = *recovered;
      } else {
        damage = unsound_store(recovered.error());
        if (!damage) return std::unexpected(std::move(recovered.error()));
      }
    }
  }

  if (!damage) {
    auto ready = database->fill_reader_pool();
    if (ready) {
      auto reconciled = database->reconcile_counters(device_dir / "counters.json");
      if (!reconciled) ready = std::unexpected(std::move(reconciled.error()));
    }
    if (!ready) {
      damage = unsound_store(ready.error());
      if (!damage) return std::unexpected(std::move(ready.error()));
    }
  }

  auto pictures = std::make_shared<images::PictureStore>(device_dir / "images");
  pictures->max_threads = static_cast<unsigned>(std::clamp<std::uint64_t>(config.image_setting, 1, 1024));

  auto device = std::make_shared<OpenTill>(device_dir, std::move(*database), std::string(name), damage,
                                           std::move(store), std::move(pictures), migration_pending);
  device->on_standby = on_standby;
  VORLEK_TRY_VOID(till.install_device(std::move(device)));

  if (damage) till.events.emit(events::TillEvent{events::kinds::DatabaseDamaged{*damage}});
  return {};
}

std::expected<void, PosError> reopen_device(Till& till, std::string_view name) {
  auto opened = open_device(till, name);
  if (!opened) till.keep_reopen_failure(opened.error());
  return opened;
}

std::expected<ClosedDevice, PosError> close_claimed(DeviceClaim claim, Till& till) {
  for (;;) {
    bool sole = false;
    {
      auto lock = till.device_lock.lock();
      if (!lock) return std::unexpected(lock_poisoned_error());
      // Another device was installed meanwhile: that one stays.
      if (till.device != claim.device) return std::unexpected(PosError{kinds::DatabaseBusy{}});
      till.device.reset();
      sole = claim.device.use_count() == 1;
      if (!sole) till.device = claim.device;  // another holder appeared: put it back
    }
    if (sole) break;
    if (std::chrono::steady_clock::now() >= claim.deadline) return std::unexpected(PosError{kinds::DatabaseBusy{}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The claim's reference is the only one left.
  std::shared_ptr<OpenTill> device = std::move(claim.device);
  auto closed = [&]() -> std::expected<void, PosError> {
    {
      VORLEK_TRY(auto writer, device->db.lock_writer());
      VORLEK_TRY_VOID_AS(writer.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"), from_db);
    }
    return std::move(device->db).close();
  }();
  if (closed) return ClosedDevice{device->device_dir, std::move(device->secrets)};

  // Keep the till working on the same device.
  const std::string name = device->device_name;
  device.reset();
  if (auto reopened = reopen_device(till, name); !reopened)
    SPDLOG_ERROR("could not open the database again after it failed to close reattach={}",
                  reopened.error().message());
  return std::unexpected(std::move(closed.error()));
}

}  // namespace till
