#pragma once
// Wiping a device on the back office's order: deliver what can still be delivered, keep an encrypted copy
// of what would be lost, confirm the wipe once per order and remove the device's data.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace maintenance {

// Copies the device's database into <data_dir>/wiped/<device name>/pre-migration under the device's own
// key, with "key.bin" beside it holding that key for this computer only. Answers the copy's path.
std::expected<std::filesystem::path, errors::PosError> wipe_device(const std::filesystem::path& data_dir,
                                                                   till::OpenTill& device);

}  // namespace maintenance

namespace sync_glue {

// Tells the back office once per order (marker "wipe_confirmed_for") that the till wipes itself; a failed
// request is only logged.
std::expected<void, errors::PosError> confirm_wipe(till::Till& till, till::OpenTill& device,
                                                   std::optional<std::int64_t> wipe_requested_at);

// Carries out a requested wipe. Runs only when it can take sale_lock exclusively at once: otherwise a
// money-moving operation or another wipe is under way and it answers success at once.
std::expected<void, errors::PosError> wipe_if_requested(till::Till& till);

}  // namespace sync_glue
