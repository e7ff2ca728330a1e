#pragma once
// The secret stores of a device folder: choosing the backend from "secrets.backend", recording the
// choice after each save, and the secrets file protected by the data protection stand-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secrets/secret_store.hpp"

namespace file_store {

namespace fs = std::filesystem;

// What "secrets.backend" may hold.
enum class SecretsBackend { Keyring, UserFile, MachineFile };

// "keyring", "user_file", "machine_file".
std::string_view backend_text(SecretsBackend backend);

// The temporary file of a save: the path with its extension replaced by "writing".
fs::path writing_path(const fs::path& path);

// Writes bytes to the temporary file, flushes it, renames it over path and flushes the folder, so the
// file is either the old one or the new one, even after a power cut. The temporary file stays after a
// failure.
std::expected<void, SecretsError> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes);

// The store of a device folder, chosen from its "secrets.backend" (by default a user-scope file on a
// till, a machine-scope file on the hub). Does not fail; trouble, an unreadable "secrets.backend" too, shows on
// the first operation.
std::unique_ptr<secrets::SecretStore> open_secret_store(const fs::path& device_folder, std::string_view device_name,
                                                        bool machine_scope);

// The record's JSON text protected by the data protection stand-in, in user or machine scope.
class DpapiFileStore final : public secrets::SecretStore {
 public:
  DpapiFileStore(fs::path secrets_file, bool machine_scope);

  std::expected<std::optional<secrets::DeviceSecrets>, SecretsError> load() override;
  std::expected<void, SecretsError> save(const secrets::DeviceSecrets& secrets) override;
  std::expected<void, SecretsError> clear() override;
  std::string_view kind() const override { return "dpapi_file"; }

 private:
  fs::path path_;
  bool machine_scope_;
};

// Wraps the chosen backend and writes its name to "secrets.backend" after each successful save, so an
// emptied or locked store can be told from a fresh one. A choice that could not be read fails every operation.
class BackendRecordingStore final : public secrets::SecretStore {
 public:
  BackendRecordingStore(fs::path backend_file, std::unique_ptr<secrets::SecretStore> inner, SecretsBackend backend);

  std::expected<std::optional<secrets::DeviceSecrets>, SecretsError> load() override;
  std::expected<void, SecretsError> save(const secrets::DeviceSecrets& secrets) override;
  std::expected<void, SecretsError> clear() override;
  std::string_view kind() const override { return inner_->kind(); }

  // Every operation answers `failure` from now on.
  void fail_with(SecretsError failure);

 private:
  fs::path backend_file_;
  std::unique_ptr<secrets::SecretStore> inner_;
  SecretsBackend backend_;
  std::optional<SecretsError> failure_;
};

}  // namespace file_store
