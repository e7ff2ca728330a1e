/*
 * Decides who may use the opened device. The opening methods build on each other: installed copies
 * the reference under the device lock, opened_even_damaged refuses an absent or claimed device,
 * opened also one on stand-by, and opened_ready also a damaged one or one waiting for migrations.
 * claim_exclusive sets `replacing` to turn new callers away, then waits for the references already
 * handed out to be dropped.
 */
#include "core/till_gate.hpp"

#include <algorithm>

#include "records/try.hpp"

namespace till {

errors::PosError lock_poisoned_error() {
  return errors::PosError{errors::kinds::Database{"lock_poisoned", "an internal lock was poisoned"}};
}

void Wake::notify() {
  {
    // Set under the mutex, so a waiter between its test of woken_ and its wait cannot miss the
    // notify.
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Wake::wait_timeout(std::chrono::milliseconds timeout, const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  // One fixed deadline for the whole loop, so a spurious wake-up does not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!woken_ && !stop.load()) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  woken_ = false;
}

DeviceClaim::~DeviceClaim() {
  // A moved-from claim has an empty pointer, so only the claim that still holds the device clears
  // the flag.
  if (device) device->replacing.store(false);
}

std::expected<std::shared_ptr<OpenTill>, errors::PosError> Till::opened() {
  auto held = opened_even_damaged();
  if (held && (*held)->on_standby) return std::unexpected(errors::PosError{errors::kinds::DatabaseDamaged{}});
  return held;
}

std::expected<std::shared_ptr<OpenTill>, errors::PosError> Till::installed() {
  auto lock = device_lock.lock_shared();
  if (!lock) return std::unexpected(lock_poisoned_error());
  if (!device && reopen_failure) return std::unexpected(*reopen_failure);
  return device;
}

std::expected<std::shared_ptr<OpenTill>, errors::PosError> Till::opened_even_damaged() {
  VORLEK_TRY(auto held, installed());
  if (!held) return std::unexpected(errors::PosError{errors::kinds::NotEnrolled{}});
  if (held->replacing.load()) return std::unexpected(errors::PosError{errors::kinds::DatabaseBusy{}});
  return held;
}

std::expected<std::shared_ptr<OpenTill>, errors::PosError> Till::opened_ready() {
  auto held = opened();
  if (!held) return held;
  if ((*held)->damage) return std::unexpected(errors::PosError{errors::kinds::DatabaseDamaged{}});
  if ((*held)->migration_pending.load()) return std::unexpected(errors::PosError{errors::kinds::MigrationPending{}});
  return held;
}

std::expected<DeviceClaim, errors::PosError> Till::claim_exclusive() {
  VORLEK_TRY(auto held, installed());
  if (!held) return std::unexpected(errors::PosError{errors::kinds::NotEnrolled{}});
  // The exchange tests and sets in one step: of two claims made together, just one sees false and
  // goes on.
  if (held->replacing.exchange(true)) return std::unexpected(errors::PosError{errors::kinds::DatabaseBusy{}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.exclusive_wait_ms);
  // From here the claim's destructor clears `replacing`, also on the timeout below.
  DeviceClaim claim(std::move(held), deadline);
  // The Till's own reference and the claim's.
  while (claim.device.use_count() > 2) {
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(errors::PosError{errors::kinds::DatabaseBusy{}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return claim;
}

std::expected<void, errors::PosError> Till::install_device(std::shared_ptr<OpenTill> opened_device) {
  // Declared outside the locked block, so that if this is the last reference, the old device is
  // destroyed after the lock is released.
  std::shared_ptr<OpenTill> old;
  {
    auto lock = device_lock.lock();
    if (!lock) return std::unexpected(lock_poisoned_error());
    old = std::exchange(device, std::move(opened_device));
    reopen_failure.reset();
  }
  return {};
}

void Till::keep_reopen_failure(errors::PosError failure) {
  // A save of the open that may have been kept is answered once; every later call is refused as every write
  // after such a save is, until the till starts again.
  if (const auto* kept = failure.get<errors::kinds::MayHaveBeenKept>())
    failure = errors::PosError{errors::kinds::RestartRequired{kept->receipt_number}};
  auto lock = device_lock.lock();
  if (lock && !device) reopen_failure = std::move(failure);
}

bool Till::reopen_failed() {
  auto lock = device_lock.lock_shared();
  return lock && !device && reopen_failure;
}

}  // namespace till
