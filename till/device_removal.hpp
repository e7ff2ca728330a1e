#pragma once
// Removing the opened device from this computer: the device closed, its secrets cleared, "current-device"
// and the device folder deleted, every session ended and every open approval dropped.
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace screen_ops {

std::expected<void, errors::PosError> remove_current_device_data(till::Till& till, till::DeviceClaim claim);

}  // namespace screen_ops
