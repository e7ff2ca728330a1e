#pragma once
// A device folder and the entries kept in it.
#include <expected>
#include <filesystem>

#include "platform/io_error.hpp"

namespace paths {

namespace fs = std::filesystem;

struct DataPaths {
  fs::path device_folder;

  fs::path database() const { return device_folder / "till.db"; }
  fs::path counters() const { return device_folder / "counters.json"; }
  fs::path secrets() const { return device_folder / "secrets.bin"; }
  fs::path secrets_backend() const { return device_folder / "secrets.backend"; }
  fs::path secrets_salt() const { return device_folder / "secrets.salt"; }
  fs::path backups() const { return device_folder / "backups"; }
  fs::path logs() const { return device_folder / "logs"; }
  fs::path print_spool() const { return device_folder / "print-spool"; }

  // Creates the device folder, then "backups", "logs" and "print-spool" in it.
  static std::expected<void, platform::IoError> create_folders(const fs::path& device_folder);
};

}  // namespace paths

namespace removable {

// Whether the folder lies on a removable drive.
std::expected<bool, platform::IoError> is_removable_drive(const std::filesystem::path& path);

}  // namespace removable
