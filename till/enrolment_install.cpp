// Creating and opening the device of an approved enrolment.
#include <algorithm>
#include <array>
#include <span>

#include "core/database.hpp"
#include "core/disk_failure.hpp"
#include "db/commit.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/paths.hpp"
#include "db/second_reading.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "secrets/device_secrets.hpp"
#include "sync/api_error.hpp"
#include "till/enrolment.hpp"
#include "till/open_device.hpp"
#include "till/schema_version.hpp"
#include "till/start.hpp"

namespace till {
namespace {

// The schema the migrations just brought the new database to.
bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

DeviceState device_record(const HostConfig& config, const EnrolledDevice& device, std::int64_t now) {
  DeviceState state;
  state.device_uuid = device.device_uuid;
  state.device_code = device.device_code;
  state.device_name = device.device_name;
  state.branch_uuid = device.branch_uuid;
  state.branch_code = text_before_dash(device.receipt_prefix);
  state.tenant_uuid = device.tenant_uuid;
  state.tenant_name = device.tenant_name;
  state.api_base_url = device.api_base_url;
  state.role = config.is_hub ? "hub" : "till";
  state.receipt_prefix = device.receipt_prefix;
  state.enrolled_at = now;
  state.token_expires_at = device.token_expires_at;
  state.last_successful_sync_at = now;
  state.schema_version = newest_schema_version();
  state.app_version = config.app_version;
  return state;
}

// Steps 7 to 10: the new database with the full schema and the device record, closed again. A full or
// failing disk is answered as such, as at every open of a store.
std::expected<void, errors::PosError> create_database(Till& till, const EnrolledDevice& device,
                                                      const paths::DataPaths& paths, db::DatabaseKey key) {
  const auto at_open = [&](db::DbError error) {
    return errors::open_failure(db::read_again(std::move(error), paths.database(), key), paths.device_folder);
  };
  auto database = ::database::Database::create(paths.database(), key, till.config.min_free_disk_bytes);
  if (!database) return std::unexpected(std::move(database.error()));
  {
    auto writer = database->lock_writer();
    if (!writer) return std::unexpected(std::move(writer.error()));
    db::Connection& conn = writer->connection();
    auto migrated = migrations::run_migrations(conn, paths.backups(), key, migrations::migration_list());
    if (!migrated) return std::unexpected(at_open(std::move(migrated.error())));
    const std::int64_t now = time_util::now_ms();
    const DeviceState record = device_record(till.config, device, now);
    auto done = conn.execute_batch("BEGIN DEFERRED");
    if (done) done = repo::device_state::insert(conn, record);
    if (done) done = repo::device_state::raise_receipt_counter_at_enrolment(conn, device.first_receipt_counter);
    if (done) done = repo::device_state::set_last_successful_sync(conn, now);
    if (done) done = db::commit(conn);
    if (!done) {
      ::database::detail::rollback_if_open(conn);
      return std::unexpected(at_open(std::move(done.error())));
    }
  }
  return std::move(*database).close();
}

}  // namespace

std::expected<void, errors::PosError> install_enrolled_device(Till& till, const EnrolledDevice& device) {
  VORLEK_TRY_VOID(refuse_enrolment(till));
  // The uuid comes from the back office and names a folder: it may not lead out of the data folder.
  if (!is_folder_name(device.device_uuid))
    return std::unexpected(
        errors::PosError::from_api_error({api::api_error::DecodeFailed{"the device uuid cannot name a folder"}}));
  const paths::DataPaths paths{till.config.data_dir / device.device_uuid};

  auto removable = removable::is_removable_drive(till.config.data_dir);
  if (!removable) return std::unexpected(errors::file_failure(removable.error(), till.config.data_dir));
  if (*removable) return std::unexpected(errors::PosError{errors::kinds::RemovableMedia{}});
  if (auto made = paths::DataPaths::create_folders(paths.device_folder); !made)
    return std::unexpected(errors::open_failure(std::move(made.error()), till.config.data_dir));

  secrets::DeviceSecrets secrets;  // wipes the key copy when it goes, on every path
  if (auto drawn = platform::crypto::random_bytes(std::span<std::uint8_t>(secrets.database_key)); !drawn)
    return std::unexpected(errors::PosError::from_secrets_error(file_store::SecretsError::unavailable(drawn.error().text)));
  secrets.access_token = device.access_token;
  auto store = open_secret_store(till.config.secret_backend, till.config.is_hub, paths.device_folder,
                                 device.device_uuid);
  if (auto saved = store->save(secrets); !saved)
    return std::unexpected(errors::PosError::from_secrets_error(std::move(saved.error())));

  if (auto created = create_database(till, device, paths, db::DatabaseKey(secrets.database_key)); !created)
    return std::unexpected(std::move(created.error()));

  const std::string_view uuid = device.device_uuid;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(uuid.data()), uuid.size());
  // Whole or not there after a power cut: a start takes only a missing file for a till never set up.
  const std::filesystem::path current = till.config.data_dir / "current-device";
  if (auto pointed = platform::files::write_file_replacing(current, till.config.data_dir / "current-device.writing", bytes);
      !pointed)
    return std::unexpected(errors::file_failure(std::move(pointed.error()), current));

  return open_device(till, device.device_uuid);
}

}  // namespace till
