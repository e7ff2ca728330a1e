#pragma once
// A scale's settings as a scales row and back, the driver settings built from them, and the one cached
// connection to the active scale: reused while its key matches, reopened once after the scale went away,
// dropped on a timeout or by a save or remove.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/scale_connection.hpp"
#include "core/till_gate.hpp"
#include "db/scales.hpp"
#include "devices/scale_driver.hpp"
#include "records/scale_config.hpp"

namespace scale_ops {

// The protocol column's text: "mettler_8217", "cas_db2" or "continuous".
std::string_view protocol_column(const ScaleProtocol& protocol);

// scale_settings_invalid "stored protocol options: ..." or "stored protocol: ..." when protocol_options
// cannot be read; an unreadable stability rule gives the default one.
std::expected<ScaleConfig, errors::PosError> config_from_row(const repo::scales::ScaleRow& row);

scale::DriverSettings driver_settings(const ScaleConfig& config);

std::expected<till::ScaleConnection, scale::ScaleError> open_connection(till::Till& till, std::string device_text,
                                                                        const repo::scales::ScaleRow& row,
                                                                        const ScaleConfig& config);
// Empties the slot (closing its port); the lock error when the scale lock is poisoned.
std::expected<void, errors::PosError> forget_connection(till::Till& till);
// Emits "scale_not_connected" first for a scale that is gone or did not answer.
errors::PosError scale_failure(till::Till& till, const scale::ScaleError& error);

// Which device a connection belongs to.
std::string device_text(const till::OpenTill& device);

using DriverCall = std::function<std::expected<void, scale::ScaleError>(scale::ScaleDriver&)>;
// Runs `call` on the active scale's connection under the scale lock; writes nothing to the database.
std::expected<void, errors::PosError> with_connection(till::Till& till, const till::OpenTill& device,
                                                      const repo::scales::ScaleRow& row, const ScaleConfig& config,
                                                      const DriverCall& call);

}  // namespace scale_ops
