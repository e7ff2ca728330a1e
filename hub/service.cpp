/*
 * Installs and removes the hub's two systemd units, and runs the hub's body under the service
 * manager. Installing builds both texts, creates the files without overwriting and has systemctl
 * reload and enable them; uninstalling undoes this, deleting the service unit last. The unit
 * folder and the systemctl program are read from the environment at each call, so both operations
 * need the same settings to find the same files. Failures come back as text naming the path or
 * command. The run side shares none of this: it turns signals into a stop that the body receives.
 */
#include "hub/service.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "hub/program_run.hpp"
#include "hub/server.hpp"

namespace service {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// "<path>: <the system's text>", as the shell's tools name the file they failed on.
std::string file_failure(const fs::path& path, int error) { return path.string() + ": " + system_text(error); }

void log_failure(const std::string& error) {
  spdlog::default_logger()->clone("vorlek_hub::service::windows")->error("hub service failed error={}", error);
}

// A variable set to nothing counts as unset: an empty folder would put the units in the current
// directory.
fs::path unit_dir() {
  if (const char* dir = std::getenv(UNIT_DIR_VARIABLE); dir != nullptr && *dir != '\0') return fs::path(dir);
  return fs::path(DEFAULT_UNIT_DIR);
}

std::string systemctl_program() {
  if (const char* program = std::getenv(SYSTEMCTL_VARIABLE); program != nullptr && *program != '\0') return program;
  return "systemctl";
}

// Runs systemctl with the arguments, its output going where ours goes.
std::expected<void, std::string> systemctl(std::vector<std::string> arguments) {
  const std::string program = systemctl_program();
  // The program's name becomes argv[0]. It goes in before the pointers below are taken: they point
  // into these strings, so the vector must not change until the spawn.
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string command = arguments[0];
  for (std::size_t i = 1; i < arguments.size(); ++i) command += " " + arguments[i];
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, and looks a bare name such as "systemctl" up in
  // PATH.
  if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0)
    return std::unexpected(command + ": " + system_text(error));
  int status = 0;
  // A signal may interrupt the wait; it is taken up again so that the child is reaped and its
  // status known.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(command + ": " + system_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(command + ": exit status " + std::to_string(WEXITSTATUS(status)));
  return std::unexpected(command + ": ended by signal " + std::to_string(WTERMSIG(status)));
}

