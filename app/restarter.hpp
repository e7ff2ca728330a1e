#pragma once
// The till program under a parent of its own that starts it again when it ends by a signal: a crash, a kill, or
// its web engine's own abort when a web process fails as it starts. The parent holds nothing of the till (no
// window, no core, no thread); the till it starts again finds the core's state in its store as the last one left it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace app::restarter {

// Set in the environment of the till the parent starts: that till runs itself, and so does the one it becomes
// when it restarts itself in place.
inline constexpr const char* watched_flag = "VORLEK_TILL_WATCHED";

struct Limits {
  // Ends longer ago than this are forgotten, so that the pause falls back to the first.
  std::chrono::steady_clock::duration forget_after = std::chrono::minutes(10);
  // The pause before the first start again, doubled after each end not yet forgotten, up to `longest_pause`.
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{30000};
};

// The ends of the watched program by a signal, and the pause before starting it again. It is always started
// again: a web process that fails at every start is tried every `longest_pause` for as long as it takes.
class Ends {
 public:
  explicit Ends(Limits limits = {}) : limits_(limits) {}
  // After an end by a signal at `now`: the pause before the next start.
  std::chrono::milliseconds pause_after_end(std::chrono::steady_clock::time_point now);
  // The ends not yet forgotten, as far as they lengthen the pause.
  std::size_t recent() const { return ends_.size(); }

 private:
  Limits limits_;
  std::deque<std::chrono::steady_clock::time_point> ends_;
};

// Watches the programs `start` starts (it answers the new child's id, or -1): a child that ends by a signal is
// started again after a pause (see `Ends`), unless the signal was one that asks a program to end (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT), which the parent also passes on to the child. Answers the last child's wait status:
// one that exited, or ended by such a signal.
int watch(const std::function<pid_t()>& start, Limits limits = {});

// First thing in main, before any thread or window: in the program as started, runs this program file again as
// a child with `watched_flag` set, watches it and ends with it (never returns). In the child, and when the
// program file cannot be read, it returns at once and the program goes on as itself.
void watch_unless_watched(char** argv);

// Ends this process as the child's wait status says: its exit code, or the same signal.
[[noreturn]] void end_as(int status);

// "signal 5 (Trace/breakpoint trap)", "exit code 3".
std::string describe(int status);

}  // namespace app::restarter
