#pragma once
// Opening a device folder as the Till's OpenTill, and taking a claimed device out of the Till.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "secrets/secret_store.hpp"

namespace till {

// Checks, opens, migrates and repairs <data_dir>/<name> and installs it in place of the open device. A store
// proven unsound (its pages were read and found so, with no system call failing behind the finding, and a second
// reading on a connection of its own found it so too) or missing opens damaged (event database_damaged) instead
// of failing; every other failure fails the open, a key refused on both readings with must_set_up_again.
std::expected<void, errors::PosError> open_device(Till& till, std::string_view name);

// open_device for a device that close_claimed took out: on failure the Till keeps the failure to answer in
// place of not_enrolled (Till::keep_reopen_failure), so the device is not taken for one never set up.
std::expected<void, errors::PosError> reopen_device(Till& till, std::string_view name);

// The secret store of a device folder by the host's override and the folder's "secrets.backend".
std::unique_ptr<secrets::SecretStore> open_secret_store(std::uint8_t secret_backend, bool is_hub,
                                                        const std::filesystem::path& device_dir,
                                                        std::string_view device_name);

// Migrations, then crash recovery; answers whether migrations wait for the open shift to close.
std::expected<bool, errors::PosError> recover_after_open(Till& till, db::Connection& writer,
                                                         const std::filesystem::path& device_dir,
                                                         const db::DatabaseKey& key);

// What close_claimed hands back: the closed device's folder and its secret store.
struct ClosedDevice {
  std::filesystem::path device_dir;
  std::unique_ptr<secrets::SecretStore> secrets;
};

// Takes the claimed device out of the Till and checkpoints its database; on a failed checkpoint the
// device is opened again and the failure answered.
std::expected<ClosedDevice, errors::PosError> close_claimed(DeviceClaim claim, Till& till);

}  // namespace till