// The same folder, written with or without a trailing separator, "." or "..".
bool same_folder(const fs::path& a, const fs::path& b) {
  // Compares by text alone: links are not followed and the folder need not exist.
  // "/var/lib/vorlek-hub/" keeps its trailing separator through lexically_normal, which leaves the
  // file name empty, so the parent path "/var/lib/vorlek-hub" is taken; the root stays as it is.
  const auto normal = [](const fs::path& p) {
    std::error_code error;
    fs::path made = fs::absolute(p, error).lexically_normal();
    if (!made.has_filename() && made.has_parent_path() && made != made.root_path()) made = made.parent_path();
    return made;
  };
  return normal(a) == normal(b);
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view text) {
  // O_EXCL makes the check and the creation one step: a file already there fails the open and is
  // never truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(file_failure(path, errno));
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text; the next one goes on from what was taken.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      return std::unexpected(file_failure(path, error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(file_failure(path, errno));
  return {};
}

}  // namespace

std::expected<fs::path, std::string> program_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

// Doubles first, then quotes if needed: /opt/my hub/100% becomes "/opt/my hub/100%%", while
// /usr/bin/vorlek-hub stays bare. The two passes touch different characters, so neither alters
// what the other added.
std::string exec_word(std::string_view word) {
  // systemd expands "%" specifiers and "$" variables even inside quotes: doubled, they stand for themselves.
  std::string literal;
  for (char c : word) {
    if (c == '%' || c == '$') literal += c;
    literal += c;
  }
  if (!word.empty() && word.find_first_of(" \t\"'\\") == std::string_view::npos) return literal;
  std::string quoted = "\"";
  for (char c : literal) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string unit_text(std::string_view exec_start) {
  std::string text =
      "[Unit]\n"
      "Description=Vorlek hub for the shop's tills\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "User=vorlek\n"
      "Group=vorlek\n";
  text += "ExecStart=";
  // Goes in verbatim: the caller has already quoted its words with exec_word.
  text += exec_start;
  // Restart=always brings the hub back 5 s after a clean exit too, but not after a stop asked of
  // systemd. ProtectSystem=strict makes the file system read-only apart from exceptions such as
  // ReadWritePaths, so a change of UNIT_DATA_DIR has to be made here as well.
  text +=
      "\n"
      "Restart=always\n"
      "RestartSec=5\n"
      "StateDirectory=vorlek-hub\n"
      "LogsDirectory=vorlek-hub\n"
      "StandardOutput=journal\n"
      "StandardError=journal\n"
      "Environment=VORLEK_HUB_LOG_DIR=/var/log/vorlek-hub\n"
      "NoNewPrivileges=true\n"
      "ProtectSystem=strict\n"
      "ProtectHome=true\n"
      "ReadWritePaths=/var/lib/vorlek-hub /var/log/vorlek-hub\n"
      "PrivateTmp=true\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

// No Service= line is needed: systemd pairs a socket unit with the service of the same base name,
// so SOCKET_FILE and UNIT_FILE must keep theirs alike. The port comes from HUB_PORT because the
// server takes a handed listener only when it matches its own address and port.
std::string socket_unit_text() {
  return "[Unit]\n"
         "Description=Vorlek hub's port for the shop's tills\n"
         "\n"
         "[Socket]\n"
         "ListenStream=0.0.0.0:" +
         std::to_string(server::HUB_PORT) +
         "\n"
         "Accept=no\n"
         "\n"
         "[Install]\n"
         "WantedBy=sockets.target\n";
}

std::string unit_for(const fs::path& program) {
  return unit_text(exec_word(program.string()) + " run --data " + UNIT_DATA_DIR);
}

std::string printed_unit() {
  const auto program = program_path();
  return unit_for(program ? *program : fs::path(DEFAULT_PROGRAM));
}

std::expected<void, std::string> install(const fs::path& program, const fs::path& data_dir) {
  // Checked before anything is written, so a refusal leaves no trace.
  if (!same_folder(data_dir, UNIT_DATA_DIR))
    return std::unexpected("the service runs the hub on " + std::string(UNIT_DATA_DIR) + " only, not on " +
                           data_dir.string() + ": install it without --data, VORLEK_HUB_DATA and VORLEK_PROGRAM_DATA");
  const fs::path unit = unit_dir() / UNIT_FILE;
  if (auto written = write_new_file(unit, unit_for(program)); !written) return written;
  // When the socket unit cannot be created, the service unit this call has just written is
  // removed; left there, it would make the next install fail as already existing.
  if (auto written = write_new_file(unit_dir() / SOCKET_FILE, socket_unit_text()); !written) {
    ::unlink(unit.c_str());
    return written;
  }
  if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) return reloaded;
  return systemctl({"enable", UNIT_FILE, SOCKET_FILE});
}

std::expected<void, std::string> uninstall() {
  const fs::path unit = unit_dir() / UNIT_FILE;
  const fs::path socket = unit_dir() / SOCKET_FILE;
  if (::access(unit.c_str(), F_OK) != 0) return std::unexpected(file_failure(unit, errno));
  // A hub installed before the socket unit has none.
  std::vector<std::string> units = {SOCKET_FILE, UNIT_FILE};
  // From here on the list's size tells whether there is a socket unit: two names with it, one
  // without.
  if (::access(socket.c_str(), F_OK) != 0) units.erase(units.begin());
  // The stop is only queued and its result dropped, so a hub that is not running does not keep the
  // units from being removed. Both units are named in one call, as a socket left listening could
  // start the service again.
  std::vector<std::string> stop = {"stop", "--no-block"};
  stop.insert(stop.end(), units.begin(), units.end());
  (void)systemctl(std::move(stop));
  std::vector<std::string> disable = {"disable"};
  disable.insert(disable.end(), units.begin(), units.end());
  if (auto disabled = systemctl(std::move(disable)); !disabled) return disabled;
  // The socket unit goes first: the service unit is what marks the hub as installed, so if either
  // deletion fails, uninstall can be run again.
  if (units.size() == 2 && ::unlink(socket.c_str()) != 0) return std::unexpected(file_failure(socket, errno));
  if (::unlink(unit.c_str()) != 0) return std::unexpected(file_failure(unit, errno));
  return systemctl({"daemon-reload"});
}

// Only publishes the stop and answers at once; the hub may still be draining its connections by
// then.
std::uint32_t control_handler(std::uint32_t control, const server::StopSender& stop) {
  switch (control) {
    case 1:  // stop
    case 5:  // shutdown
      stop.publish(true);
      return 0;
    case 4:  // interrogate
      return 0;
    default:
      return 120;  // not implemented
  }
}

std::expected<void, std::string> run_dispatcher(const Body& body) {
  // systemd sets INVOCATION_ID for each run of a unit.
  if (const char* invocation = std::getenv("INVOCATION_ID"); invocation == nullptr || *invocation == '\0')
    return std::unexpected(std::string("not started by the service manager: run it through systemd, or use \"run\""));
  auto [sender, receiver] = server::stop_signal();
  // SIGTERM and SIGINT are the manager's stop.
  if (auto watching = hub_main::stop_on_ctrl_c(sender); !watching) {
    log_failure(watching.error());
    return watching;
  }
  auto ran = body(std::move(receiver));
  if (!ran) {
    log_failure(ran.error());
    return ran;
  }
  return {};
}

}  // namespace service
