#pragma once
// The headless driver as a child process on a data folder, fed and read line by line through pipes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// How a driver is started: the options after the data folder, "--no-workers" and "--no-log-files", a
// program it is started through (prlimit with a limit, say), and the driver itself (another build's).
struct DriverLaunch {
  std::vector<std::string> options = {"--secret-backend", "2", "--min-free-disk-bytes", "0"};
  std::vector<std::string> through;
  std::string program = VORLEK_TILL_DRIVER;
};

// The driver on a data folder, fed and read line by line through pipes; its log (stderr) goes to `log`
// when one is given.
class DriverPipe {
 public:
  explicit DriverPipe(const std::filesystem::path& data, const std::optional<std::filesystem::path>& log = {},
                      const DriverLaunch& launch = {}) {
    // Close-on-exec, so that no other program started meanwhile holds the ends.
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    if (log) posix_spawn_file_actions_addopen(&files, 2, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = launch.through;
    args.insert(args.end(), {launch.program, data.string(), "--no-workers", "--no-log-files"});
    args.insert(args.end(), launch.options.begin(), launch.options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~DriverPipe() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_ >= 0) close(from_);
  }

  bool running() const { return pid_ > 0; }
  // The last line read, as written (its keys in the driver's order).
  const std::string& last_line() const { return last_line_; }

  void send(const nlohmann::json& line) { send_text(line.dump() + "\n"); }
  // One line as written, ending in a line feed.
  void send_text(const std::string& text) {
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next output line, or none when nothing came within the limit.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        last_line_ = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(last_line_);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{from_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends the command and collects the lines up to its answer; the answer comes last.
  std::vector<nlohmann::json> call(int id, std::string cmd, nlohmann::json args = nlohmann::json::object()) {
    send({{"id", id}, {"cmd", std::move(cmd)}, {"args", std::move(args)}});
    std::vector<nlohmann::json> lines;
    while (auto line = next()) {
      lines.push_back(*line);
      if (line->contains("id") && (*line)["id"] == id) break;
    }
    return lines;
  }

  // Closes the input and answers the driver's exit code; -1 when a signal ended it (`signal` says which).
  int finish() {
    close(to_);
    to_ = -1;
    return reap();
  }

  // Ends the driver at once, as a power cut or the system's killer would.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reap();
  }

  // The signal that ended the driver; 0 while it runs or when it exited.
  int signal() const { return signal_; }

 private:
  int reap() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
  }

  pid_t pid_ = -1;
  int signal_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::string last_line_;
};

}  // namespace testing_support
