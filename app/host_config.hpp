#pragma once
// Where the till keeps its data and the start options its core is given.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/till_gate.hpp"

namespace app {

// The program's identifier; its per-user application-data directory is named after it.
inline constexpr std::string_view kIdentifier = "ke.vorlek.till";

// The per-user application-data directory: the local application-data folder joined with the identifier.
// Fails when that is not an absolute path.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The till's data folder beside the application-data directory: its parent (itself when it has none),
// then "Vorlek", then "Till".
std::filesystem::path data_folder(const std::filesystem::path& app_data_dir);

// The folder "Vorlek/Till" in the machine-wide data folder, where the uninstaller looks.
std::filesystem::path machine_folder();

// The core's start options for this program.
till::HostConfig host_config(std::filesystem::path app_data_dir);

}  // namespace app
