#include "app/restarter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace restarter_test {

using namespace std::chrono_literals;
using app::restarter::Limits;
using Clock = std::chrono::steady_clock;

TEST(RestarterEnds, PausesLongerAfterEachEndUpToTheLongestAndNeverGivesUp) {
  app::restarter::Ends ends;
  const auto start = Clock::now();
  // The pause after each end, one a second: doubled each time up to half a minute.
  const std::chrono::milliseconds pauses[] = {250ms, 500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  auto now = start;
  for (const auto pause : pauses) {
    SCOPED_TRACE(ends.recent());
    EXPECT_EQ(ends.pause_after_end(now), pause);
    now += 1s;
  }
  // A web process that fails at every start: brought back every half minute for as long as it takes.
  for (int end = 0; end < 200; ++end) {
    now += 30s;
    EXPECT_EQ(ends.pause_after_end(now), 30s);
  }
}

TEST(RestarterEnds, ForgetsEndsLongAgo) {
  app::restarter::Ends ends;
  const auto start = Clock::now();
  EXPECT_EQ(ends.pause_after_end(start), 250ms);
  EXPECT_EQ(ends.pause_after_end(start + 5min), 500ms);
  // The first is more than ten minutes old: two ends within them, not three.
  EXPECT_EQ(ends.pause_after_end(start + 11min), 500ms);
  EXPECT_EQ(ends.recent(), 2u);
  EXPECT_EQ(ends.pause_after_end(start + 12min), 1s);
  // After a long stop at the longest pause, a quiet while brings it back to the first.
  auto now = start + 1h;
  for (int end = 0; end < 20; ++end) ends.pause_after_end(now += 30s);
  EXPECT_EQ(ends.pause_after_end(now += 30s), 30s);
  EXPECT_EQ(ends.pause_after_end(now + 11min), 250ms);
}

// What each started child does: ends with a code (>= 0), by a signal (< 0), or waits to be ended (0 with wait).
struct Child {
  int code = 0;
  int signal = 0;
  bool waits = false;
};

struct Watched {
  int status = 0;
  int starts = 0;
};

// Runs the watch in a process of its own (it takes the signals it passes on), with children that do as told, the
// last one again for every further start; with `term`, the watcher is sent SIGTERM once its first child started.
Watched watch_children(const std::vector<Child>& children, Limits limits, bool term = false) {
  int starts_pipe[2];
  EXPECT_EQ(::pipe(starts_pipe), 0);
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(starts_pipe[0]);
    std::size_t next = 0;
    const int status = app::restarter::watch(
        [&]() -> pid_t {
          const Child child = children[std::min(next++, children.size() - 1)];
          const char started = 's';
          if (::write(starts_pipe[1], &started, 1) != 1) std::_Exit(90);
          const pid_t pid = ::fork();
          if (pid != 0) return pid;
          // As the till: its own handling of signals, none blocked.
          signal(SIGTERM, SIG_DFL);
          signal(SIGINT, SIG_DFL);
          sigset_t none;
          sigemptyset(&none);
          sigprocmask(SIG_SETMASK, &none, nullptr);
          if (child.waits)
            for (;;) ::pause();
          if (child.signal) {
            signal(child.signal, SIG_DFL);
            ::raise(child.signal);
          }
          std::_Exit(child.code);
        },
        limits);
    // Told back through the exit code: the status's signal or code, signals above 100.
    std::_Exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status));
  }
  ::close(starts_pipe[1]);
  Watched watched;
  char started = 0;
  if (term && ::read(starts_pipe[0], &started, 1) == 1) {
    ++watched.starts;
    ::kill(watcher, SIGTERM);
  }
  int status = 0;
  ::waitpid(watcher, &status, 0);
  while (::read(starts_pipe[0], &started, 1) == 1) ++watched.starts;
  ::close(starts_pipe[0]);
  EXPECT_TRUE(WIFEXITED(status));
  const int told = WEXITSTATUS(status);
  watched.status = told > 100 ? -(told - 100) : told;
  return watched;
}

TEST(Restarter, StartsAChildEndedBySignalAgainAndEndsWithTheChild) {
  struct Case {
    const char* name;
    std::vector<Child> children;
    int status;  // an exit code, or minus the signal
    int starts;
  };
  const Case cases[] = {
      {"a normal exit", {{0}}, 0, 1},
      {"an exit with a code", {{3}}, 3, 1},
      {"the web engine's abort, then an exit", {{0, SIGTRAP}, {0}}, 0, 2},
      {"a kill and a crash, then an exit", {{0, SIGKILL}, {0, SIGSEGV}, {4}}, 4, 3},
      {"ended again and again, then an exit", {{0, SIGTRAP}, {0, SIGTRAP}, {0, SIGTRAP}, {0, SIGTRAP}, {0, SIGTRAP},
                                               {0, SIGTRAP}, {0, SIGTRAP}, {0}}, 0, 8},
      {"asked to end", {{0, SIGTERM}}, -SIGTERM, 1},
      {"interrupted", {{0, SIGINT}}, -SIGINT, 1},
  };
  const Limits limits{.first_pause = 10ms, .longest_pause = 20ms};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Watched watched = watch_children(c.children, limits);
    EXPECT_EQ(watched.status, c.status);
    EXPECT_EQ(watched.starts, c.starts);
  }
}

TEST(Restarter, PassesATermOnToTheChildAndDoesNotStartItAgain) {
  const Watched watched = watch_children({{0, 0, true}}, Limits{}, true);
  EXPECT_EQ(watched.status, -SIGTERM);
  EXPECT_EQ(watched.starts, 1);
  // Sent as the child ends by itself: ended as asked, whether before the pause or during it.
  const Watched ending = watch_children({{0, SIGTRAP}}, Limits{.first_pause = 2000ms, .longest_pause = 2000ms}, true);
  EXPECT_EQ(ending.status, -SIGTERM);
  EXPECT_EQ(ending.starts, 1);
}

}  // namespace restarter_test
