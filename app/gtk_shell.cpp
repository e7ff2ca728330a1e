/*
 * Runs the till's window and answers the shell commands its page calls. make_context checks the
 * built-in configuration, open builds the window with a router of commands, and run_event_loop
 * turns the GTK main loop until an ending is recorded through end_loop. Updater commands are
 * handed to a job thread, so slow work does not hold up the screen, and UpdaterCommands keeps the
 * found update between steps under its own lock. The calls must come in that order, since open
 * refuses to work before make_context has succeeded.
 */
#include "app/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "app/assets.hpp"
#include "app/grants.hpp"
#include "app/host_config.hpp"
#include "app/process.hpp"
#include "app/shell_log.hpp"
#include "commands/picture_folders.hpp"
#include "commands/plugin.hpp"
#include "platform/folders.hpp"

namespace app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The integer value when it lies within [low, high].
std::optional<std::int64_t> integer_within(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    // The upper bound is tested before the cast, so a number beyond the signed range cannot turn
    // negative and slip through. The comparison needs high to be non-negative.
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(n) < low) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  // Numbers written with a fraction are refused too, 1.0 included.
  if (!value.is_number_integer()) return std::nullopt;
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// A header name or value that could not end a header line where it should.
bool breaks_header(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::expected<void, std::string> add_header(updater::CheckRequest& request, const json& name, const json& value) {
  if (!name.is_string() || !value.is_string())
    return std::unexpected(invalid_args("headers", "check", "names and values are texts"));
  const auto& n = name.get_ref<const std::string&>();
  const auto& v = value.get_ref<const std::string&>();
  // A colon or a space would end the name early. An empty value is let through; an empty name is
  // not.
  if (n.empty() || n.find(':') != std::string::npos || n.find(' ') != std::string::npos || breaks_header(n) ||
      breaks_header(v))
    return std::unexpected(invalid_args("headers", "check", "a header name or value is malformed"));
  request.headers.emplace_back(n, v);
  return {};
}

std::expected<std::string, std::string> update_answer(const std::optional<updater::Update>& update) {
  if (!update) return "null";
  return json{{"version", update->version}, {"currentVersion", update->current_version}}.dump();
}

// The main loop's signal watch: the stop signals close the window as a click on its close button would.
gboolean on_stop_signal(gpointer data) {
  static_cast<GtkShell*>(data)->close();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// A missing or null member leaves the request's default in place. The array form can repeat a
// header name, which the object form cannot. One bad header refuses the whole request.
std::expected<updater::CheckRequest, std::string> read_check_request(const json& args) {
  updater::CheckRequest request;
  if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    if (headers->is_object()) {
      for (const auto& [name, value] : headers->items())
        if (auto added = add_header(request, json(name), value); !added) return std::unexpected(added.error());
    } else if (headers->is_array()) {
      for (const auto& pair : *headers) {
        if (!pair.is_array() || pair.size() != 2)
          return std::unexpected(invalid_args("headers", "check", "each header is a [name, value] pair"));
        if (auto added = add_header(request, pair[0], pair[1]); !added) return std::unexpected(added.error());
      }
    } else {
      return std::unexpected(invalid_args("headers", "check", "an object of header names and values is expected"));
    }
  }
  if (const auto timeout = args.find("timeout"); timeout != args.end() && !timeout->is_null()) {
    // 0 is refused, and so is 2147483648, one past the largest int.
    const auto ms = integer_within(*timeout, 1, std::numeric_limits<int>::max());
    if (!ms) return std::unexpected(invalid_args("timeout", "check", "a positive number of milliseconds is expected"));
    request.timeout = std::chrono::milliseconds(*ms);
  }
  return request;
}

std::expected<int, std::string> read_exit_code(const json& args) {
  const auto code = args.find("code");
  if (code == args.end() || code->is_null()) return 0;
  const auto value = integer_within(*code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!value) return std::unexpected(invalid_args("code", "exit", "an integer is expected"));
  return static_cast<int>(*value);
}

UpdaterCommands::UpdaterCommands(std::function<updater::Settings()> settings, fs::path program)
    : settings_(std::move(settings)), program_(std::move(program)) {}

std::expected<std::string, std::string> UpdaterCommands::check(const json& args) {
  auto request = read_check_request(args);
  if (!request) return std::unexpected(request.error());
  std::lock_guard lock(mutex_);
  // The lock is held during the check itself, so a download or install asked for meanwhile waits
  // and then sees its outcome.
  auto found = updater::check(*request, settings_());
  if (!found) return std::unexpected(found.error());
  // A newer offer replaces the kept one; nothing newer leaves it as it was.
  if (*found) pending_ = **found;
  return update_answer(*found);
}

std::expected<std::string, std::string> UpdaterCommands::download(const json&) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(std::string("there is no update to download"));
  // The kept update is not cleared, whether the step succeeds or fails, so a failed one can be
  // repeated without a new check.
  if (auto done = updater::download(*pending_, settings_()); !done) return std::unexpected(done.error());
  return "null";
}

