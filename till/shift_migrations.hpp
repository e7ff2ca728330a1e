#pragma once
// Schema migrations that opening the device held back because a shift was open.
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace till {

// Runs the held migrations once the shift is closed, then clears the device's flag. Nothing to do, or a
// shift opened again meanwhile: succeeds and the flag stays as it is. A failure leaves the flag set.
std::expected<void, errors::PosError> migrate_after_shift_close(OpenTill& device);

}  // namespace till
