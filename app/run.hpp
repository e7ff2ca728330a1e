#pragma once
// The till program's start: makes the generated configuration on a thread with a large stack, sets up the
// till's command plugin (which starts the core), runs the window's event loop and starts the shell's
// background threads once the window exists. Failures end the process with status 1 (or 101 for the
// configuration).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/host_config.hpp"
#include "app/shell_threads.hpp"
#include "app/store_hub.hpp"
#include "commands/plugin.hpp"
#include "commands/web_views.hpp"

namespace app {

// The window side of the program, which the start drives.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Makes the generated configuration (window and security settings, permission list, web assets). Runs on
  // the configuration thread, before anything else of the window.
  virtual std::expected<void, std::string> make_context() = 0;
  // Sends an event to the page; the plugin's setup gives it to the core's event sink.
  virtual commands::Emitter emitter() = 0;
  // Runs the event loop with the window "main" and the plugin behind its command channel; calls `ready` on
  // the loop's thread once the window exists. Returns when the loop has ended, with its failure if any.
  virtual std::expected<void, std::string> run_event_loop(commands::Plugin& plugin, std::function<void()> ready) = 0;
};

struct StartOptions {
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir = app::app_data_dir;
  commands::HostConfigFn host_config = app::host_config;
  StoreHub* store_hub = nullptr;  // none until the program has a store hub
  std::filesystem::path machine_folder = app::machine_folder();
  Intervals intervals;
};

// Returns when the event loop has ended without failure; otherwise ends the process (see above).
void run(WindowShell& window, StartOptions options = {});

// Logs "Vorlek POS stopped" with the failure (error level, target vorlek_till_lib) when that level is on.
void exit_on_run_error(std::string_view error);

// Runs the job on a new thread with the given stack size and waits for it; fails when the thread cannot
// be made.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          std::function<void()> job);

}  // namespace app
