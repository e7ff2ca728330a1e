#pragma once
// Keeps a child process running beside the hub (the eTIMS control unit): starts it with its output in a log
// file, probes its health address, restarts it after it ends or fails its probes, kills it at the stop, and
// reports its state in the cell the hub's routes read.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/awaitable.hpp"
#include <boost/asio/any_io_executor.hpp>

#include "hub/etims_link.hpp"
#include "hub/stop_signal.hpp"

namespace supervisor {

struct SupervisorConfig {
  std::string name;  // "process" in the log lines
  std::filesystem::path command;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::filesystem::path log_file;  // the child's standard output and error, appended
  std::optional<std::string> health_url;
  std::chrono::milliseconds restart_delay{5'000};
  std::chrono::milliseconds check_interval{30'000};
  std::uint32_t failure_threshold = 3;  // 0 counts as 1
};

// Copies share the cell and the stop.
struct SupervisorHandle {
  std::shared_ptr<server::ProcessCell> cell;
  std::shared_ptr<server::StopSender> stop;
};

// Starts the supervisor as a detached task on the executor and returns at once; the cell reads "stopped".
SupervisorHandle spawn(boost::asio::any_io_executor executor, SupervisorConfig config);

// Tells the task to kill the child and end; nothing once it has ended.
void stop(const SupervisorHandle& handle);

// Replaces the cell's state; dropped when its lock is poisoned.
void report(server::ProcessCell& cell, SupervisedProcessState state);

// "exit code: <n>", in hexadecimal with "0x" when the code's highest bit is set; "signal: <n>" for a child
// a signal ended. `status` is what waitpid gave.
std::string exit_status_text(int status);
std::string exit_code_text(std::uint32_t code);

// A started child, killed (SIGKILL) and reaped when dropped unless it was reaped before.
class Child {
 public:
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Hands the pidfd to the caller, who closes it.
  int release_pidfd();
  // Kills the child and waits for it; errors ignored.
  void kill_and_reap();
  // Collects the exit status of a child that has ended (blocks until it has).
  std::optional<int> reap();

 private:
  pid_t pid_;
  int pidfd_;
  bool reaped_ = false;
};

// Starts the command as the config says; the system's error text when a step fails.
std::expected<std::unique_ptr<Child>, std::string> start_child(const SupervisorConfig& config);

}  // namespace supervisor
