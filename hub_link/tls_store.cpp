/*
 * Keeps the hub's TLS pair inside the device secrets record and its fingerprint in the database.
 * Loading and saving both open the till and fetch the whole record through one helper. A save
 * changes the secrets first and the database second, as two separate steps.
 */
#include "hub_link/tls_store.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "db/local_settings.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace hub_link {

namespace {

using errors::PosError;

// `load` can fail or succeed with nothing. A failure keeps its own error, while a device without a
// secrets store and a store without a record give the same answer.
std::expected<secrets::DeviceSecrets, PosError> saved_secrets(till::OpenTill& device) {
  if (!device.secrets) return std::unexpected(PosError(errors::kinds::MustSetUpAgain{"no saved secrets"}));
  VORLEK_TRY_AS(auto record, device.secrets->load(), PosError::from_secrets_error);
  if (!record) return std::unexpected(PosError(errors::kinds::MustSetUpAgain{"no saved secrets"}));
  return std::move(*record);
}

}  // namespace

std::expected<std::optional<StoredTlsPair>, PosError> hub_tls_identity(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(auto record, saved_secrets(*device));
  if (!record.hub_tls_certificate_pem || !record.hub_tls_key_pem) return std::optional<StoredTlsPair>{};
  return std::optional<StoredTlsPair>(StoredTlsPair{*record.hub_tls_certificate_pem, *record.hub_tls_key_pem});
}

std::expected<void, PosError> save_tls_identity(till::Till& till, std::string_view certificate_pem,
                                                std::string_view key_pem, std::string_view fingerprint) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(auto record, saved_secrets(*device));
  // The record is written back whole, so these changes must be made on the loaded one or the other
  // secrets would be lost.
  record.hub_tls_certificate_pem = secure::String(certificate_pem);
  record.hub_tls_key_pem = secure::String(key_pem);
  VORLEK_TRY_VOID_AS(device->secrets->save(record), PosError::from_secrets_error);
  // Runs once the secrets are saved; an error from here comes back with the new pair already
  // stored.
  return device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, "hub.tls_fingerprint", fingerprint, time_util::now_ms()),
                       errors::from_db);
    return {};
  });
}

}  // namespace hub_link
