#pragma once
// Secrets held in memory only, for hosts that keep nothing on disk.
#include "records/poison_mutex.hpp"
#include "secrets/secret_store.hpp"

namespace secrets {

class MemoryStore final : public SecretStore {
 public:
  std::expected<std::optional<DeviceSecrets>, SecretsError> load() override;
  std::expected<void, SecretsError> save(const DeviceSecrets& secrets) override;
  std::expected<void, SecretsError> clear() override;
  std::string_view kind() const override { return "memory"; }

 private:
  friend struct MemoryStoreTestAccess;

  guarded::PoisonMutex mutex_;  // guards held_
  std::optional<DeviceSecrets> held_;
};

}  // namespace secrets
