/*
 * Keeps a device's secrets in an encrypted file and remembers which kind of store holds them.
 * open_secret_store reads the recorded choice, or falls back to a default, builds the matching
 * store and wraps it in a BackendRecordingStore. Loads, saves and clears pass through the wrapper,
 * which keeps the choice file in step with the inner store. That file also lets a load tell a
 * device that has no secrets yet from a store that has them but does not give them up.
 */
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

// Creates the folder when the path has one, then replaces the file by way of temp. Two files
// written in the same folder need different temp names, or one write could disturb the other.
std::expected<void, SecretsError> write_via(const fs::path& path, const fs::path& temp,
                                            std::span<const std::uint8_t> bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec), path.parent_path()));
  }
  if (auto ok = platform::files::write_file_replacing(path, temp, bytes); !ok)
    return std::unexpected(SecretsError::io(ok.error(), path));
  return {};
}

std::expected<void, SecretsError> remove_if_present(const fs::path& path) {
  // fs::remove does not treat a missing file as an error, so clearing twice succeeds.
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec), path));
  return {};
}

// The recorded choice; none when the file is missing or holds another text. A file that is there but cannot
// be read is the failure: the default store would not find secrets kept elsewhere.
std::expected<std::optional<SecretsBackend>, SecretsError> read_backend_choice(const fs::path& backend_file) {
  auto content = platform::files::read_file(backend_file);
  if (!content) return std::unexpected(SecretsError::io(std::move(content.error()), backend_file));
  // Three outcomes are kept apart: a read error, no file, and a file with content. Only the error
  // stops the store from being used.
  if (!*content) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>((*content)->data()), (*content)->size());
  if (!utf8::is_valid(text)) return std::nullopt;
  // Surrounding blanks are dropped, so "keyring" followed by a newline still matches; the
  // comparison itself is exact and case-sensitive.
  const std::string_view word = utf8::trim(text);
  for (SecretsBackend b : {SecretsBackend::Keyring, SecretsBackend::UserFile, SecretsBackend::MachineFile})
    if (word == backend_text(b)) return b;
  return std::nullopt;
}

}  // namespace

// These words are what the choice file holds. Changing one makes files already written
// unrecognised, and open_secret_store would then take the default store instead.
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

// Works on a copy, because replace_extension changes the path in place: "secrets.bin" gives
// "secrets.writing".
fs::path writing_path(const fs::path& path) { return fs::path(path).replace_extension("writing"); }

std::expected<void, SecretsError> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_via(path, writing_path(path), bytes);
}

std::unique_ptr<secrets::SecretStore> open_secret_store(const fs::path& device_folder, std::string_view device_name,
                                                        bool machine_scope) {
  const fs::path secrets_file = device_folder / "secrets.bin";
  const fs::path backend_file = device_folder / "secrets.backend";
  auto choice = read_backend_choice(backend_file);
  // A recorded choice wins over machine_scope: with "user_file" recorded, the user store opens
  // even when machine_scope is true. A read error also lands on the default here, but only so that
  // a store can be built; fail_with below keeps it from being used.
  const SecretsBackend backend =
      choice.value_or(std::nullopt).value_or(machine_scope ? SecretsBackend::MachineFile : SecretsBackend::UserFile);
  std::unique_ptr<secrets::SecretStore> inner;
  switch (backend) {
    case SecretsBackend::Keyring:
      inner = std::make_unique<secrets::KeyringStore>(std::string(device_name));
      break;
    case SecretsBackend::UserFile:
      inner = std::make_unique<DpapiFileStore>(secrets_file, false);
      break;
    case SecretsBackend::MachineFile:
      // One recorded word stands for two stores, so the same machine_scope must be passed on later
      // runs to reach the same one.
      if (machine_scope)
        inner = std::make_unique<DpapiFileStore>(secrets_file, true);
      else
        inner = std::make_unique<MachineBoundFileStore>(secrets_file, std::string(device_name));
      break;
  }
  auto store = std::make_unique<BackendRecordingStore>(backend_file, std::move(inner), backend);
  // The caller still gets a store, and the read failure comes back from its load, save and clear.
  if (!choice) store->fail_with(std::move(choice.error()));
  return store;
}

