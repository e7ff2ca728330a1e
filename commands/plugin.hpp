#pragma once
// The till's own plugin in the window: its setup starts the till core and keeps it (or the error that
// stopped it), and its invoke handler starts the handler of each command called by name.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/invoke.hpp"
#include "commands/registry.hpp"
#include "commands/web_views.hpp"
#include "core/till_gate.hpp"

namespace commands {

struct Managed;
struct CoreSlot;
class PictureFolders;

// Makes the core's start options from the application's local data directory.
using HostConfigFn = std::function<till::HostConfig(std::filesystem::path app_data_dir)>;

// What the window (or the driver) offers the plugin's setup.
struct Shell {
  // The application's local data directory, or why it cannot be found.
  std::function<std::expected<std::filesystem::path, std::string>()> local_data_dir;
  Emitter emit;
};

class Plugin {
 public:
  static constexpr std::string_view name = "vorlek-pos";

  explicit Plugin(HostConfigFn host_config, Registry handlers = registered_commands());
  // Waits for the running commands, then stops the core.
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Once, before any call: starts the core and registers the screens' till-event sink. A core that does
  // not start is logged and kept as the error every command answers. Fails only when the data
  // directory cannot be found (or on a second call).
  std::expected<void, std::string> setup(const Shell& shell);

  // Matches the name byte for byte and starts its handler; returns at once. False, with the invoke left
  // as it was, for a name without a handler: the caller answers it with not_found_text.
  bool invoke_handler(Invoke& invoke);

  // Waits for every started command to answer, ends the command threads, then stops the core.
  void finish();

  // The slot as the setup left it; none before the setup.
  const CoreSlot* slot() const;

  // The folders whose pictures the web view may load, as the commands have entered them.
  const PictureFolders& picture_folders() const;

 private:
  HostConfigFn host_config_;
  Registry handlers_;
  std::unique_ptr<Managed> managed_;
};

// The plugin as the window registers it.
std::unique_ptr<Plugin> init(HostConfigFn host_config);

}  // namespace commands
