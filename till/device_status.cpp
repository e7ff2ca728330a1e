/*
 * Gathers the till's state into one record and turns it into JSON text. The work starts from
 * defaults that describe a till with no device, then reads the open device's database inside one
 * read callback and fills in what it finds. A damaged device gets a short answer early; a healthy
 * one is read field by field, and a failed read, other than that of the branch name, replaces the
 * whole report with an error. The version helpers decide at the end whether an update is required.
 * The two tables pair JSON keys with members.
 */
#include "till/device_status.hpp"

#include <algorithm>
#include <utility>

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/outbox.hpp"
#include "db/rows.hpp"
#include "db/shifts.hpp"
#include "records/record_json.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "sync/engine_state.hpp"
#include "till/readers.hpp"
#include "till/schema_version.hpp"

template <>
struct json::Table<till::DeviceSummary> {
  static constexpr std::string_view name = "struct DeviceSummary";
  // A member added to the struct stays out of the JSON until it is listed here, and moving an
  // entry moves its key in the text.
  static constexpr auto fields = std::tuple{
      json::field("device_uuid", &till::DeviceSummary::device_uuid),
      json::field("device_code", &till::DeviceSummary::device_code),
      json::field("device_name", &till::DeviceSummary::device_name),
      json::field("branch_uuid", &till::DeviceSummary::branch_uuid),
      json::field("branch_code", &till::DeviceSummary::branch_code),
      json::field("branch_name", &till::DeviceSummary::branch_name),
      json::field("tenant_name", &till::DeviceSummary::tenant_name),
      json::field("role", &till::DeviceSummary::role),
      json::field("receipt_prefix", &till::DeviceSummary::receipt_prefix),
      json::field("api_base_url", &till::DeviceSummary::api_base_url),
  };
};

template <>
struct json::Table<till::DeviceStatus> {
  static constexpr std::string_view name = "struct DeviceStatus";
  // The device entry is written through the DeviceSummary table, so both specialisations have to
  // stand ahead of to_json_text, where they are first needed.
  static constexpr auto fields = std::tuple{
      json::field("enrolled", &till::DeviceStatus::enrolled),
      json::field("database", &till::DeviceStatus::database),
      json::field("migration_pending", &till::DeviceStatus::migration_pending),
      json::field("damaged_detail", &till::DeviceStatus::damaged_detail),
      json::field("device", &till::DeviceStatus::device),
      json::field("bootstrapped", &till::DeviceStatus::bootstrapped),
      json::field("revoked", &till::DeviceStatus::revoked),
      json::field("wipe_requested", &till::DeviceStatus::wipe_requested),
      json::field("outbox_depth", &till::DeviceStatus::outbox_depth),
      json::field("open_shift_uuid", &till::DeviceStatus::open_shift_uuid),
      json::field("schema_version", &till::DeviceStatus::schema_version),
      json::field("app_version", &till::DeviceStatus::app_version),
      json::field("last_successful_sync_at", &till::DeviceStatus::last_successful_sync_at),
      json::field("clock_offset_ms", &till::DeviceStatus::clock_offset_ms),
      json::field("online", &till::DeviceStatus::online),
      json::field("offline_since", &till::DeviceStatus::offline_since),
      json::field("min_app_version", &till::DeviceStatus::min_app_version),
      json::field("update_required", &till::DeviceStatus::update_required),
  };
};

namespace till {

namespace {

using errors::PosError;

using errors::from_db;

// Any failure of the lookup leaves the name out.
std::optional<std::string> branch_name(db::Connection& conn, const std::string& branch_uuid) {
  auto name = repo::query_one_row(
      conn, "SELECT name FROM branches WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, branch_uuid);
  // The error is dropped on purpose here: a missing branch row must not cost the caller the rest
  // of the report.
  if (!name) return std::nullopt;
  return *name;
}

}  // namespace

std::string DeviceStatus::to_json_text() const { return json::to_text(*this); }

std::array<std::uint64_t, 3> parse_version(std::string_view text) {
  text = utf8::trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  const auto parts = readers::version_parts(text, ".-+", 3);
  std::array<std::uint64_t, 3> numbers{};
  // The copy does not check the array's size, so the limit of 3 passed above has to match it.
  // Parts the text lacks keep their zero: "v2.5" becomes {2, 5, 0}.
  std::copy(parts.begin(), parts.end(), numbers.begin());
  return numbers;
}

bool compare_versions(std::string_view current, std::string_view minimum) {
  // Arrays compare number by number from the left, so 1.9.0 is older than 1.10.0, which a
  // comparison of the texts would get wrong. Equal versions answer false.
  return parse_version(current) < parse_version(minimum);
}

std::expected<DeviceStatus, PosError> state(Till& till) {
  VORLEK_TRY(std::shared_ptr<OpenTill> device, till.installed());
  DeviceStatus status;
  status.app_version = till.config.app_version;
  // Stands for a till without a device and for a damaged one; a healthy device replaces it with
  // the version in its own record.
  status.schema_version = newest_schema_version();
  if (!device) return status;

  status.enrolled = true;
  return device->db.read([&](db::Connection& conn) -> std::expected<DeviceStatus, PosError> {
    // Returns before the device record is read, so device, the flags and the sync times keep their
    // defaults. A count that fails becomes -1, which keeps it apart from an empty outbox.
    if (device->damage) {
      status.database = "damaged";
      status.damaged_detail = device->damage;
      status.outbox_depth = repo::outbox::unsynced_count(conn).value_or(-1);
      return status;
    }

    status.database = "healthy";
    status.migration_pending = device->migration_pending.load();
    VORLEK_TRY_AS(const auto loaded, repo::device_state::load(conn), from_db);
    // A healthy database without its device record is an error, not a report with an empty device.
    if (!loaded) return std::unexpected(from_db(db::DbError::not_found("device_state")));
    const DeviceState& row = *loaded;
    status.device = DeviceSummary{row.device_uuid,  row.device_code, row.device_name,
                                  row.branch_uuid,  row.branch_code, branch_name(conn, row.branch_uuid),
                                  row.tenant_name,  row.role,        row.receipt_prefix,
                                  row.api_base_url};
    // The record keeps times for these three events; the report tells only whether a time is set.
    status.bootstrapped = row.bootstrap_completed_at.has_value();
    status.revoked = row.revoked_at.has_value();
    status.wipe_requested = row.wipe_requested_at.has_value();
    status.schema_version = row.schema_version;
    status.last_successful_sync_at = row.last_successful_sync_at;
    status.clock_offset_ms = row.server_clock_offset_ms;
    status.min_app_version = row.min_app_version;

    VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), from_db);
    if (shift) status.open_shift_uuid = shift->uuid;
    VORLEK_TRY_AS(status.outbox_depth, repo::outbox::unsynced_count(conn), from_db);
    VORLEK_TRY(status.online, engine_state::is_online(conn));
    VORLEK_TRY(status.offline_since, engine_state::offline_since(conn));

    // Without a stored minimum, update_required stays false. With minimum 2.1.0, app 2.0.9 sets it
    // and app 2.1.0 does not.
    if (status.min_app_version)
      status.update_required = compare_versions(status.app_version, *status.min_app_version);
    return status;
  });
}

}  // namespace till
