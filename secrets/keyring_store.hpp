#pragma once
// One entry per device in the desktop's credential store (the Secret Service, through libsecret):
// service "Vorlek Till", user the device name, password the record's JSON text.
#include <string>

#include "secrets/secret_store.hpp"

namespace secrets {

class KeyringStore final : public SecretStore {
 public:
  explicit KeyringStore(std::string device_name);

  std::expected<std::optional<DeviceSecrets>, SecretsError> load() override;
  std::expected<void, SecretsError> save(const DeviceSecrets& secrets) override;
  std::expected<void, SecretsError> clear() override;
  std::string_view kind() const override { return "windows_credential_manager"; }

 private:
  std::string device_name_;
};

}  // namespace secrets
