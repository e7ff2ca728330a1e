/*
 * Lists, saves and removes the till's scales, turning database rows into entries for the settings
 * screen. A save passes a permission check, then normalised_config, validated_config and
 * store_scale in that order, because each step relies on what the one before it settled. Saves and
 * removals write the row change, the use of an approval and two audit entries through one write
 * call, then clear the scale connection shared through the till. Stamp status is worked out on
 * each read from the stored date, the business time zone and the warning days in the settings.
 */
#include "selling/scale_setup.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "devices/open_driver.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "selling/scale_stamp.hpp"
#include "selling/scale_store.hpp"

namespace scale_ops {

namespace kinds = errors::kinds;
using errors::from_db;
using errors::PosError;

namespace {

// Used when no minimum is given: a 5 g division yields a stored minimum of 100 g.
constexpr std::int64_t kDefaultMinimumDivisions = 20;

PosError invalid(std::string detail) { return PosError(kinds::ScaleSettingsInvalid{std::move(detail)}); }

std::string trimmed(const std::string& text) { return std::string(utf8::trim(text)); }

// Keeps the key in the audit detail with a JSON null when there is no value, so entries have the
// same shape whether or not a stamp was recorded.
nlohmann::json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

PosError scale_not_found(std::string_view id) { return PosError(kinds::NotFound{"scale " + std::string(id)}); }

// Fills signed_in before the permission check, and judges the permissions of that session rather
// than those of the one passed in. Callers must use signed_in and the returned approval from here
// on, since these are what the audit entries and the approval record are built from.
std::expected<std::optional<auth::Approval>, PosError> allowed_to_manage(till::Till& till, till::OpenTill& device,
                                                                         const auth::Session& session,
                                                                         const std::optional<auth::Approval>& approval,
                                                                         auth::Session& signed_in) {
  VORLEK_TRY(signed_in, auth_ops::require_active_staff(till, device.db, session));
  return auth_ops::require_permission(till, signed_in.permissions, Permission::PosDevicesManage, approval);
}

}  // namespace

// Fails when the row's stored protocol options cannot be read back, so a caller never gets an
// entry with a guessed protocol. The caller supplies zone and warning days, which lets a listing
// load the settings once for all its rows.
std::expected<ScaleEntry, PosError> scale_entry(const repo::scales::ScaleRow& row, std::int64_t warning_days,
                                                const pricing::TimeZone& zone) {
  VORLEK_TRY(ScaleConfig config, config_from_row(row));
  ScaleEntry entry;
  entry.id = row.id;
  entry.config = std::move(config);
  entry.minimum_grams = row.minimum_grams;
  // Depends on today's date, so the same unchanged row can move from current to due soon to
  // expired between two reads.
  entry.stamp = stamp_status(row.stamped_on, local_today(zone), warning_days);
  entry.updated_at = row.updated_at;
  return entry;
}

// Settings and rows come from the same read call, so every entry is judged with one time zone and
// one warning period. A single row that cannot be turned into an entry fails the whole listing
// instead of being left out.
std::expected<std::vector<ScaleEntry>, PosError> list_scales(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::vector<ScaleEntry>, PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    VORLEK_TRY_AS(const auto rows, repo::scales::list(conn), from_db);
    const pricing::TimeZone zone = settings.zone();
    std::vector<ScaleEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
      VORLEK_TRY(ScaleEntry entry, scale_entry(row, settings.scale_stamp_warning_days, zone));
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

std::expected<std::optional<ScaleEntry>, PosError> scale_status(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::optional<ScaleEntry>, PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    VORLEK_TRY_AS(const auto row, repo::scales::active(conn), from_db);
    // Having no active scale is a normal result, distinct from an error.
    if (!row) return std::optional<ScaleEntry>();
    VORLEK_TRY(ScaleEntry entry, scale_entry(*row, settings.scale_stamp_warning_days, settings.zone()));
    return std::optional<ScaleEntry>(std::move(entry));
  });
}

// Must run before validated_config, which tests for empty text and would let a make of only spaces
// through. The stamp date is left alone here; validated_config trims and rewrites it.
ScaleConfig normalised_config(ScaleConfig config) {
  config.name = trimmed(config.name);
  config.make = trimmed(config.make);
  config.model = trimmed(config.model);
  config.serial_number = trimmed(config.serial_number);
  config.serial.port = trimmed(config.serial.port);
  if (config.stamp_reference) {
    config.stamp_reference = trimmed(*config.stamp_reference);
    // A reference of only spaces is stored as absent, not as empty text.
    if (config.stamp_reference->empty()) config.stamp_reference.reset();
  }
  // Has to follow the trimming, so that a name of only spaces counts as blank, and precede the
  // cut, because make and model joined can exceed 60 characters. When both are empty too, the
  // outer trim removes the joining space and the name stays empty.
  if (config.name.empty()) config.name = trimmed(config.make + " " + config.model);
  config.name = utf8::first_characters(config.name, 60);
  config.make = utf8::first_characters(config.make, 60);
  config.model = utf8::first_characters(config.model, 60);
  config.serial_number = utf8::first_characters(config.serial_number, 64);
  if (config.stamp_reference) config.stamp_reference = utf8::first_characters(*config.stamp_reference, 64);
  return config;
}

