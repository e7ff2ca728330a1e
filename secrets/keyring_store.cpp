/*
 * Stores the record as one credential store entry, found by the fixed service name and the device
 * name. load, save and clear each build that attribute table afresh through entry and pass it to
 * libsecret's blocking calls, so the object holds no state beyond the device name. Raw libsecret
 * results go straight into owning pointers, which free them on each return path. Client failures
 * come back as Unavailable, while text that does not parse is Corrupt.
 */
#include "secrets/keyring_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace secrets {
namespace {

// Part of the lookup key as well as of the label, so a changed value would no longer find the
// entries already saved.
constexpr const char* kService = "Vorlek Till";

// The stored form must stay portable to the Windows credential store, whose blob holds at most 2560
// bytes of UTF-16.
constexpr std::size_t kMaxUtf16Units = 1280;

// Built once on first use and kept for the life of the process. The null name closes the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.vorlek.Till";
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }  // wipes before freeing
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The entry for (service, device name). The table borrows the strings.
Attributes entry(const std::string& device_name) {
  // Created without destroy functions, so releasing the table leaves the strings alone. The device
  // name must therefore outlive the table.
  Attributes attrs(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attrs.get(), const_cast<char*>("user"), const_cast<char*>(device_name.c_str()));
  return attrs;
}

// A store call can report failure without a GError, so a null error or message gets a fixed text.
SecretsError client_error(const ErrorPtr& error) {
  return SecretsError::unavailable(error && error->message ? error->message : "the credential store failed");
}

// Counts lead bytes and skips continuation bytes (10xxxxxx). A lead byte from 0xF0 up starts a
// four-byte character, which takes a surrogate pair. The bytes C3 A9, E2 82 AC, F0 9F 98 80 give 1
// + 1 + 2 = 4 units.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

KeyringStore::KeyringStore(std::string device_name) : device_name_(std::move(device_name)) {}

std::expected<std::optional<DeviceSecrets>, SecretsError> KeyringStore::load() {
  const Attributes attrs = entry(device_name_);
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, PasswordFree> password(
      secret_password_lookupv_nonpageable_sync(schema(), attrs.get(), nullptr, &raw_error));
  // Must follow the call, since it takes the pointer's value at this moment. The error is tested
  // before the password because a null password alone means that no entry exists.
  const ErrorPtr error(raw_error);
  if (error) return std::unexpected(client_error(error));
  if (!password) return std::optional<DeviceSecrets>{};
  auto record = DeviceSecrets::from_json(std::string_view(password.get()));
  if (!record) return std::unexpected(SecretsError::corrupt(record.error().message));
  return std::optional<DeviceSecrets>(std::move(*record));
}

std::expected<void, SecretsError> KeyringStore::save(const DeviceSecrets& secrets) {
  const secure::String json = secrets.to_json();
  // Checked before the store is contacted, so an oversized record leaves the saved one in place.
  // Exactly 1280 units still pass.
  if (const std::size_t units = utf16_units(json); units > kMaxUtf16Units)
    return std::unexpected(SecretsError::unavailable("the secrets are too long for the credential store (" +
                                                     std::to_string(units) + " UTF-16 units, at most " +
                                                     std::to_string(kMaxUtf16Units) + ")"));
  const Attributes attrs = entry(device_name_);
  const std::string label = std::string(kService) + " secrets of " + device_name_;
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_storev_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      json.c_str(), nullptr, &raw_error);
  const ErrorPtr error(raw_error);
  if (error || !stored) return std::unexpected(client_error(error));
  return {};
}

std::expected<void, SecretsError> KeyringStore::clear() {
  const Attributes attrs = entry(device_name_);
  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clearv_sync(schema(), attrs.get(), nullptr, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return std::unexpected(client_error(error));
  return {};
}

}  // namespace secrets
