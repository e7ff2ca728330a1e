/*
 * Works out the till's folders and passes the per-user one to the host configuration.
 */
#include "app/host_config.hpp"

#include <utility>

#include "app/build_settings.hpp"
#include "core/desktop_host.hpp"
#include "platform/folders.hpp"

namespace app {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> app_data_dir() {
  fs::path base = platform::folders::local_app_data();
  // A relative base would make the data's place depend on the working directory.
  if (!base.is_absolute())
    return std::unexpected("the local application-data folder is not an absolute path: " + base.string());
  return base / kIdentifier;
}

fs::path data_folder(const fs::path& app_data_dir) {
  // The data sits beside the given directory, not in it: "/data/id" gives "/data/Vorlek/Till". A
  // bare "id" has no parent and is itself used as the base.
  fs::path base = app_data_dir.has_relative_path() ? app_data_dir.parent_path() : app_data_dir;
  if (base.empty()) base = app_data_dir;
  return base / "Vorlek" / "Till";
}

fs::path machine_folder() { return platform::folders::program_data() / "Vorlek" / "Till"; }

till::HostConfig host_config(fs::path app_data_dir) {
  till::HostConfig config = host::desktop_host_config(data_folder(app_data_dir), "0.4.0");
  config.loopback_only = build_settings::loopback_only;
  return config;
}

}  // namespace app
