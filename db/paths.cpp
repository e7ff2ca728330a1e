/*
 * Creates the device folder and its subfolders, accepting those that already exist and stopping at
 * the first failure with earlier ones left in place.
 */
#include "db/paths.hpp"

#include <system_error>

namespace paths {

std::expected<void, platform::IoError> DataPaths::create_folders(const fs::path& device_folder) {
  const DataPaths p{device_folder};
  for (const fs::path& folder : {p.device_folder, p.backups(), p.logs(), p.print_spool()}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(platform::IoError::from_code(ec));
  }
  return {};
}

}  // namespace paths
