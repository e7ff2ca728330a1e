#pragma once
// The readiness check of operations that change sales, bills, shifts or seating: the till has finished its
// first download and is not being wiped.
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace selling {

// Reads the device record on a reader: the database error naming "device_state" when there is none,
// not_bootstrapped before the first download has finished, wipe_in_progress once a wipe is requested.
std::expected<void, errors::PosError> device_row(till::OpenTill& device);

}  // namespace selling