std::expected<std::string, std::string> UpdaterCommands::install(const json&) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(std::string("there is no update to install"));
  if (auto done = updater::install(*pending_, program_); !done) return std::unexpected(done.error());
  return "null";
}

std::expected<std::string, std::string> UpdaterCommands::download_and_install(const json&) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(std::string("there is no update to download"));
  if (auto done = updater::download_and_install(*pending_, program_, settings_()); !done)
    return std::unexpected(done.error());
  return "null";
}

// The thread starts in the body, once the mutex, queue and flag it uses have been initialised.
JobThread::JobThread() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked, so post does not wait for it and a job may itself post another.
      lock.unlock();
      job();
      lock.lock();
    }
  });
}

JobThread::~JobThread() {
  {
    // Set under the mutex: otherwise the worker could test the flag just before the change, then
    // go to sleep after the notification and leave join waiting for good.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JobThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

GtkShell::~GtkShell() {
  // The window was given the command handlers, which hold a plain pointer to the job thread, so it
  // goes first.
  window_.reset();
  jobs_.reset();
}

std::expected<void, std::string> GtkShell::make_context() {
  const AppContext& made = context();
  // find decompresses the page, so a damaged root document stops the start here just as a missing
  // one does. context_ is set only after both checks pass.
  if (!made.assets || !made.assets->find(root_document))
    return std::unexpected(std::string("the embedded pages have no ") + std::string(root_document));
  if (granted_keys().empty()) return std::unexpected(std::string("the command permission list is empty"));
  context_ = &made;
  return {};
}

commands::Emitter GtkShell::emitter() { return events_.emitter(); }

void GtkShell::add_shell_commands(CallRouter& router) {
  router.add("plugin:process|exit", [this](const json& args, commands::Reply reply) {
    const auto code = read_exit_code(args);
    if (!code) return reply.reject(code.error());
    // The page gets its answer before the loop is told to quit. A bad code is refused above and
    // the till goes on running.
    reply.resolve("null");
    end_loop({Ending::Kind::exit, *code});
  });
  router.add("plugin:process|restart", [this](const json&, commands::Reply reply) {
    if (process::program_file().empty()) return reply.reject("the program file is not known");
    reply.resolve("null");
    // Nothing is started here: the wish is recorded, for the owner of the shell to read from
    // ending() after the loop.
    end_loop({Ending::Kind::restart, 0});
  });

  using Folder = std::optional<std::filesystem::path> (*)();
  const std::tuple<const char*, Folder, const char*> folder_keys[] = {
      {"plugin:folders|downloads", &platform::folders::downloads, "the downloads folder is not known"},
      {"plugin:folders|documents", &platform::folders::documents, "the documents folder is not known"}};
  // The function pointer and the text are copied into the handler, since this array is gone once
  // the method returns.
  for (const auto& [key, folder, unknown] : folder_keys)
    router.add(key, [folder, unknown](const json&, commands::Reply reply) {
      const auto path = folder();
      if (!path) return reply.reject(unknown);
      reply.resolve(json(path->string()).dump());
    });

  using Step = std::expected<std::string, std::string> (UpdaterCommands::*)(const json&);
  const std::pair<const char*, Step> updater_keys[] = {
      {"plugin:updater|check", &UpdaterCommands::check},
      {"plugin:updater|download", &UpdaterCommands::download},
      {"plugin:updater|install", &UpdaterCommands::install},
      {"plugin:updater|download_and_install", &UpdaterCommands::download_and_install},
  };
  for (const auto& [key, step] : updater_keys) {
    // Network and disk work stay off the main loop; the answer finds its way back on its own.
    router.add(key, [updater = updater_, jobs = jobs_.get(), step](const json& args, commands::Reply reply) {
      // The job takes its own copy of args, as it may run after this call has returned, and its
      // shared pointer keeps the updater commands alive until then.
      jobs->post([updater, step, args, reply = std::move(reply)] {
        auto answer = ((*updater).*step)(args);
        if (answer)
          reply.resolve(std::move(*answer));
        else
          reply.reject(std::move(answer.error()));
      });
    });
  }
}

// The handlers refer to plugin without owning it, so it must outlive the window. A second call
// returns the window already open and ignores its argument.
std::expected<Window*, std::string> GtkShell::open(commands::Plugin& plugin) {
  if (!context_) return std::unexpected(std::string("the configuration has not been made"));
  if (window_) return window_.get();
  updater_ = std::make_shared<UpdaterCommands>(options_.updater_settings, process::program_file());
  // Must exist before add_shell_commands, which copies the plain pointer into the updater
  // handlers.
  jobs_ = std::make_unique<JobThread>();

  CallRouter router([&plugin](commands::Invoke& invoke) { return plugin.invoke_handler(invoke); });
  add_shell_commands(router);

  // Stays empty when the folder cannot be determined; the window is opened all the same.
  fs::path web_data;
  if (options_.app_data_dir) {
    if (auto dir = options_.app_data_dir(); dir)
      web_data = data_folder(*dir) / "webview";
    else
      shell_log()->warn("the web view keeps no data between runs: {}", dir.error());
  }

  const AssetTable* assets = context_->assets;
  WindowSetup setup{
      .pages = [assets](std::string_view path) -> std::optional<Page> {
        auto found = assets->get(path);
        if (!found) return std::nullopt;
        return Page{std::move(found->bytes), std::string(found->content_type),
                    std::move(found->content_security_policy)};
      },
      // Entered by "item_images", so a device opened later is served once the screens ask for its pictures.
      .picture_folders = [&plugin]() -> std::vector<fs::path> { return plugin.picture_folders().list(); },
      .web_data_folder = std::move(web_data),
      .closed = [this] { end_loop({Ending::Kind::closed, 0}); },
      .window = context_->window,
      .renew_above_bytes = options_.renew_above_bytes,
  };
  window_ = std::make_unique<Window>(std::move(setup), std::move(router), events_);
  return window_.get();
}

void GtkShell::close() {
  // With no window there is nothing to destroy, so the loop is ended directly.
  if (window_ && window_->gtk_window())
    gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
  else
    end_loop({Ending::Kind::closed, 0});
}

void GtkShell::end_loop(Ending ending) {
  // A plain close does not replace a recorded exit or restart: after an exit with code 3, closing
  // the window leaves ending() at exit with code 3.
  if (ending.kind != Ending::Kind::closed || ending_.kind == Ending::Kind::closed) ending_ = ending;
  // Cleared before quitting, so a second ending does not call gtk_main_quit again.
  if (looping_) {
    looping_ = false;
    gtk_main_quit();
  }
}

std::expected<void, std::string> GtkShell::run_event_loop(commands::Plugin& plugin, std::function<void()> ready) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("the window system could not be opened"));
  auto opened = open(plugin);
  if (!opened) return std::unexpected(opened.error());
  // GLib runs these callbacks from the main loop, not inside the signal handler, so they may call
  // GTK. They stay installed after a signal, which keeps both ids valid for the removal below.
  const guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal, this);
  const guint terminate = g_unix_signal_add(SIGTERM, on_stop_signal, this);
  if (ready) ready();
  looping_ = true;
  gtk_main();
  // From here on end_loop records an ending without calling gtk_main_quit, so a close reported
  // while the window is torn down does not try to quit a finished loop.
  looping_ = false;
  g_source_remove(interrupt);
  g_source_remove(terminate);
  // Updater work under way ends before the window and the plugin go.
  jobs_.reset();
  window_.reset();
  return {};
}

}  // namespace app
