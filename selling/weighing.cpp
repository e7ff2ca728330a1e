/*
 * Turns a live reading of the till's active scale into a checked, stored quantity for an item sold
 * by weight, and zeroes or tares that scale. read_weight reads item, scale row and settings from
 * the database, weighs through with_connection, then stores the reading and emits a stamp event
 * only after that write succeeded. The wait on the scale thus falls between the database
 * callbacks, not inside one. test_scale takes the same way to the scale but stores no reading,
 * while zero and tare share adjust, which audits the command once the scale has accepted it.
 */
#include "selling/weighing.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/catalogue_items.hpp"
#include "db/local_settings.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/scale_stamp.hpp"
#include "selling/scale_store.hpp"
#include "selling/weight_unit.hpp"

namespace scale_ops {

namespace kinds = errors::kinds;
using errors::from_db;
using errors::PosError;

namespace {

// Holds the local date, as date_text writes it, of the last stamp warning. It names no scale, so
// the once-a-day limit counts for the till as a whole.
constexpr std::string_view kWarnedOnKey = "scale.stamp_warned_on";
// The smallest weight a kilogram line can carry: 10 g is 0.010 kg.
constexpr std::int64_t kKilogramLineMinimum = 10;

struct ActiveScale {
  repo::scales::ScaleRow row;
  ScaleConfig config;
};

std::expected<ActiveScale, PosError> decoded_active(till::OpenTill& device) {
  VORLEK_TRY(repo::scales::ScaleRow row, active_scale(device));
  VORLEK_TRY(ScaleConfig config, config_from_row(row));
  return ActiveScale{std::move(row), std::move(config)};
}

// The command given to with_connection reports only success or a ScaleError, so the weight leaves
// through a captured local, which is returned only after a success.
std::expected<scale::ScaleWeight, PosError> weigh(till::Till& till, const till::OpenTill& device,
                                                  const ActiveScale& scale, std::chrono::milliseconds limit) {
  scale::ScaleWeight weight;
  VORLEK_TRY_VOID(with_connection(till, device, scale.row, scale.config, [&](scale::ScaleDriver& driver) {
    auto read = driver.read_weight(limit);
    if (!read) return std::expected<void, scale::ScaleError>(std::unexpected(std::move(read.error())));
    weight = *read;
    return std::expected<void, scale::ScaleError>();
  }));
  return weight;
}

// zero_scale and tare_scale.
std::expected<void, PosError> adjust(till::Till& till, const auth::Session& session, std::string_view action,
                                     std::expected<void, scale::ScaleError> (scale::ScaleDriver::*command)()) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_active_staff(till, device->db, session));
  VORLEK_TRY(const ActiveScale scale, decoded_active(*device));
  VORLEK_TRY_VOID(with_connection(till, *device, scale.row, scale.config,
                                  [command](scale::ScaleDriver& driver) { return (driver.*command)(); }));
  // Runs after the scale has carried out the command, so a refused command leaves no audit entry.
  // An error from this write does not mean that the scale was left unchanged.
  return device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    const nlohmann::json detail{{"scale_id", scale.row.id}, {"serial_number", scale.row.serial_number}};
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make(std::string(action), signed_in.staff_uuid,
                                                                      std::nullopt, scale.row.id, detail)),
                       from_db);
    return selling::write_audit(conn, signed_in.staff_uuid, action, scale.row.id, detail);
  });
}

std::int64_t ms_since_1970(std::chrono::system_clock::time_point at) {
  // A time a millisecond or more before 1970 is replaced by the current time. The epoch itself
  // gives 0 and is kept.
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? time_util::now_ms() : ms;
}

}  // namespace

std::chrono::milliseconds read_limit(std::uint64_t timeout_ms) {
  if (timeout_ms == 0) return std::chrono::milliseconds(3000);
  // Capped while still unsigned, since a huge value would not fit the signed count of
  // milliseconds. 50 becomes 200, 201 stays 201 and 20000 becomes 15000.
  const std::uint64_t limit = std::min<std::uint64_t>(timeout_ms, 15000);
  return std::chrono::milliseconds(limit < 201 ? std::max<std::uint64_t>(limit, 200) : limit);
}

std::expected<repo::scales::ScaleRow, PosError> active_scale(till::OpenTill& device) {
  VORLEK_TRY(auto row, device.db.read([](db::Connection& conn) -> std::expected<std::optional<repo::scales::ScaleRow>, PosError> {
    VORLEK_TRY_AS(auto active, repo::scales::active(conn), from_db);
    return active;
  }));
  if (!row) return std::unexpected(PosError(kinds::NoScale{}));
  return std::move(*row);
}

std::expected<ScaleTestReading, PosError> test_scale(till::Till& till, const auth::Session& session,
                                                     std::uint64_t timeout_ms) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY_VOID(auth_ops::require_session(till, device->db, session));
  VORLEK_TRY(const ActiveScale scale, decoded_active(*device));
  VORLEK_TRY(const scale::ScaleWeight weight, weigh(till, *device, scale, read_limit(timeout_ms)));
  // An unsteady or light load is reported in flags here, not refused as in read_weight. The
  // minimum is the scale's own, without the 10 g floor for kilogram lines: with a minimum of 5, a
  // load of 7 g is not below it.
  return ScaleTestReading{weight.grams, weight.stable, weight.net, weight.grams < scale.row.minimum_grams};
}

