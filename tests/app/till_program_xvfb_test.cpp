// The till program as shipped, on a virtual display, with its web processes killed at moments of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/web_process.hpp"
#include "tests/app/display_test.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace till_program_xvfb_test {

namespace fs = std::filesystem;
using display_test::on_virtual_display;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* child_flag = "VORLEK_TILL_PROGRAM_TEST_DISPLAY";

// The till program started with its folders in `folder`, ended at the end.
class Till {
 public:
  explicit Till(const fs::path& folder) {
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) env.emplace_back(*at);
    for (const auto& [name, sub] : {std::pair{"VORLEK_LOCAL_APP_DATA", "local"}, std::pair{"VORLEK_PROGRAM_DATA", "machine"},
                                    std::pair{"VORLEK_USER_CONFIG", "config"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                    std::pair{"XDG_DATA_HOME", "local"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
      fs::create_directories(folder / sub);
      env.push_back(std::string(name) + "=" + (folder / sub).string());
    }
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = VORLEK_TILL_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    running_ = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  }
  ~Till() {
    if (!running_) return;
    ::kill(pid_, SIGTERM);
    if (!ended_within(30s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (running_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) running_ = false;
    return running_;
  }
  int status() const { return status_; }

 private:
  bool ended_within(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!running()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  pid_t pid_ = 0;
  bool running_ = false;
  int status_ = 0;
};

std::set<pid_t> web_process_ids(pid_t of) {
  std::set<pid_t> ids;
  for (const auto& process : app::web_processes(of)) ids.insert(process.pid);
  return ids;
}

// Whether a window of that title is on the display, as xwininfo lists them.
bool window_shown(const std::string& title) {
  FILE* listing = ::popen("xwininfo -root -tree 2>/dev/null", "r");
  if (!listing) return false;
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, listing)) > 0;) text.append(chunk, got);
  ::pclose(listing);
  return text.find("\"" + title + "\"") != std::string::npos;
}

// The till answers: its window shows with a web process drawing it that has lived a while.
bool answers(Till& till, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  std::set<pid_t> steady;
  auto since = Clock::now();
  while (Clock::now() < end && till.running()) {
    const auto ids = web_process_ids(till.pid());
    if (ids != steady || ids.empty()) {
      steady = ids;
      since = Clock::now();
    } else if (Clock::now() - since > 3s && window_shown("Vorlek POS")) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The web process killed, then the one that takes its place as soon as it appears, before it has told the
// program who it is: the web engine aborts the program then, and its parent starts it again.
TEST(TillProgramOnDisplay, AnswersAgainWhenItsWebProcessAndItsReplacementAreKilled) {
  const auto display_kind = on_virtual_display(child_flag);
  if (display_kind == display_test::Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display_kind == display_test::Display::RanElsewhere) return;

  testing_support::TempDir data;
  Till till(data.path());
  ASSERT_TRUE(till.running());
  ASSERT_TRUE(answers(till, 120s)) << "the till did not answer at start";

  std::set<pid_t> killed = web_process_ids(till.pid());
  ASSERT_FALSE(killed.empty());
  for (const pid_t pid : killed) ::kill(pid, SIGKILL);
  bool replaced = false;
  for (const auto end = Clock::now() + 60s; !replaced && Clock::now() < end && till.running();) {
    for (const pid_t pid : web_process_ids(till.pid()))
      if (killed.insert(pid).second) replaced = ::kill(pid, SIGKILL) == 0;
    if (!replaced) std::this_thread::sleep_for(100us);
  }
  EXPECT_TRUE(replaced);
  ASSERT_TRUE(answers(till, 120s)) << "the till did not answer again";
  EXPECT_TRUE(till.running());
}

}  // namespace till_program_xvfb_test
