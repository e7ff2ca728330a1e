#pragma once
// The till core object of a running program and the device gate: every core operation takes the opened
// device through Till::opened (or opened_ready) and keeps the reference until it ends. Start-up, opening a
// device and the workers live in till/.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/later_ops.hpp"
#include "core/print_ops.hpp"
#include "records/poison_mutex.hpp"
#include "records/staff_session.hpp"
#include "secrets/secret_store.hpp"

namespace images {
struct PictureStore;
}

namespace till {

struct ScaleSlot;  // core/scale_connection.hpp

// Start options, copied whole into the Till and never changed afterwards.
struct HostConfig {
  std::filesystem::path data_dir;
  std::string app_version = "0.4.0";
  std::string platform = "linux";
  std::string os_version;
  std::uint64_t min_free_disk_bytes = errors::kinds::kDefaultDiskFloor;
  std::uint64_t printer_discovery_seconds = 2;  // multicast-DNS browse time; 0 also skips the subnet scan
  bool loopback_only = false;  // printer searches stay on 127.0.0.1: the demo's build
  std::uint64_t exclusive_wait_ms = 15'000;
  std::uint64_t image_setting = 4;
  bool start_workers = true;
  bool file_logging = true;
  bool is_hub = false;
  std::uint8_t secret_backend = 0;  // 0 as the device folder says, 1 machine-bound file, 2 process-wide memory
};

// A worker's wake-up. A notify while no one waits is kept and makes the next wait return at once.
class Wake {
 public:
  void notify();
  // Returns when the time has passed, when woken, or when stop is set (checked when woken or timed out;
  // shutdown notifies every Wake after setting it).
  void wait_timeout(std::chrono::milliseconds timeout, const std::atomic<bool>& stop);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The opened device. Created only by till::open_device (or a test's fixture); never changed after install
// except `replacing` and `migration_pending`.
struct OpenTill {
  OpenTill(std::filesystem::path device_dir, ::database::Database database, std::string device_name,
           std::optional<std::string> damage, std::unique_ptr<secrets::SecretStore> secrets,
           std::shared_ptr<images::PictureStore> images, bool migration_pending)
      : device_dir(std::move(device_dir)),
        db(std::move(database)),
        device_name(std::move(device_name)),
        damage(std::move(damage)),
        secrets(std::move(secrets)),
        images(std::move(images)),
        migration_pending(migration_pending) {}
  OpenTill(const OpenTill&) = delete;
  OpenTill& operator=(const OpenTill&) = delete;

  ::database::Database& database() { return db; }

  std::filesystem::path device_dir;
  ::database::Database db;
  std::string device_name;
  std::optional<std::string> damage;  // present while the database is damaged
  std::unique_ptr<secrets::SecretStore> secrets;
  std::shared_ptr<images::PictureStore> images;  // may be empty in tests that need no pictures
  std::atomic<bool> migration_pending;
  std::atomic<bool> replacing{false};
  // The file would not open: `db` is an empty in-memory stand-by and `damage` says why. Set before
  // install. Ordinary operations are refused (Till::opened); maintenance takes it with opened_even_damaged.
  bool on_standby = false;
};

// Sole use of the opened device (restore, wipe, sign-out of the till). Dropping it clears `replacing`.
struct DeviceClaim {
  DeviceClaim(std::shared_ptr<OpenTill> device, std::chrono::steady_clock::time_point deadline)
      : device(std::move(device)), deadline(deadline) {}
  DeviceClaim(DeviceClaim&& other) noexcept = default;
  DeviceClaim& operator=(DeviceClaim&&) = delete;
  DeviceClaim(const DeviceClaim&) = delete;
  ~DeviceClaim();

  std::shared_ptr<OpenTill> device;
  std::chrono::steady_clock::time_point deadline;
};

// An enrolment begun against the back office, by device code.
struct PendingEnrolment {
  std::string api_base_url;
  std::int64_t expires_at = 0;
  std::uint64_t interval_seconds = 0;
};

// A signed-in session with its last activity, and an open approval with its issue time.
struct LiveSession {
  auth::Session session;
  std::int64_t last_activity = 0;
};
struct OpenApproval {
  auth::Approval approval;
  std::int64_t issued_at = 0;
  // Checked against the staff of the backup a restore would put in place, for a device whose own store could
  // not be read: good for that restore alone (auth_ops::check_restore_approval).
  bool restore_only = false;
};

template <class T>
struct Guarded {
  guarded::PoisonMutex mutex;
  T value;
};

// A kitchen-send thread; `done` is set when its body has returned, so that the next start can join it.
struct SendThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Owned by shared pointers only: kitchen-send threads take their own reference from it.
class Till : public std::enable_shared_from_this<Till> {
 public:
  explicit Till(HostConfig config, std::shared_ptr<LaterOps> later_ops = nullptr,
                std::shared_ptr<PrintOps> print_ops = nullptr)
      : config(std::move(config)), later_ops(std::move(later_ops)), print_ops(std::move(print_ops)) {}
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;
  virtual ~Till() = default;

  // The installed device, claimed or not; none when the till is not set up. lock_poisoned, or the failure
  // kept by keep_reopen_failure.
  std::expected<std::shared_ptr<OpenTill>, errors::PosError> installed();
  // not_enrolled (or the kept reopen failure), database_busy while the device is claimed, lock_poisoned;
  // database_damaged when the device is on the stand-by database, which holds none of the device's tables.
  std::expected<std::shared_ptr<OpenTill>, errors::PosError> opened();
  // As opened, but also hands out a device on the stand-by database: for restore, diagnostics, wipe and
  // sign-out, which must still run when the database file would not open.
  std::expected<std::shared_ptr<OpenTill>, errors::PosError> opened_even_damaged();
  // As opened, and refuses a damaged device or one waiting for migrations.
  std::expected<std::shared_ptr<OpenTill>, errors::PosError> opened_ready();
  // Waits up to exclusive_wait_ms in 10 ms steps for the other holders to let go.
  std::expected<DeviceClaim, errors::PosError> claim_exclusive();

  // Replaces the opened device (the old one closes when its last holder lets go) and forgets a kept reopen
  // failure; lock_poisoned.
  std::expected<void, errors::PosError> install_device(std::shared_ptr<OpenTill> device);
  // A device taken out to be replaced could not be opened again: until a device is installed, the gate and
  // enrolment answer `failure` (restart_required for one that may have been kept) instead of taking the till for
  // one never set up, as a start that failed so answers it. Nothing is kept while a device is installed.
  void keep_reopen_failure(errors::PosError failure);
  // A kept reopen failure is in force: the workers have no device to work on, as before the till is set up.
  bool reopen_failed();

  const HostConfig config;
  // The kitchen and bookings layers; empty in a core that runs without them.
  const std::shared_ptr<LaterOps> later_ops;
  // The printing layer; empty in a core that runs without it.
  const std::shared_ptr<PrintOps> print_ops;
  events::EventHub events;

  // The opened device. Held only to clone or swap the reference; guards device and reopen_failure.
  guarded::PoisonSharedMutex device_lock;
  std::shared_ptr<OpenTill> device;
  std::optional<errors::PosError> reopen_failure;  // only while device is empty

  Guarded<std::unordered_map<std::string, PendingEnrolment>> enrolments;
  Guarded<std::unordered_map<std::string, LiveSession>> sessions;
  Guarded<std::unordered_map<std::string, OpenApproval>> approvals;
  // The cached scale connection, empty until the first scale operation (till::scale_slot). Held for a
  // whole exchange with the scale, so one command talks to it at a time; never across a database write.
  Guarded<std::shared_ptr<ScaleSlot>> scale_connection;

  Wake sync_wake;
  Wake print_wake;
  Wake images_wake;
  Wake kitchen_wake;
  Guarded<std::vector<std::thread>> workers;
  // Joined at shutdown after the workers: a detached one could outlive the process's statics.
  Guarded<std::vector<SendThread>> kitchen_sends;

  std::atomic<std::int64_t> fast_sync_until{0};
  // Money-moving operations hold it shared; restore and sign-out exclusively; a sync pass only tries it.
  guarded::PoisonSharedMutex sale_lock;
  // Makes sync passes exclusive: the worker only tries it, sync_now waits.
  guarded::PoisonMutex sync_lock;
  std::atomic<bool> stopping{false};
};

// database {code "lock_poisoned", detail "an internal lock was poisoned"}.
errors::PosError lock_poisoned_error();

}  // namespace till
