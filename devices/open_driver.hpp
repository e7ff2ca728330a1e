#pragma once
// Turning a scale's settings into a working driver: the settings check, the port, the protocol's driver.
// The scale operations run the same check before they store a scale, so a stored scale always passes it.
#include <expected>
#include <memory>
#include <string>

#include "devices/scale_driver.hpp"

namespace scale {

// The first refusal, in order: serial line, stability rule, capacity, the protocol's own options.
std::expected<void, std::string> validate_settings(const DriverSettings& settings);

// Refused with the check's text before any port is opened.
std::expected<std::unique_ptr<ScaleDriver>, ScaleError> open_driver(const DriverSettings& settings);

}  // namespace scale