// The row always holds a concrete minimum, so this settles the default once, at save time. An
// explicit minimum is returned as it is, without a range check.
std::int64_t stored_minimum(const ScaleConfig& config) {
  if (config.minimum_grams) return *config.minimum_grams;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  // Compares by dividing first, because multiplying an oversized division would overflow a signed
  // integer, which is undefined behaviour. The largest value returned here can never be below a
  // capacity, so validated_config rejects such a division.
  if (config.division_grams > largest / kDefaultMinimumDivisions) return largest;
  if (config.division_grams < smallest / kDefaultMinimumDivisions) return smallest;
  return config.division_grams * kDefaultMinimumDivisions;
}

// Checks run in a fixed order and the first failure is the one reported. Later checks lean on
// earlier ones: the minimum is compared with a division already known to be at least 1 and a
// capacity already known to exceed it.
std::expected<ScaleConfig, PosError> validated_config(ScaleConfig config, std::chrono::year_month_day today) {
  if (config.make.empty() || config.model.empty())
    return std::unexpected(invalid("enter the scale's make and model from its data plate"));
  if (config.serial_number.empty())
    return std::unexpected(invalid("enter the scale's serial number; Weights and Measures records scales by it"));
  if (config.division_grams < 1)
    return std::unexpected(invalid("enter the scale's division (e) in grams from its data plate"));
  if (config.capacity_grams <= config.division_grams)
    return std::unexpected(invalid("the capacity (Max) must be more than the division (e)"));
  if (config.minimum_grams) {
    const std::int64_t minimum = *config.minimum_grams;
    // The minimum may equal the division but not the capacity. With a 20 g division and 6000 g
    // capacity, 20 to 5999 passes.
    if (minimum < config.division_grams || minimum >= config.capacity_grams)
      return std::unexpected(invalid("the minimum must be at least one division and below the capacity"));
    // Matters for fine divisions: with a 5 g division, a minimum of 5 g passes the range check
    // above and is stopped here.
    if (minimum <= 9)
      return std::unexpected(
          invalid("the minimum cannot be below 10 g, the smallest quantity a sale line in kilograms can carry"));
  }
  // A given minimum has already been compared with the capacity, so this decides only for the
  // default. A 5 g division defaults to 100 g, so a capacity of 100 g is refused and 101 g is
  // accepted.
  if (stored_minimum(config) >= config.capacity_grams)
    return std::unexpected(invalid("the minimum must be below the capacity"));
  if (config.stamped_on) {
    const auto date = parse_stamp_date(utf8::trim(*config.stamped_on));
    if (!date) return std::unexpected(invalid("the stamp date must be a date like 2026-03-01"));
    // A stamp dated today is accepted. Today is the date in the business time zone, passed in by
    // save_scale.
    if (std::chrono::sys_days(*date) > std::chrono::sys_days(today))
      return std::unexpected(invalid("the stamp date cannot be in the future"));
    // Stores one spelling of the date: 2026-3-1 becomes 2026-03-01.
    config.stamped_on = date_text(*date);
  }
  // The same settings that later open the driver are checked here, so a configuration the driver
  // layer refuses is not stored. Its message becomes the detail of the error.
  if (auto valid = scale::validate_settings(driver_settings(config)); !valid)
    return std::unexpected(invalid(std::move(valid.error())));
  return config;
}

