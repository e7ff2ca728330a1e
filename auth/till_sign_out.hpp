#pragma once
// Signing the till out of its device so that it can be set up again: guarded by the device-manager
// permission, a closed shift and a typed phrase naming what will be lost; one line per sign-out in
// "removals.log" in the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"

namespace screen_ops {

// "DELETE 3 RECORDS AND 1 SUSPENDED SALE" and its shorter forms; none when neither count is 1 or more.
std::optional<std::string> confirmation_phrase(std::int64_t unsynced, std::int64_t parked);

// Appends the record's compact JSON text and a line feed to <data_dir>/removals.log (created when missing)
// and flushes it to the disk; io with the system's detail.
std::expected<void, errors::PosError> append_removal_log(const std::filesystem::path& data_dir,
                                                         const nlohmann::json& record);

// Removes the opened device, its secrets and its folder, ends every session and emits "wipe_completed".
// When records or parked sales would be lost, the typed confirmation must match the phrase and an encrypted
// copy of the database is kept under "wiped" first.
std::expected<void, errors::PosError> sign_out_of_till(till::Till& till, const auth::Session& session,
                                                       const std::optional<auth::Approval>& approval,
                                                       const std::optional<std::string>& confirmation);

}  // namespace screen_ops
