#include "app/restarter.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace app::restarter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int passed_on[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Shared with the signal handler: the child to pass signals on to, and the first signal passed on.
volatile sig_atomic_t child = 0;
volatile sig_atomic_t asked_to_end = 0;

void pass_on(int signal) {
  if (asked_to_end == 0) asked_to_end = signal;
  if (child > 0) ::kill(static_cast<pid_t>(child), signal);
}

bool asks_to_end(int signal) { return std::ranges::find(passed_on, signal) != std::end(passed_on); }

sigset_t passed_on_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : passed_on) sigaddset(&set, signal);
  return set;
}

void take_signals() {
  struct sigaction action{};
  action.sa_handler = &pass_on;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : passed_on) sigaction(signal, &action, nullptr);
}

// Sleeps for `pause`, cut short by a signal passed on.
void sleep_unless_asked(std::chrono::milliseconds pause) {
  const auto end = Clock::now() + pause;
  while (asked_to_end == 0 && Clock::now() < end) {
    const auto left = std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::nanosleep(&wait, nullptr);
  }
}

}  // namespace

std::chrono::milliseconds Ends::pause_after_end(Clock::time_point now) {
  std::erase_if(ends_, [&](Clock::time_point end) { return now - end > limits_.forget_after; });
  ends_.push_back(now);
  auto pause = limits_.first_pause;
  std::size_t doublings = 0;
  for (; doublings + 1 < ends_.size() && pause < limits_.longest_pause; ++doublings) pause *= 2;
  // Ends before those that reached the longest pause change nothing: not kept.
  while (ends_.size() > doublings + 1) ends_.pop_front();
  return std::min(pause, limits_.longest_pause);
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    return "signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : std::string());
  }
  return "exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

int watch(const std::function<pid_t()>& start, Limits limits) {
  Ends ends(limits);
  take_signals();
  const sigset_t signals = passed_on_set();
  for (;;) {
    // Blocked while the child starts, so that a signal meant for it finds it.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &signals, &before);
    const pid_t pid = start();
    child = pid > 0 ? pid : 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid <= 0) {
      std::cerr << "vorlek-till: the till could not be started: " << std::strerror(errno) << std::endl;
      return 1 << 8;
    }
    if (asked_to_end != 0) ::kill(pid, asked_to_end);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    // Ended by one of the signals that ask a program to end, whoever sent it: ended for good.
    if (asked_to_end != 0 || !WIFSIGNALED(status) || asks_to_end(WTERMSIG(status))) return status;
    const auto pause = ends.pause_after_end(Clock::now());
    std::cerr << "vorlek-till: the till stopped by " << describe(status) << "; it starts again in " << pause.count()
              << " ms." << std::endl;
    sleep_unless_asked(pause);
    // Asked to end while waiting to start it again: ended as asked.
    if (asked_to_end != 0) return asked_to_end;
  }
}

[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // Not a second core file: the child left its own.
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ::raise(signal);
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void watch_unless_watched(char** argv) {
  if (std::getenv(watched_flag)) return;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return;
  if (::setenv(watched_flag, "1", 1) != 0) return;
  const pid_t parent = ::getpid();
  const std::string file = program.string();
  std::vector<char*> args;
  args.push_back(const_cast<char*>(file.c_str()));
  for (char** arg = argv && *argv ? argv + 1 : argv; arg && *arg; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  // A closed standard error does not end the parent, and with it the till.
  ::signal(SIGPIPE, SIG_IGN);
  const int status = watch([&]() -> pid_t {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: its own signal handling back, and it ends with the parent.
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : passed_on) sigaction(signal, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::getppid() != parent) std::_Exit(1);
    ::execv(file.c_str(), args.data());
    std::cerr << "vorlek-till: could not start " << file << ": " << std::strerror(errno) << std::endl;
    std::_Exit(127);
  });
  end_as(status);
}

}  // namespace app::restarter
