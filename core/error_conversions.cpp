// How the lower layers' errors become till errors. Wrapping kinds render the lower layer's message once,
// here, and drop the lower-layer error.
#include <sqlite3.h>

#include "core/errors.hpp"
#include "db/error.hpp"
#include "devices/scale_error.hpp"
#include "platform/io_error.hpp"
#include "printing/print_error.hpp"
#include "secrets/secrets_error.hpp"
#include "sync/api_error.hpp"
#include "sync/sync_error.hpp"

namespace errors {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

PosError database(std::string code, const db::DbError& error) {
  return kinds::Database{std::move(code), error.message()};
}

PosError secrets(std::string code, const file_store::SecretsError& error) {
  return kinds::Secrets{std::move(code), error.message()};
}

PosError server(std::string code, const api::ApiError& error) {
  return kinds::Server{std::move(code), error.message()};
}

}  // namespace

PosError PosError::from_db_error(db::DbError error) {
  namespace e = db::dberr;
  return std::visit(
      Overload{
          [](const e::KeyRejected&) -> PosError {
            return kinds::MustSetUpAgain{"the database key does not open the database"};
          },
          [](const e::TooNew& t) -> PosError { return kinds::AppTooOld{t.found, t.supported}; },
          [](const e::RemovableMedia&) -> PosError { return kinds::RemovableMedia{}; },
          [](const e::NoGoodBackup&) -> PosError { return kinds::NoGoodBackup{}; },
          [](const e::IntegrityFailed&) -> PosError { return kinds::DatabaseDamaged{}; },
          [&](const e::Sqlite& s) {
            // Only SQLite's own full-disk answer; busy, corrupt and our access layer's failures are not.
            const bool full = (s.code & 0xff) == SQLITE_FULL;
            return database(full ? "disk_full" : "database_error", error);
          },
          [&](const e::Io&) { return database("file_system_error", error); },
          [&](const e::Json&) { return database("stored_json_invalid", error); },
          [&](const e::ShiftOpen&) { return database("shift_open_during_migration", error); },
          [&](const e::BackupFailed&) { return database("backup_failed", error); },
          [&](const e::NotFound&) { return database("not_found", error); },
          [&](const e::InvalidData&) { return database("stored_data_invalid", error); },
      },
      error.value);
}

PosError PosError::from_secrets_error(file_store::SecretsError error) {
  namespace e = file_store::secrets_error;
  return std::visit(
      Overload{
          [](const e::CannotDecrypt&) -> PosError {
            return kinds::MustSetUpAgain{"the saved secrets cannot be read on this computer"};
          },
          [&](const e::Unavailable&) { return secrets("secret_store_unavailable", error); },
          [&](const e::Corrupt&) { return secrets("secrets_corrupt", error); },
          [&](const e::Io&) { return secrets("secrets_io", error); },
      },
      error.value);
}

PosError PosError::from_io_error(platform::IoError error) { return kinds::Io{error.message()}; }

PosError PosError::from_print_error(printing::PrintError error) {
  return kinds::Print{std::string(error.code()), error.message()};
}

PosError PosError::from_scale_error(scale::ScaleError error) {
  return kinds::Scale{std::string(error.code()), error.message()};
}

PosError PosError::from_api_error(api::ApiError error) {
  namespace e = api::api_error;
  return std::visit(
      Overload{
          // Why the server could not be reached is not kept.
          [](const e::Network&) -> PosError { return kinds::Offline{}; },
          [](const e::Timeout&) -> PosError { return kinds::Offline{}; },
          // A refused token reads as a revoked till; neither asks to sign in again.
          [](const e::Unauthenticated&) -> PosError { return kinds::DeviceRevoked{}; },
          [](const e::DeviceRevoked&) -> PosError { return kinds::DeviceRevoked{}; },
          [](const e::WipeRequired&) -> PosError { return kinds::WipeInProgress{}; },
          [&](const auto& other) { return server(std::string(other.code), error); },
      },
      error.value);
}

PosError PosError::from_sync_error(engine::SyncError error) {
  namespace e = engine::sync_error;
  return std::visit(
      Overload{
          [](e::Api& a) { return from_api_error(std::move(a.error)); },
          [](e::Db& d) -> PosError {
            if (d.handle) return kinds::Database{std::move(d.handle->code), std::move(d.handle->detail)};
            return from_db_error(std::move(d.error));
          },
          [](e::NotEnrolled&) -> PosError { return kinds::NotEnrolled{}; },
          [](e::DeviceRevoked&) -> PosError { return kinds::DeviceRevoked{}; },
          [](e::WipeInProgress&) -> PosError { return kinds::WipeInProgress{}; },
          [](e::BackingOff& b) -> PosError { return kinds::SyncBackingOff{b.until_ms}; },
      },
      error.value);
}

}  // namespace errors
