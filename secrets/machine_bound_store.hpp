#pragma once
// Secrets in a file encrypted under a key only this installation can derive: HKDF over the machine id,
// a random salt kept beside the file ("secrets.salt" for "secrets.bin") and the device name. A copy of
// the files on another computer, or the file without its salt, cannot be read.
//
// File layout: "VKS1", a 12-byte nonce, the AES-256-GCM ciphertext of the record's JSON text, the
// 16-byte tag.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "records/secure.hpp"
#include "secrets/secret_store.hpp"

namespace file_store {

namespace fs = std::filesystem;

using Salt = std::array<std::uint8_t, 32>;

// The machine id, trimmed and with ASCII letters in lower case; Unavailable when it is missing or empty, Io
// naming the file when it is there but cannot be read.
std::expected<std::string, SecretsError> read_machine_id();

// The salt beside the secrets file. Missing: nothing, or a new random salt written when create is set.
std::expected<std::optional<Salt>, SecretsError> read_salt(const fs::path& secrets_file, bool create);

class MachineBoundFileStore final : public secrets::SecretStore {
 public:
  // Reads the machine id at once; a failure shows on load and save.
  MachineBoundFileStore(fs::path secrets_file, std::string device_name);

  std::expected<std::optional<secrets::DeviceSecrets>, SecretsError> load() override;
  std::expected<void, SecretsError> save(const secrets::DeviceSecrets& secrets) override;
  std::expected<void, SecretsError> clear() override;
  std::string_view kind() const override { return "machine_bound_file"; }

 private:
  friend std::expected<secure::Bytes, SecretsError> derive_file_key(const MachineBoundFileStore& store,
                                                                    const Salt& salt);

  fs::path path_;
  std::string device_name_;
  // The id, or the failure to read it.
  std::expected<std::string, SecretsError> machine_id_;
};

// The 32-byte file key of the store under the salt.
std::expected<secure::Bytes, SecretsError> derive_file_key(const MachineBoundFileStore& store, const Salt& salt);

}  // namespace file_store
