/*
 * Runs one child process in a loop on a strand: start, watch, kill or reap, report, wait, start
 * again. Spawning makes the stop channel and the state cell and launches the loop as a coroutine,
 * whose waits all go through one timer. The stop watcher and the handler for the child's end set a
 * flag and cancel that timer, and the loop then reads the flags. The child is owned by the loop's
 * frame, so dropping the coroutine also kills and reaps it.
 */
#include "hub/supervisor.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "records/time_util.hpp"

extern char** environ;

namespace supervisor {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Takes the error as an argument because posix_spawn returns its code, while the other calls leave
// theirs in errno.
std::string system_text(int error) { return std::system_category().message(error); }

std::shared_ptr<spdlog::logger> supervisor_log() { return spdlog::default_logger()->clone("vorlek_hub::supervisor"); }

// Closes a descriptor it still holds.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Pairs init with destroy, so the early returns in start_child free the action list too.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// The task's wake-up: the stop, the child's end and the end of a wait, all on the task's strand.
struct Wakeup {
  explicit Wakeup(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  // Never cleared: after the stop every later pause returns at once.
  bool stop = false;
  // Cleared after the child's end is handled, so that the restart delay is waited in full.
  bool exited = false;
  std::uint64_t child_generation = 0;  // an end reported for an earlier child is ignored
  // Cancel reaches only a wait already begun, so the flag is set before this call and pause checks
  // the flags before it waits.
  void kick() { timer.cancel(); }
};

// Ends at the first change of the stop value, or when its sender is gone.
asio::awaitable<void> watch_stop(std::shared_ptr<Wakeup> wakeup, server::StopReceiver stop) {
  if (!stop.value() && !stop.closed()) co_await stop.changed();
  wakeup->stop = true;
  wakeup->kick();
}

// Waits the duration, or less when the stop comes or (while watched) the child ends.
asio::awaitable<void> pause(Wakeup& wakeup, std::chrono::milliseconds duration) {
  if (wakeup.stop || wakeup.exited) co_return;
  wakeup.timer.expires_after(duration);
  // A cancelled wait is no failure here; the caller tells the cases apart by the flags.
  boost::system::error_code ignored;
  co_await wakeup.timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// One GET with a 3 s limit in all; the body is dropped.
class Prober {
 public:
  Prober() : easy_(curl_easy_init()) {
    if (easy_ == nullptr) return;
    // Keeps libcurl from using signals for timeouts, which would concern the whole multithreaded
    // process.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 3000L) != CURLE_OK) curl_easy_reset(easy_);
    // Reporting the full size as taken lets the transfer go on; a smaller count would make libcurl
    // fail it. The plus sign turns the lambda into the plain function pointer the variadic call
    // needs.
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
      return size * count;
    });
  }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;
  ~Prober() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }

  bool healthy(const std::string& url) {
    if (easy_ == nullptr) return false;
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    if (curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (curl_easy_perform(easy_) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 302 fails the probe as a 500 does, while a 204 passes.
    return status >= 200 && status <= 299;
  }

 private:
  CURL* easy_;
};

process_state::Running running(std::optional<std::uint32_t> pid, bool healthy) {
  return process_state::Running{pid, healthy, time_util::now_ms()};
}

asio::awaitable<void> supervise(SupervisorConfig config, server::StopReceiver stop,
                                std::shared_ptr<server::ProcessCell> cell) {
  auto executor = co_await asio::this_coro::executor;
  auto wakeup = std::make_shared<Wakeup>(executor);
  asio::co_spawn(executor, watch_stop(wakeup, stop), asio::detached);
  Prober prober;
  const std::uint32_t threshold = config.failure_threshold == 0 ? 1 : config.failure_threshold;
  std::uint32_t attempt = 0;

  for (;;) {
    // Asks the channel as well, since watch_stop may not have run yet to set the flag.
    if (wakeup->stop || stop.value() || stop.closed()) {
      report(*cell, {process_state::Stopped{}});
      co_return;
    }
    // Counts every start of the run, failed ones included; a healthy child does not reset it.
    ++attempt;
    report(*cell, {process_state::Starting{attempt}});
    auto started = start_child(config);
    if (!started) {
      supervisor_log()->error("could not start supervised process process={} error={}", config.name, started.error());
      report(*cell, {process_state::FailedToStart{started.error()}});
      co_await pause(*wakeup, config.restart_delay);
      continue;
    }
    std::unique_ptr<Child> child = std::move(*started);
    const std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(child->pid());
    supervisor_log()->info("supervised process started process={} pid={}", config.name, child->pid());
    // Without a health address the child counts as healthy at once; with one, only after its first
    // passed probe.
    report(*cell, {running(pid, !config.health_url)});
    std::uint32_t failures = 0;

    wakeup->exited = false;
    const std::uint64_t generation = ++wakeup->child_generation;
    // A pidfd turns readable when its process ends. The descriptor owns it from here and closes it
    // at the end of this pass.
    asio::posix::stream_descriptor ended(executor, child->release_pidfd());
    ended.async_wait(asio::posix::descriptor_base::wait_read,
                     [wakeup, generation](const boost::system::error_code& error) {
                       if (error || generation != wakeup->child_generation) return;
                       wakeup->exited = true;
                       wakeup->kick();
                     });

    std::string reason;
    for (;;) {
      co_await pause(*wakeup, config.check_interval);
      // Looked at before the child's end: when both came during one pause, the loop leaves instead
      // of restarting.
      if (wakeup->stop) {
        // Raised before the kill, which itself makes the pidfd readable and would otherwise be
        // taken for an end to handle.
        ++wakeup->child_generation;
        child->kill_and_reap();
        report(*cell, {process_state::Stopped{}});
        co_return;
      }
      if (wakeup->exited) {
        const auto status = child->reap();
        reason = "exited: " + (status ? exit_status_text(*status) : system_text(errno));
        break;
      }
      if (!config.health_url) continue;
      if (prober.healthy(*config.health_url)) {
        failures = 0;
        report(*cell, {running(pid, true)});
        continue;
      }
      // With a threshold of 3, failures 1 and 2 go back to waiting and the third kills the child;
      // a passed probe in between starts again from 0.
      if (++failures < threshold) continue;
      ++wakeup->child_generation;
      child->kill_and_reap();
      reason = std::to_string(failures) + " failed health checks";
      break;
    }
    ++wakeup->child_generation;
    wakeup->exited = false;
    supervisor_log()->warn("restarting supervised process process={} reason={}", config.name, reason);
    report(*cell, {process_state::Restarting{attempt, reason}});
    co_await pause(*wakeup, config.restart_delay);
  }
}

}  // namespace

// 1 gives "exit code: 1", and 0xC0000005 gives "exit code: 0xc0000005". The longest text, ten
// characters and the end mark, fits the buffer.
std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x8000'0000u) != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return std::string("exit code: ") + text;
  }
  return "exit code: " + std::to_string(code);
}

