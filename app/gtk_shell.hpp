#pragma once
// The till's window shell on GTK: the built-in configuration, the window "main" over the embedded pages,
// and the process and updater commands the page may call.
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/context.hpp"
#include "app/run.hpp"
#include "app/updater.hpp"
#include "app/webview_events.hpp"
#include "app/window.hpp"

namespace app {

// The updater commands as the page calls them: JSON arguments in, JSON text or a problem text out. The
// update a check found is kept for the download and install that follow. Any thread; one call at a time.
class UpdaterCommands {
 public:
  UpdaterCommands(std::function<updater::Settings()> settings, std::filesystem::path program);

  // {"headers": {name: value} or [[name, value], ...], "timeout": milliseconds}, both optional (no headers,
  // 30000 ms): null when nothing newer is offered, else {"version", "currentVersion"}.
  std::expected<std::string, std::string> check(const nlohmann::json& args);
  // The update the last check found, downloaded and its signature verified: null.
  std::expected<std::string, std::string> download(const nlohmann::json& args);
  // The downloaded update put in place of the program file: null.
  std::expected<std::string, std::string> install(const nlohmann::json& args);
  std::expected<std::string, std::string> download_and_install(const nlohmann::json& args);

 private:
  std::mutex mutex_;
  std::function<updater::Settings()> settings_;
  std::filesystem::path program_;
  std::optional<updater::Update> pending_;
};

// The check's request from its arguments, or the argument refusal.
std::expected<updater::CheckRequest, std::string> read_check_request(const nlohmann::json& args);

// The exit code of "plugin:process|exit" ({"code": integer}, 0 when absent), or the argument refusal.
std::expected<int, std::string> read_exit_code(const nlohmann::json& args);

// Runs jobs one after another on a thread of its own; stopping waits for the job under way and drops the rest.
class JobThread {
 public:
  JobThread();
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void post(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

struct GtkShellOptions {
  // The per-user application-data directory; the web view keeps its data under the till's data folder.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir = app::app_data_dir;
  std::function<updater::Settings()> updater_settings = updater::built_settings;
  // The web process's memory past which the page is renewed at rest.
  std::size_t renew_above_bytes = renewal_bytes;
};

class GtkShell final : public WindowShell {
 public:
  // How the event loop ended: the window was closed, or the page asked to exit or to restart.
  struct Ending {
    enum class Kind { closed, exit, restart } kind = Kind::closed;
    int code = 0;
  };

  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;

  std::expected<void, std::string> make_context() override;
  commands::Emitter emitter() override;
  // Initialises GTK on this thread (fails without a display), opens the window, calls `ready`, then runs the
  // main loop until the window closes or the page asks to exit or restart.
  std::expected<void, std::string> run_event_loop(commands::Plugin& plugin, std::function<void()> ready) override;

  // After make_context, with GTK initialised: the window with its commands, for run_event_loop (and for a
  // caller that turns the main loop itself).
  std::expected<Window*, std::string> open(commands::Plugin& plugin);
  // Closes the window; the main loop, when running, ends.
  void close();

  // The open window; none before open.
  Window* window() const { return window_.get(); }
  Ending ending() const { return ending_; }

 private:
  void add_shell_commands(CallRouter& router);
  void end_loop(Ending ending);

  GtkShellOptions options_;
  const AppContext* context_ = nullptr;
  PageEvents events_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<UpdaterCommands> updater_;
  std::unique_ptr<JobThread> jobs_;
  Ending ending_;
  bool looping_ = false;
};

}  // namespace app
