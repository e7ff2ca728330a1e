// The command plugin set up on a data folder as the window sets it up, its host quiet: no workers, no log
// file, no free-disk floor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "commands/core_slot.hpp"
#include "commands/plugin.hpp"
#include "core/till_gate.hpp"

namespace bench_plugin {

constexpr std::uint8_t kMemorySecrets = 2;  // the process-wide memory store, the bench's stand-in for the machine's

// The host settings; `secret_backend` as till::HostConfig takes it (0: as the device folder says).
inline commands::HostConfigFn quiet_host(std::uint8_t secret_backend = 0) {
  return [secret_backend](std::filesystem::path data_dir) {
    till::HostConfig config;
    config.data_dir = std::move(data_dir);
    config.start_workers = false;
    config.file_logging = false;
    config.min_free_disk_bytes = 0;
    config.secret_backend = secret_backend;
    return config;
  };
}

// The plugin's setup through a shell that answers `data_dir` and drops what the core emits.
inline void set_up(commands::Plugin& plugin, std::filesystem::path data_dir) {
  const commands::Shell shell{
      [data_dir = std::move(data_dir)]() -> std::expected<std::filesystem::path, std::string> { return data_dir; },
      [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; }};
  if (auto set = plugin.setup(shell); !set) throw std::runtime_error(set.error());
}

// The core the setup started; the error that stopped its start is thrown.
inline std::shared_ptr<till::Till> core_of(const commands::Plugin& plugin) {
  auto core = commands::core_from_state(*plugin.slot());
  if (!core) throw std::runtime_error(core.error().message);
  return std::move(*core);
}

}  // namespace bench_plugin
