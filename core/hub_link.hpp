#pragma once
// Whether this till runs the store hub inside itself.
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace hub_link {

// True only when the local setting "device.runs_store_hub" is exactly "1"; read on a reader of the opened
// device. Fails with the errors of Till::opened and of the read.
std::expected<bool, errors::PosError> runs_store_hub(till::Till& till);

}  // namespace hub_link
