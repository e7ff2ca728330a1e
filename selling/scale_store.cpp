/*
 * Converts stored scale rows to settings and manages the one scale connection the till keeps open.
 * with_connection reuses that connection while device, scale and row version match, and otherwise
 * replaces it. The connection slot is shared through the till and is read or changed only under
 * its mutex.
 */
#include "selling/scale_store.hpp"

#include <limits>
#include <utility>

#include "devices/open_driver.hpp"

namespace scale_ops {

namespace kinds = errors::kinds;
using errors::PosError;
using scale::ScaleError;

// Anything other than the two named protocols is stored as continuous.
std::string_view protocol_column(const ScaleProtocol& protocol) {
  if (std::holds_alternative<ScaleProtocol::Mettler8217>(protocol.protocol)) return "mettler_8217";
  if (std::holds_alternative<ScaleProtocol::CasDb2>(protocol.protocol)) return "cas_db2";
  return "continuous";
}

// Unreadable protocol options are an error, while serial numbers that do not fit their type fall
// back to 9600 baud, 8 data bits and 1 stop bit, so the narrowing casts never wrap. Unknown parity
// text reads as none.
std::expected<ScaleConfig, PosError> config_from_row(const repo::scales::ScaleRow& row) {
  auto options = ProtocolOptions::from_stored(row.protocol_options);
  if (!options) return std::unexpected(PosError(kinds::ScaleSettingsInvalid{std::move(options.error().message)}));

  ScaleConfig config;
  config.id = row.id;
  config.name = row.name;
  config.protocol = std::move(options->protocol);
  config.serial.port = row.port;
  config.serial.baud_rate = row.baud_rate >= 0 && row.baud_rate <= std::numeric_limits<std::uint32_t>::max()
                                ? static_cast<std::uint32_t>(row.baud_rate)
                                : 9600;
  config.serial.data_bits = row.data_bits >= 0 && row.data_bits <= 255 ? static_cast<std::uint8_t>(row.data_bits) : 8;
  config.serial.parity = row.parity == "even" ? Parity::Even : row.parity == "odd" ? Parity::Odd : Parity::None;
  config.serial.stop_bits = row.stop_bits >= 0 && row.stop_bits <= 255 ? static_cast<std::uint8_t>(row.stop_bits) : 1;
  config.capacity_grams = row.capacity_grams;
  config.division_grams = row.division_grams;
  // Always set from the row, so a config loaded this way and saved again keeps its minimum even if
  // the division changes; the default is not worked out anew.
  config.minimum_grams = row.minimum_grams;
  config.stability = options->stability;
  config.make = row.make;
  config.model = row.model;
  config.serial_number = row.serial_number;
  config.stamped_on = row.stamped_on;
  config.stamp_reference = row.stamp_reference;
  config.is_active = row.is_active;
  return config;
}

scale::DriverSettings driver_settings(const ScaleConfig& config) {
  scale::DriverSettings settings;
  settings.serial = config.serial;
  settings.description = config.make + " " + config.model;
  settings.protocol = config.protocol;
  settings.capacity_grams = config.capacity_grams;
  settings.stability = config.stability;
  return settings;
}

std::string device_text(const till::OpenTill& device) { return device.device_dir.string(); }

namespace {

using Opener = till::ScaleDriverOpener;

// Uses the opener held in the slot when there is one, else the standard driver. The row's id and
// updated_at are kept with the driver so that a later call can tell whether it still fits.
std::expected<till::ScaleConnection, ScaleError> open_with(const Opener& open, std::string device_text,
                                                          const repo::scales::ScaleRow& row,
                                                          const ScaleConfig& config) {
  const scale::DriverSettings settings = driver_settings(config);
  auto driver = open ? open(settings) : scale::open_driver(settings);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return till::ScaleConnection{std::move(device_text), row.id, std::move(*driver), row.updated_at};
}

}  // namespace

std::expected<till::ScaleConnection, ScaleError> open_connection(till::Till& till, std::string device_text,
                                                                 const repo::scales::ScaleRow& row,
                                                                 const ScaleConfig& config) {
  // The opener is copied under the lock and called after its release, so opening a device does not
  // block other users of the slot. The new connection is handed to the caller and not placed in
  // the slot.
  Opener open;
  {
    auto guard = till.scale_connection.mutex.lock();
    if (guard) open = till::scale_slot(till.scale_connection.value).open;
  }
  return open_with(open, std::move(device_text), row, config);
}

std::expected<void, PosError> forget_connection(till::Till& till) {
  auto guard = till.scale_connection.mutex.lock();
  if (!guard) return std::unexpected(till::lock_poisoned_error());
  // Drops only the connection; the opener stays in the slot for the next one.
  till::scale_slot(till.scale_connection.value).connection.reset();
  return {};
}

// Only a missing or silent scale raises the event; other errors are just converted for the caller.
PosError scale_failure(till::Till& till, const ScaleError& error) {
  if (error.is<scale::scale_error::NotConnected>() || error.is<scale::scale_error::Timeout>())
    till.events.emit(events::TillEvent(events::kinds::ScaleNotConnected{std::string(error.code())}));
  return PosError::from_scale_error(error);
}

// Holds the lock for the whole exchange, so two callers cannot mix their traffic on one driver.
// The call may run twice when a reused connection turns out to be dead, so it must tolerate being
// repeated.
std::expected<void, PosError> with_connection(till::Till& till, const till::OpenTill& device,
                                              const repo::scales::ScaleRow& row, const ScaleConfig& config,
                                              const DriverCall& call) {
  auto guard = till.scale_connection.mutex.lock();
  if (!guard) return std::unexpected(till::lock_poisoned_error());
  till::ScaleSlot& slot = till::scale_slot(till.scale_connection.value);
  const std::string text = device_text(device);

  bool fresh = false;
  auto reopen = [&]() -> std::expected<void, PosError> {
    // The old driver is released before the new one opens, since both may need the same port. If
    // opening fails, the slot stays empty.
    slot.connection.reset();
    auto opened = open_with(slot.open, text, row, config);
    if (!opened) return std::unexpected(scale_failure(till, opened.error()));
    slot.connection = std::move(*opened);
    fresh = true;
    return {};
  };

  // updated_at is part of the match because a save can change the port or protocol under the same
  // scale id.
  const bool matches = slot.connection && slot.connection->device_text == text &&
                       slot.connection->scale_id == row.id && slot.connection->updated_at == row.updated_at;
  if (!matches) {
    if (auto opened = reopen(); !opened) return opened;
  }

  // Runs at most twice: reopen sets fresh, and a NotConnected error on a fresh connection returns
  // instead of looping.
  for (;;) {
    auto done = call(*slot.connection->driver);
    if (done) return {};
    const ScaleError& error = done.error();
    if (error.is<scale::scale_error::NotConnected>()) {
      if (fresh) {
        slot.connection.reset();
        return std::unexpected(scale_failure(till, error));
      }
      // A reused connection may have outlived an unplugged cable: one fresh try.
      if (auto opened = reopen(); !opened) return opened;
      continue;
    }
    // After a timeout the connection is dropped without a retry, and the next call opens a new
    // one. Errors other than these two keep it for reuse.
    if (error.is<scale::scale_error::Timeout>()) slot.connection.reset();
    return std::unexpected(scale_failure(till, error));
  }
}

}  // namespace scale_ops
