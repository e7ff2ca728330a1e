/*
 * Seals the record into a file under a key that is derived again for each load and save and is not
 * written anywhere. The machine id is read once, in the constructor, and kept as a value or an
 * error; the salt is read from disk each time. save creates a missing salt and load does not, so
 * loading leaves the disk unchanged. Both get their key from derive_file_key, and clear removes
 * the secrets file and its salt.
 */
#include "secrets/machine_bound_store.hpp"

#include <algorithm>
#include <system_error>

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/machine_id.hpp"
#include "secrets/file_store.hpp"
#include "secrets/text_bytes.hpp"
#include "records/utf8_text.hpp"

namespace file_store {
namespace {

namespace crypto = platform::crypto;
using secrets::DeviceSecrets;

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'K', 'S', '1'};
// 4 + 12 = 16 bytes stand before the ciphertext.
constexpr std::size_t kHeader = kMagic.size() + crypto::kNonceSize;

// Names the file format and its version in the key derivation; never changes for this format.
constexpr std::string_view kKeyLabel = "vorlek-secrets-file-v1";
static_assert(kKeyLabel.size() == 22);

// Two secrets files in one folder that differ only in extension would share a salt.
fs::path salt_path(const fs::path& secrets_file) { return fs::path(secrets_file).replace_extension("salt"); }

// The fixed size is not checked here: the key must hold at least kKeySize bytes and outlive the
// view.
std::span<const std::uint8_t, crypto::kKeySize> key_span(const secure::Bytes& key) {
  return std::span<const std::uint8_t, crypto::kKeySize>(key.data(), crypto::kKeySize);
}

}  // namespace

std::expected<std::string, SecretsError> read_machine_id() {
  auto raw = platform::machine_id::read_raw();
  if (!raw) {
    // Only a missing id leaves the key underivable; one that is there but unreadable is the disk's failure.
    if (raw.error().code == std::errc::no_such_file_or_directory)
      return std::unexpected(SecretsError::unavailable("machine-id: " + raw.error().message()));
    return std::unexpected(SecretsError::io(std::move(raw.error()), platform::machine_id::file()));
  }
  const std::string text = utf8::lossy(*raw);
  std::string id(utf8::trim(text));
  // The id feeds the key, so a difference in case or a trailing line end would make saved files
  // unreadable. "AB12\n" becomes "ab12".
  std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  if (id.empty()) return std::unexpected(SecretsError::unavailable("empty machine id"));
  return id;
}

std::expected<std::optional<Salt>, SecretsError> read_salt(const fs::path& secrets_file, bool create) {
  const fs::path path = salt_path(secrets_file);
  auto content = platform::files::read_file(path);
  if (!content) return std::unexpected(SecretsError::io(content.error(), path));
  if (*content) {
    // Neither load nor save replaces a salt of the wrong length; clear removes it, and the next
    // save makes a new one.
    if ((*content)->size() != Salt{}.size()) return std::unexpected(SecretsError::corrupt("salt has the wrong length"));
    Salt salt;
    std::copy((*content)->begin(), (*content)->end(), salt.begin());
    return salt;
  }
  if (!create) return std::optional<Salt>{};
  Salt salt;
  if (auto ok = crypto::random_bytes(salt); !ok) return std::unexpected(SecretsError::unavailable(ok.error().text));
  // The salt reaches the disk before anything is sealed with it, so an interrupted first save
  // leaves at most a lone salt, which load treats as nothing saved.
  if (auto ok = write_atomically(path, salt); !ok) return std::unexpected(ok.error());
  return salt;
}

// The device name goes into the HKDF info, so two names give different keys even with the same
// machine id and salt. For "till-2" the info is the label, a space and "till-2".
std::expected<secure::Bytes, SecretsError> derive_file_key(const MachineBoundFileStore& store, const Salt& salt) {
  if (!store.machine_id_) return std::unexpected(store.machine_id_.error());
  std::string info(kKeyLabel);
  info += ' ';
  info += store.device_name_;
  auto key = crypto::hkdf_sha256(bytes_of(*store.machine_id_), salt, bytes_of(info), crypto::kKeySize);
  if (!key) return std::unexpected(SecretsError::unavailable(key.error().text));
  return std::move(*key);
}

MachineBoundFileStore::MachineBoundFileStore(fs::path secrets_file, std::string device_name)
    : path_(std::move(secrets_file)), device_name_(std::move(device_name)) {
  // A failure is kept instead of reported here, so clear still works without a machine id.
  machine_id_ = read_machine_id();
}

std::expected<std::optional<DeviceSecrets>, SecretsError> MachineBoundFileStore::load() {
  auto file = platform::files::read_file(path_);
  if (!file) return std::unexpected(SecretsError::io(file.error(), path_));
  // Tested before the salt and key, so a device with nothing saved loads as empty even when its
  // machine id is missing.
  if (!*file) return std::optional<DeviceSecrets>{};
  const std::vector<std::uint8_t>& bytes = **file;
  // The length test comes first, so the comparison and the slices below stay inside the buffer.
  if (bytes.size() < kHeader || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
    return std::unexpected(SecretsError::corrupt("not a secrets file"));

  auto salt = read_salt(path_, false);
  if (!salt) return std::unexpected(salt.error());
  // A secrets file without its salt is an error, not an empty store; otherwise lost secrets would
  // look like a fresh device.
  if (!*salt) return std::unexpected(SecretsError::cannot_decrypt());
  auto key = derive_file_key(*this, **salt);
  if (!key) return std::unexpected(key.error());

  const std::span<const std::uint8_t> all(bytes);
  // Bytes 4 to 15 are the nonce; the ciphertext and tag run from byte 16 to the end.
  auto plain =
      crypto::open(key_span(*key), all.subspan(kMagic.size()).first<crypto::kNonceSize>(), all.subspan(kHeader), {});
  if (!plain) return std::unexpected(SecretsError::cannot_decrypt());
  auto record = DeviceSecrets::from_json(std::span<const std::uint8_t>(*plain));
  if (!record) return std::unexpected(SecretsError::corrupt(record.error().message));
  return std::optional<DeviceSecrets>(std::move(*record));
}

std::expected<void, SecretsError> MachineBoundFileStore::save(const DeviceSecrets& secrets) {
  auto salt = read_salt(path_, true);
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_file_key(*this, **salt);
  if (!key) return std::unexpected(key.error());

  std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
  file.resize(kHeader);
  const std::span<std::uint8_t, crypto::kNonceSize> nonce(file.data() + kMagic.size(), crypto::kNonceSize);
  // The key stays the same as long as the salt does, and GCM must not use a nonce twice under one
  // key, so each save draws a new one.
  if (auto ok = crypto::random_bytes(nonce); !ok) return std::unexpected(SecretsError::unavailable(ok.error().text));
  const secure::String json = secrets.to_json();
  if (auto ok = crypto::seal(key_span(*key), nonce, bytes_of(json), {}, file); !ok)
    return std::unexpected(SecretsError::unavailable(ok.error().text));
  return write_atomically(path_, file);
}

std::expected<void, SecretsError> MachineBoundFileStore::clear() {
  // The secrets file goes first: if it cannot be removed, the loop stops with the salt still there
  // and the record stays readable. A file that is already gone is no error.
  for (const fs::path& p : {path_, salt_path(path_)}) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) return std::unexpected(SecretsError::io(platform::IoError::from_code(ec), p));
  }
  return {};
}

}  // namespace file_store