// DpapiFileStore

DpapiFileStore::DpapiFileStore(fs::path secrets_file, bool machine_scope)
    : path_(std::move(secrets_file)), machine_scope_(machine_scope) {}

std::expected<std::optional<DeviceSecrets>, SecretsError> DpapiFileStore::load() {
  auto blob = platform::files::read_file(path_);
  if (!blob) return std::unexpected(SecretsError::io(blob.error(), path_));
  // No file means no secrets were saved, which is a valid answer and not an error.
  if (!*blob) return std::optional<DeviceSecrets>{};
  // The scope must be the one save() used, which holds as long as the store is built with the same
  // machine_scope.
  auto plain = platform::dpapi::unprotect(
      **blob, machine_scope_ ? platform::dpapi::Scope::Machine : platform::dpapi::Scope::User);
  if (!plain) {
    // A key file that is there but would not be read says nothing about the secrets.
    const platform::dpapi::DpapiError& failure = plain.error();
    // A named key file turns the failure into an I/O error on that file, so callers do not mistake
    // it for secrets that cannot be decrypted.
    if (!failure.unreadable_key.empty())
      return std::unexpected(
          SecretsError::io(platform::IoError::from_errno(static_cast<int>(failure.code)), failure.unreadable_key));
    return std::unexpected(SecretsError::cannot_decrypt());
  }
  auto record = DeviceSecrets::from_json(std::span<const std::uint8_t>(*plain));
  if (!record) return std::unexpected(SecretsError::corrupt(record.error().message));
  return std::optional<DeviceSecrets>(std::move(*record));
}

std::expected<void, SecretsError> DpapiFileStore::save(const DeviceSecrets& secrets) {
  const secure::String json = secrets.to_json();
  // Encryption finishes before the file is touched, so a failure here leaves the previously saved
  // secrets in place.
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

// Once set, the failure is never cleared, so load, save and clear all return it without reaching
// the inner store.
void BackendRecordingStore::fail_with(SecretsError failure) { failure_ = std::move(failure); }

std::expected<std::optional<DeviceSecrets>, SecretsError> BackendRecordingStore::load() {
  if (failure_) return std::unexpected(*failure_);
  auto loaded = inner_->load();
  // Errors and found secrets go straight back; only an empty answer needs the check below.
  if (!loaded || *loaded) return loaded;
  std::error_code ec;
  // Only the existence of the choice file counts, not its text. Without the file, an empty answer
  // means nothing was saved; with it, the same answer becomes an error, so the till is not taken
  // for a new one.
  const bool recorded = fs::exists(backend_file_, ec);
  if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec), backend_file_));
  if (recorded)
    return std::unexpected(SecretsError::unavailable("the " + std::string(backend_text(backend_)) +
                                                     " store holds this till's secrets but returned nothing; it "
                                                     "may be locked"));
  return loaded;
}

std::expected<void, SecretsError> BackendRecordingStore::save(const DeviceSecrets& secrets) {
  if (failure_) return std::unexpected(*failure_);
  // The secrets go first: were the choice recorded and this save then failed, a new till would
  // have a choice file with no secrets, and each load would report a store that may be locked.
  if (auto ok = inner_->save(secrets); !ok) return ok;
  const std::string_view text = backend_text(backend_);
  // Its own temporary name: "secrets.writing" belongs to the secrets file.
  return write_via(backend_file_, backend_file_.string() + ".writing",
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::expected<void, SecretsError> BackendRecordingStore::clear() {
  if (failure_) return std::unexpected(*failure_);
  // The choice file goes last, so if the inner store cannot be cleared, the record of where the
  // secrets are remains.
  if (auto ok = inner_->clear(); !ok) return ok;
  return remove_if_present(backend_file_);
}

}  // namespace file_store
