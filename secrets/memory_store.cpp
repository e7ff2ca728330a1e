/*
 * Keeps the record in one optional that is touched only under the mutex; a lock that cannot be had
 * is reported as Unavailable.
 */
#include "secrets/memory_store.hpp"

namespace secrets {
namespace {
SecretsError poisoned() { return SecretsError::unavailable("poisoned"); }
}  // namespace

std::expected<std::optional<DeviceSecrets>, SecretsError> MemoryStore::load() {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(poisoned());
  return held_;
}

std::expected<void, SecretsError> MemoryStore::save(const DeviceSecrets& secrets) {
  // Copied before the lock and the reset, so a copy that throws leaves the held record as it was.
  DeviceSecrets copy(secrets);
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(poisoned());
  held_.reset();  // wipes the old record
  held_.emplace(std::move(copy));
  return {};
}

std::expected<void, SecretsError> MemoryStore::clear() {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(poisoned());
  held_.reset();
  return {};
}

}  // namespace secrets
