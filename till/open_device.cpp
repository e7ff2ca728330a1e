#include "till/open_device.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// What holds a name of the store when it is no regular file; none for a regular file or nothing at all.
std::optional<std::string> not_a_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

// The store's names that hold something that is not a store's file: damage, for the engine would open through it
// (a link) or fail on it (a folder, a pipe) while no store is there to open. None when each holds a regular file
// or nothing (the log and its index may be missing).
std::optional<std::string> store_names_unsound(const fs::path& db_path) {
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    const fs::path name = fs::path(db_path.string() + std::string(suffix));
    if (auto what = not_a_file(name)) return "the database file " + name.string() + " is " + *what + ", not a file";
  }
  return std::nullopt;
}

// The store's side files, by whether each was there.
using SideFiles = std::array<bool, 2>;
constexpr std::array<std::string_view, 2> kSideFiles{"-wal", "-shm"};

SideFiles side_files_of(const fs::path& db_path) {
  SideFiles there{};
  for (std::size_t i = 0; i < kSideFiles.size(); ++i) {
    std::error_code ec;
    there[i] = fs::exists(fs::symlink_status(db_path.string() + std::string(kSideFiles[i]), ec));
  }
  return there;
}

// An open that found no store to open leaves nothing beside it: an empty log or index its engine made goes again.
void drop_made_side_files(const fs::path& db_path, const SideFiles& before) {
  for (std::size_t i = 0; i < kSideFiles.size(); ++i) {
    if (before[i]) continue;
    const fs::path side = db_path.string() + std::string(kSideFiles[i]);
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) continue;
    if (::unlink(side.c_str()) != 0)
      SPDLOG_WARN("could not remove an empty file the open made beside the store path={} error={}", side.string(),
                  std::strerror(errno));
  }
}

// A key that both readings of the store refused, tried on the device's backups: one it opens proves it the
// device's own, and the store damaged where the key is checked.
std::expected<std::optional<std::string>, PosError> refused_key_or_damage(const fs::path& device_dir,
                                                                        const db::DatabaseKey& key) {
  auto opened = backup::backup_the_key_opens(device_dir / "backups", key);
  if (!opened) return std::unexpected(errors::open_failure(std::move(opened.error()), device_dir));
  if (!*opened) return std::optional<std::string>{};
  return std::optional<std::string>("the database key does not open " + (device_dir / "till.db").string() +
                                    ", but it opens the backup " + (*opened)->path.string() +
                                    ": the store's first page is damaged");
}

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
  const SideFiles side_files_before = side_files_of(db_path);
  // Enrolment creates the file before it opens the device; a device with secrets but no file lost it.
  std::error_code ec;
  const bool missing = fs::symlink_status(db_path, ec).type() == fs::file_type::not_found;
  if (missing) {
    damage = "the database file " + db_path.string() + " is missing";
  } else if (auto unsound = store_names_unsound(db_path)) {
    damage = std::move(unsound);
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
      if (!damage && opened.error().is<kinds::MustSetUpAgain>()) {
        VORLEK_TRY(damage, refused_key_or_damage(device_dir, db::DatabaseKey(key.bytes)));
      }
      if (!damage) return std::unexpected(std::move(opened.error()));
    }
  }
  if (!database) {
    drop_made_side_files(db_path, side_files_before);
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