std::expected<WeightReading, PosError> read_weight(till::Till& till, const auth::Session& session,
                                                   const std::string& item_uuid,
                                                   const std::optional<std::string>& variant_uuid,
                                                   std::uint64_t timeout_ms) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_active_staff(till, device->db, session));

  struct Looked {
    catalogue_ops::WeightUnit unit;
    repo::scales::ScaleRow row;
    settings::Settings settings;
  };
  // One read callback gathers item, scale and settings, so an unknown item, one not sold by weight
  // or a missing scale fails before the scale is asked for anything.
  VORLEK_TRY(Looked looked, device->db.read([&](db::Connection& conn) -> std::expected<Looked, PosError> {
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, item_uuid), from_db);
    if (!item) return std::unexpected(PosError(kinds::NotFound{item_uuid}));
    // Looked up on the loaded item, so a variant of some other item counts as not found.
    if (variant_uuid && item->variant(*variant_uuid) == nullptr)
      return std::unexpected(PosError(kinds::NotFound{*variant_uuid}));
    const auto unit = catalogue_ops::weight_unit(*item);
    if (!unit) return std::unexpected(PosError(kinds::NotSoldByWeight{item_uuid}));
    VORLEK_TRY_AS(auto row, repo::scales::active(conn), from_db);
    if (!row) return std::unexpected(PosError(kinds::NoScale{}));
    VORLEK_TRY(auto settings, settings::Settings::load(conn));
    return Looked{*unit, std::move(*row), std::move(settings)};
  }));
  VORLEK_TRY(ScaleConfig config, config_from_row(looked.row));
  // The config has to be decoded before this line, which moves the row away. looked.settings stays
  // in place for the stamp check below.
  const ActiveScale scale{std::move(looked.row), std::move(config)};

  VORLEK_TRY(const scale::ScaleWeight weight, weigh(till, *device, scale, read_limit(timeout_ms)));
  // Tested before the minimum, so a load that still moves is reported as unstable even when it is
  // also too light.
  if (!weight.stable) return std::unexpected(PosError::from_scale_error(scale::ScaleError{scale::scale_error::Unstable{}}));

  const bool kilograms = looked.unit == catalogue_ops::WeightUnit::Kilograms;
  const std::int64_t minimum =
      kilograms ? std::max(scale.row.minimum_grams, kKilogramLineMinimum) : scale.row.minimum_grams;
  if (weight.grams < minimum) return std::unexpected(PosError(kinds::WeightBelowMinimum{weight.grams, minimum}));
  // A quantity counts thousandths of its unit, and a gram is already a thousandth of a kilogram.
  // 1234 g is 1234 for a kilogram item (1.234 kg) and 1234000 for a gram item.
  std::int64_t thousandths = weight.grams;
  if (!kilograms) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // Stops at the largest value, as overflow of a signed product is undefined.
    thousandths = weight.grams > largest / 1000 ? largest : weight.grams * 1000;
  }

  repo::scales::ScaleReading reading;
  reading.uuid = ids::new_uuid();
  reading.scale_id = scale.row.id;
  reading.scale_serial_number = scale.row.serial_number;
  reading.item_uuid = item_uuid;
  reading.variant_uuid = variant_uuid;
  reading.grams = weight.grams;
  reading.quantity = pricing::decimal::quantity_text(pricing::Quantity{thousandths});
  reading.net = weight.net;
  reading.staff_uuid = signed_in.staff_uuid;
  reading.read_at = ms_since_1970(weight.read_at);

  const auto today = local_today(looked.settings.zone());
  const ScaleStamp stamp = stamp_status(scale.row.stamped_on, today, looked.settings.scale_stamp_warning_days);
  std::optional<events::TillEvent> warning;
  if (const auto* due = std::get_if<ScaleStamp::DueSoon>(&stamp.status))
    warning = events::TillEvent(events::kinds::ScaleStampDue{due->expires_on, due->days_left});
  else if (const auto* expired = std::get_if<ScaleStamp::Expired>(&stamp.status))
    warning = events::TillEvent(events::kinds::ScaleStampExpired{expired->expired_on});

  // The stamp warning goes out once per local day, on the first reading stored that day.
  VORLEK_TRY(const bool raise, device->db.write([&](db::Connection& conn) -> std::expected<bool, PosError> {
    // Comes before the early returns below, so the reading is stored whether or not a warning is
    // due.
    VORLEK_TRY_VOID_AS(repo::scales::record_reading(conn, reading), from_db);
    if (!warning) return false;
    const std::string today_text = date_text(today);
    VORLEK_TRY_AS(const auto warned_on, repo::local_settings::get(conn, kWarnedOnKey), from_db);
    if (warned_on == today_text) return false;
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kWarnedOnKey, today_text, time_util::now_ms()), from_db);
    return true;
  }));
  // raise is true only when warning holds an event, so the dereference is valid.
  if (raise) till.events.emit(std::move(*warning));

  return WeightReading{reading.uuid,
                       item_uuid,
                       variant_uuid,
                       weight.grams,
                       pricing::Quantity{thousandths},
                       kilograms ? "kg" : "g",
                       weight.net,
                       reading.read_at,
                       scale.row.id,
                       scale.row.serial_number,
                       stamp};
}

std::expected<void, PosError> zero_scale(till::Till& till, const auth::Session& session) {
  return adjust(till, session, "scale.zeroed", &scale::ScaleDriver::zero);
}

std::expected<void, PosError> tare_scale(till::Till& till, const auth::Session& session) {
  return adjust(till, session, "scale.tared", &scale::ScaleDriver::tare);
}

}  // namespace scale_ops