// Expects a config that has passed validated_config; nothing is checked again here. An id means an
// update and must match a stored row, otherwise the result is NotFound and no row is created under
// that id. Without an id a new uuid is made.
std::expected<repo::scales::ScaleRow, PosError> store_scale(db::Connection& conn, const auth::Session& session,
                                                            const ScaleConfig& config,
                                                            const std::optional<auth::Approval>& approval,
                                                            std::int64_t now_ms) {
  repo::scales::ScaleRow row;
  if (config.id) {
    VORLEK_TRY_AS(const auto stored, repo::scales::by_id(conn, *config.id), from_db);
    if (!stored) return std::unexpected(scale_not_found(*config.id));
    row.id = *config.id;
    // An update keeps the first creation time; only updated_at moves.
    row.created_at = stored->created_at;
  } else {
    row.id = ids::new_uuid();
    row.created_at = now_ms;
  }
  // Also serves as the version of the settings: with_connection reopens the driver when this
  // differs from the value its connection was opened with.
  row.updated_at = now_ms;
  row.name = config.name;
  row.protocol = std::string(protocol_column(config.protocol));
  row.port = config.serial.port;
  row.baud_rate = config.serial.baud_rate;
  row.data_bits = config.serial.data_bits;
  row.parity = config.serial.parity == Parity::Even ? "even" : config.serial.parity == Parity::Odd ? "odd" : "none";
  row.stop_bits = config.serial.stop_bits;
  // config_from_row takes protocol and stability from this column, not from the protocol column,
  // so both must be written from the same config.
  row.protocol_options = ProtocolOptions{config.protocol, config.stability}.to_stored();
  row.capacity_grams = config.capacity_grams;
  row.division_grams = config.division_grams;
  row.minimum_grams = stored_minimum(config);
  row.make = config.make;
  row.model = config.model;
  row.serial_number = config.serial_number;
  row.stamped_on = config.stamped_on;
  row.stamp_reference = config.stamp_reference;
  row.is_active = config.is_active;
  VORLEK_TRY_VOID_AS(repo::scales::save(conn, row), from_db);

  // Recorded through the same connection as the row, so the use of the approval belongs to the
  // same write as the change it allowed.
  if (approval) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *approval, "scale_configured"));
  const nlohmann::json detail{
      {"scale_id", row.id},
      {"name", row.name},
      {"protocol", row.protocol},
      {"port", row.port},
      {"make", row.make},
      {"model", row.model},
      {"serial_number", row.serial_number},
      {"capacity_grams", row.capacity_grams},
      {"division_grams", row.division_grams},
      {"minimum_grams", row.minimum_grams},
      {"stamped_on", or_null(row.stamped_on)},
      {"stamp_reference", or_null(row.stamp_reference)},
      {"is_active", row.is_active},
  };
  // Names the manager next to the signed-in staff member; empty when no approval was used.
  const std::optional<std::string> approver = approval ? std::optional(approval->manager_staff_uuid) : std::nullopt;
  VORLEK_TRY_VOID_AS(
      repo::audit::record(conn, db::AuditEntry::make("scale.configured", session.staff_uuid, approver, row.id, detail)),
      from_db);
  VORLEK_TRY_VOID(selling::write_audit(conn, session.staff_uuid, "scale.configured", row.id, detail));
  return row;
}

// Permission is settled before the settings are read or the config is checked, so someone without
// it learns nothing from validation messages. The returned entry is built from the written row and
// therefore shows the default minimum and rewritten date as stored.
std::expected<ScaleEntry, PosError> save_scale(till::Till& till, const auth::Session& session, ScaleConfig config,
                                               const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(auto device, till.opened_ready());
  auth::Session signed_in;
  VORLEK_TRY(const auto used, allowed_to_manage(till, *device, session, approval, signed_in));
  VORLEK_TRY(const settings::Settings settings,
             device->db.read([](db::Connection& conn) { return settings::Settings::load(conn); }));
  const std::int64_t now = time_util::now_ms();
  const pricing::TimeZone zone = settings.zone();
  VORLEK_TRY(const ScaleConfig checked, validated_config(normalised_config(std::move(config)), local_today(zone)));
  VORLEK_TRY(const repo::scales::ScaleRow row,
             device->db.write([&](db::Connection& conn) { return store_scale(conn, signed_in, checked, used, now); }));
  // Comes after the write: cleared earlier, the slot could be filled again from the old row before
  // the new one was stored.
  VORLEK_TRY_VOID(forget_connection(till));
  return scale_entry(row, settings.scale_stamp_warning_days, zone);
}

std::expected<void, PosError> remove_scale(till::Till& till, const auth::Session& session, std::string_view scale_id,
                                           const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(auto device, till.opened_ready());
  auth::Session signed_in;
  VORLEK_TRY(const auto used, allowed_to_manage(till, *device, session, approval, signed_in));
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // Read before the delete because the audit entries need the make, model and serial number,
    // which are gone from the table afterwards. It also turns an unknown id into NotFound.
    VORLEK_TRY_AS(const auto stored, repo::scales::by_id(conn, scale_id), from_db);
    if (!stored) return std::unexpected(scale_not_found(scale_id));
    VORLEK_TRY_VOID_AS(repo::scales::remove(conn, scale_id), from_db);
    if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *used, "scale_removed"));
    const nlohmann::json detail{{"scale_id", stored->id},
                                {"make", stored->make},
                                {"model", stored->model},
                                {"serial_number", stored->serial_number}};
    const std::optional<std::string> approver = used ? std::optional(used->manager_staff_uuid) : std::nullopt;
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("scale.removed", signed_in.staff_uuid, approver,
                                                                      stored->id, detail)),
                       from_db);
    return selling::write_audit(conn, signed_in.staff_uuid, "scale.removed", stored->id, detail);
  }));
  // Releases the driver of a removed scale, which would otherwise stay in the slot until another
  // scale was used.
  return forget_connection(till);
}

}  // namespace scale_ops
