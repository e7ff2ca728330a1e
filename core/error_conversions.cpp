// How the lower layers' errors become till errors. Wrapping kinds render the lower layer's message once,
// here, and drop the lower-layer error.

#include "core/disk_failure.hpp"
#include "core/errors.hpp"
#include "db/error.hpp"
#include "devices/scale_error.hpp"
#include "platform/io_error.hpp"
#include "printing/print_error.hpp"
#include "secrets/secrets_error.hpp"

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
          [&](const e::IntegrityFailed&) -> PosError { return kinds::DatabaseDamaged{error.message()}; },
          [&](const e::Sqlite&) -> PosError {
            // A read or write that failed for the disk is the disk's failure, whatever the engine calls it; a
            // page the disk gave and that is unsound stays the engine's error.
            switch (fault_of(error)) {
              case StoreFault::busy:
                return kinds::DatabaseBusy{};
              case StoreFault::disk:
                return kinds::Io{failure_detail(error, {})};
              case StoreFault::denied:
                return *disk_failure(error, {}, {});
              case StoreFault::disk_full:
                return database("disk_full", error);
              case StoreFault::unsound: {
                // Proven or not by a second reading of the store, which only the code holding its key can make.
                kinds::Database claim{"database_error", error.message()};
                claim.unproven_file = error.get<e::Sqlite>()->file;
                return claim;
              }
              case StoreFault::none:
                break;
            }
            return database("database_error", error);
          },
          [&](const e::Io&) { return database("file_system_error", error); },
          [&](const e::Json&) { return database("stored_json_invalid", error); },
          [&](const e::ShiftOpen&) { return database("shift_open_during_migration", error); },
          [&](const e::BackupFailed&) { return database("backup_failed", error); },
          [&](const e::NotFound&) { return database("not_found", error); },
          [&](const e::InvalidData&) { return database("stored_data_invalid", error); },
          [](const e::MayHaveBeenKept& kept) -> PosError {
            return kinds::MayHaveBeenKept{PosError::from_db_error(db::DbError{kept.cause}).serialize(), std::nullopt};
          },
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
          // The disk's or the system's failure, naming the file; never the secrets' own.
          [](const e::Io& io) { return file_failure(io.error, io.file); },
      },
      error.value);
}

PosError PosError::from_print_error(printing::PrintError error) {
  return kinds::Print{std::string(error.code()), error.message()};
}

PosError PosError::from_scale_error(scale::ScaleError error) {
  return kinds::Scale{std::string(error.code()), error.message()};
}

}  // namespace errors
