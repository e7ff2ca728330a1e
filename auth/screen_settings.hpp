#pragma once
// The read-only view of the business's and this device's settings that the screens are shaped by.
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/screen_records.hpp"

namespace screen_ops {

// Read fresh on every call; needs no session. not_enrolled, database_busy, and the database error naming
// "device_state" on a till without a device record.
std::expected<ScreenSettings, errors::PosError> screen_settings(till::Till& till);

}  // namespace screen_ops
