// The start options the till's and the hub's desktop programs share.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/host.hpp"
#include "core/till_gate.hpp"

namespace host {

// Workers and file logging on, the usual disk floor and waits. The back office knows both programs by the
// platform name the till's shell passes, "windows".
inline till::HostConfig desktop_host_config(std::filesystem::path data_dir, std::string app_version) {
  till::HostConfig config;
  config.data_dir = std::move(data_dir);
  config.app_version = std::move(app_version);
  config.os_version = os_product_name().value_or("");
  config.platform = "windows";
  config.min_free_disk_bytes = 209'715'200;
  config.printer_discovery_seconds = 2;
  config.exclusive_wait_ms = 15'000;
  config.image_setting = 4;
  config.start_workers = true;
  config.file_logging = true;
  return config;
}

}  // namespace host