std::string exit_status_text(int status) {
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return exit_code_text(static_cast<std::uint32_t>(WEXITSTATUS(status)));
}

Child::~Child() {
  kill_and_reap();
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Leaves -1 behind, so the destructor does not close the descriptor a second time.
int Child::release_pidfd() { return std::exchange(pidfd_, -1); }

void Child::kill_and_reap() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  (void)reap();
}

std::optional<int> Child::reap() {
  if (reaped_) return std::nullopt;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Set also when waitpid failed, so a later call neither signals nor waits for this pid again.
  reaped_ = true;
  if (got != pid_) return std::nullopt;
  return status;
}

std::expected<std::unique_ptr<Child>, std::string> start_child(const SupervisorConfig& config) {
  std::error_code error;
  if (config.log_file.has_parent_path()) fs::create_directories(config.log_file.parent_path(), error);
  if (error) return std::unexpected(error.message());
  Fd out(::open(config.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (out.fd < 0) return std::unexpected(system_text(errno));
  // Numbered from 3 up, so the steps for 0 and 1 below cannot overwrite it before it is copied to
  // 2.
  Fd err(::fcntl(out.fd, F_DUPFD_CLOEXEC, 3));
  if (err.fd < 0) return std::unexpected(system_text(errno));

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so they stay open in the started program.
  posix_spawn_file_actions_adddup2(&actions.actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.actions, err.fd, 2);
  if (!config.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions.actions, config.working_dir.c_str());

  // The child changes folder before it starts the program: a relative path is taken from here.
  const bool searched = config.command.native().find('/') == std::string::npos;
  // A bare name is left for posix_spawnp to find in PATH; "bin/unit" with /srv as the current
  // folder becomes /srv/bin/unit.
  const fs::path program = searched ? config.command : fs::absolute(config.command, error);
  if (error) return std::unexpected(error.message());
  std::vector<std::string> words{program.native()};
  words.insert(words.end(), config.args.begin(), config.args.end());
  // Points into the strings of words, which must not change until the spawn call returns.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed = searched ? ::posix_spawnp(&pid, program.c_str(), &actions.actions, nullptr, argv.data(), environ)
                              : ::posix_spawn(&pid, program.c_str(), &actions.actions, nullptr, argv.data(), environ);
  if (failed != 0) return std::unexpected(system_text(failed));
  // A child that has already ended keeps its pid until it is reaped, so the number still means
  // this child.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto child = std::make_unique<Child>(pid, pidfd);
  if (pidfd < 0) return std::unexpected(system_text(errno));  // the child is killed as it goes
  return child;
}

void report(server::ProcessCell& cell, SupervisedProcessState state) {
  try {
    auto guard = cell.mutex.lock();
    if (!guard) return;
    cell.state = std::move(state);
  } catch (...) {
    // A poisoned lock drops the report.
  }
}

SupervisorHandle spawn(asio::any_io_executor executor, SupervisorConfig config) {
  auto cell = std::make_shared<server::ProcessCell>();
  // The receiver exists before the task first runs, so a stop published right after the return is
  // not skipped.
  auto [sender, receiver] = server::stop_signal();
  // Copies of the handle share this one sender; when the last goes, the channel closes and the
  // task ends as on a stop.
  SupervisorHandle handle{cell, std::make_shared<server::StopSender>(std::move(sender))};
  asio::co_spawn(asio::make_strand(executor), supervise(std::move(config), std::move(receiver), std::move(cell)),
                 asio::detached);
  return handle;
}

void stop(const SupervisorHandle& handle) {
  if (handle.stop) handle.stop->publish(true);
}

}  // namespace supervisor
