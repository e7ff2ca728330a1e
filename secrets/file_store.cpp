#include "secrets/file_store.hpp"

#include <system_error>

#include "platform/dpapi.hpp"
#include "platform/files.hpp"
#include "secrets/keyring_store.hpp"
#include "secrets/machine_bound_store.hpp"
#include "secrets/text_bytes.hpp"
#include "records/utf8_text.hpp"

namespace file_store {
namespace {

using secrets::DeviceSecrets;

std::expected<void, SecretsError> write_via(const fs::path& path, const fs::path& temp,
                                            std::span<const std::uint8_t> bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec)));
  }
  if (auto ok = platform::files::write_file_flushed(temp, bytes); !ok)
    return std::unexpected(SecretsError::io(ok.error()));
  if (auto ok = platform::files::rename_replacing(temp, path); !ok)
    return std::unexpected(SecretsError::io(ok.error()));
  return {};
}

std::expected<void, SecretsError> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec)));
  return {};
}

std::optional<SecretsBackend> read_backend_choice(const fs::path& backend_file) {
  auto content = platform::files::read_file(backend_file);
  if (!content || !*content) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>((*content)->data()), (*content)->size());
  if (!utf8::is_valid(text)) return std::nullopt;
  const std::string_view word = utf8::trim(text);
  for (SecretsBackend b : {SecretsBackend::Keyring, SecretsBackend::UserFile, SecretsBackend::MachineFile})
    if (word == backend_text(b)) return b;
  return std::nullopt;
}

}  // namespace

std::string_view backend_text(SecretsBackend backend) {
  switch (backend) {
    case SecretsBackend::Keyring:
      return "keyring";
    case SecretsBackend::UserFile:
      return "user_file";
    case SecretsBackend::MachineFile:
      return "machine_file";
  }
  return "user_file";
}

fs::path writing_path(const fs::path& path) { return fs::path(path).replace_extension("writing"); }

std::expected<void, SecretsError> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_via(path, writing_path(path), bytes);
}

std::unique_ptr<secrets::SecretStore> open_secret_store(const fs::path& device_folder, std::string_view device_name,
                                                        bool machine_scope) {
  const fs::path secrets_file = device_folder / "secrets.bin";
  const fs::path backend_file = device_folder / "secrets.backend";
  const SecretsBackend backend = read_backend_choice(backend_file)
                                     .value_or(machine_scope ? SecretsBackend::MachineFile : SecretsBackend::UserFile);
  std::unique_ptr<secrets::SecretStore> inner;
  switch (backend) {
    case SecretsBackend::Keyring:
      inner = std::make_unique<secrets::KeyringStore>(std::string(device_name));
      break;
    case SecretsBackend::UserFile:
      inner = std::make_unique<DpapiFileStore>(secrets_file, false);
      break;
    case SecretsBackend::MachineFile:
      if (machine_scope)
        inner = std::make_unique<DpapiFileStore>(secrets_file, true);
      else
        inner = std::make_unique<MachineBoundFileStore>(secrets_file, std::string(device_name));
      break;
  }
  return std::make_unique<BackendRecordingStore>(backend_file, std::move(inner), backend);
}

// DpapiFileStore

DpapiFileStore::DpapiFileStore(fs::path secrets_file, bool machine_scope)
    : path_(std::move(secrets_file)), machine_scope_(machine_scope) {}

std::expected<std::optional<DeviceSecrets>, SecretsError> DpapiFileStore::load() {
  auto blob = platform::files::read_file(path_);
  if (!blob) return std::unexpected(SecretsError::io(blob.error()));
  if (!*blob) return std::optional<DeviceSecrets>{};
  auto plain = platform::dpapi::unprotect(
      **blob, machine_scope_ ? platform::dpapi::Scope::Machine : platform::dpapi::Scope::User);
  if (!plain) return std::unexpected(SecretsError::cannot_decrypt());
  auto record = DeviceSecrets::from_json(std::span<const std::uint8_t>(*plain));
  if (!record) return std::unexpected(SecretsError::corrupt(record.error().message));
  return std::optional<DeviceSecrets>(std::move(*record));
}

std::expected<void, SecretsError> DpapiFileStore::save(const DeviceSecrets& secrets) {
  const secure::String json = secrets.to_json();
  auto blob = platform::dpapi::protect(bytes_of(json),
                                       machine_scope_ ? platform::dpapi::Scope::Machine : platform::dpapi::Scope::User);
  if (!blob) return std::unexpected(SecretsError::unavailable(blob.error().message()));
  return write_atomically(path_, *blob);
}

std::expected<void, SecretsError> DpapiFileStore::clear() { return remove_if_present(path_); }

// BackendRecordingStore

BackendRecordingStore::BackendRecordingStore(fs::path backend_file, std::unique_ptr<secrets::SecretStore> inner,
                                             SecretsBackend backend)
    : backend_file_(std::move(backend_file)), inner_(std::move(inner)), backend_(backend) {}

std::expected<std::optional<DeviceSecrets>, SecretsError> BackendRecordingStore::load() {
  auto loaded = inner_->load();
  if (!loaded || *loaded) return loaded;
  std::error_code ec;
  const bool recorded = fs::exists(backend_file_, ec);
  if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec)));
  if (recorded)
    return std::unexpected(SecretsError::unavailable("the " + std::string(backend_text(backend_)) +
                                                     " store holds this till's secrets but returned nothing; it "
                                                     "may be locked"));
  return loaded;
}

std::expected<void, SecretsError> BackendRecordingStore::save(const DeviceSecrets& secrets) {
  if (auto ok = inner_->save(secrets); !ok) return ok;
  const std::string_view text = backend_text(backend_);
  // Its own temporary name: "secrets.writing" belongs to the secrets file.
  return write_via(backend_file_, backend_file_.string() + ".writing",
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::expected<void, SecretsError> BackendRecordingStore::clear() {
  if (auto ok = inner_->clear(); !ok) return ok;
  return remove_if_present(backend_file_);
}

}  // namespace file_store
