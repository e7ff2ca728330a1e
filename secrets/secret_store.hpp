#pragma once
// Keeps one device's secrets between runs. Each backend protects the record's JSON text its own way.
#include <expected>
#include <optional>
#include <string_view>

#include "secrets/device_secrets.hpp"
#include "secrets/secrets_error.hpp"

namespace secrets {

using file_store::SecretsError;

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The saved record, or nothing when none is saved.
  virtual std::expected<std::optional<DeviceSecrets>, SecretsError> load() = 0;
  // Replaces whatever was saved.
  virtual std::expected<void, SecretsError> save(const DeviceSecrets& secrets) = 0;
  // Clearing a store that holds nothing succeeds.
  virtual std::expected<void, SecretsError> clear() = 0;
  // A fixed text naming the backend, as reported in diagnostics.
  virtual std::string_view kind() const = 0;
};

}  // namespace secrets
