#include "app/host_config.hpp"

#include <utility>

#include "core/host.hpp"
#include "platform/folders.hpp"

namespace app {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> app_data_dir() {
  fs::path base = platform::folders::local_app_data();
  if (!base.is_absolute())
    return std::unexpected("the local application-data folder is not an absolute path: " + base.string());
  return base / kIdentifier;
}

fs::path data_folder(const fs::path& app_data_dir) {
  fs::path base = app_data_dir.has_relative_path() ? app_data_dir.parent_path() : app_data_dir;
  if (base.empty()) base = app_data_dir;
  return base / "Vorlek" / "Till";
}

fs::path machine_folder() { return platform::folders::program_data() / "Vorlek" / "Till"; }

till::HostConfig host_config(fs::path app_data_dir) {
  till::HostConfig config;
  config.data_dir = data_folder(app_data_dir);
  config.app_version = "0.4.0";
  config.os_version = host::os_product_name().value_or("");
  // The back office knows tills by this platform name (user agent and enrolment).
  config.platform = "windows";
  config.min_free_disk_bytes = 209'715'200;
  config.printer_discovery_seconds = 2;
  config.exclusive_wait_ms = 15'000;
  config.image_setting = 4;
  config.start_workers = true;
  config.file_logging = true;
  return config;
}

}  // namespace app
