// The supervisor with short intervals and a small fake child: starts, health probes, restarts, failed
// starts, the stop, the log file and the child's end when the runtime goes.
#include "hub/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hub/program/hub_process.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace supervisor_test {
namespace {

using namespace std::chrono_literals;
using hub_program_test::eventually;
using hub_program_test::free_port;
namespace fs = std::filesystem;
namespace ps = process_state;

// A runtime of two threads for the supervisor's task, dropped (with what is left on it) at the end.
class Runtime {
 public:
  Runtime() : io_(std::in_place), work_(std::in_place, io_->get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
  }
  ~Runtime() { drop(); }
  void drop() {
    if (!io_) return;
    work_.reset();
    io_->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    io_.reset();
  }
  boost::asio::any_io_executor executor() { return io_->get_executor(); }

 private:
  std::optional<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

class Supervised : public ::testing::Test {
 protected:
  supervisor::SupervisorConfig config(std::vector<std::string> args, std::optional<std::string> health = std::nullopt) {
    supervisor::SupervisorConfig c;
    c.name = "vscu";
    c.command = VORLEK_FAKE_VSCU;
    c.args = std::move(args);
    c.working_dir = dir.path();
    c.log_file = dir / "logs" / "deeper" / "vscu.log";
    c.health_url = std::move(health);
    c.restart_delay = 150ms;
    c.check_interval = 40ms;
    c.failure_threshold = 3;
    return c;
  }

  SupervisedProcessState state() const { return server::process_state(*handle->cell); }

  template <class T>
  std::optional<T> wait_for(std::function<bool(const T&)> also = [](const T&) { return true; },
                            std::chrono::milliseconds limit = 10s) {
    std::optional<T> seen;
    eventually(
        [&] {
          const auto now = state();
          if (const T* s = std::get_if<T>(&now.state); s != nullptr && also(*s)) seen = *s;
          return seen.has_value();
        },
        limit);
    return seen;
  }

  std::string log_file() const {
    std::ifstream file(dir / "logs" / "deeper" / "vscu.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  static bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

  testing_support::TempDir dir;
  Runtime runtime;
  std::optional<supervisor::SupervisorHandle> handle;
};

TEST_F(Supervised, WithoutAHealthAddressTheChildIsHealthyAtOnceAndTheStopKillsIt) {
  handle = supervisor::spawn(runtime.executor(), config({"sleep"}));
  const auto running = wait_for<ps::Running>();
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->pid);
  EXPECT_TRUE(running->healthy);
  EXPECT_TRUE(alive(*running->pid));
  std::this_thread::sleep_for(200ms);  // several intervals: nothing changes without probes
  EXPECT_EQ(std::get<ps::Running>(state().state), *running);

  supervisor::stop(*handle);
  EXPECT_TRUE(wait_for<ps::Stopped>());
  EXPECT_FALSE(alive(*running->pid));
  // Started in its working folder, both streams in the log file, whose folder was made.
  EXPECT_EQ(log_file(), "fake vscu started in " + dir.path().string() + "\nfake vscu error stream in " +
                            dir.path().string() + "\n");
}

TEST_F(Supervised, WithAHealthAddressTheChildIsUnhealthyUntilTheFirstGoodProbe) {
  const auto port = free_port();
  auto c = config({"healthy", std::to_string(port)}, "http://127.0.0.1:" + std::to_string(port) + "/health");
  c.check_interval = 300ms;
  handle = supervisor::spawn(runtime.executor(), c);
  const auto first = wait_for<ps::Running>();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->healthy);
  const auto later = wait_for<ps::Running>([](const ps::Running& r) { return r.healthy; });
  ASSERT_TRUE(later);
  EXPECT_EQ(later->pid, first->pid);
  EXPECT_GE(later->since_ms, first->since_ms + 250);
}

TEST_F(Supervised, FailedProbesInARowRestartTheChild) {
  const struct {
    std::uint32_t threshold;
    std::string reason;
  } cases[] = {{3, "3 failed health checks"}, {0, "1 failed health checks"}};
  for (const auto& c : cases) {
    Runtime own;
    const auto port = free_port();
    auto settings = config({"fail-after", "1", std::to_string(port)}, "http://127.0.0.1:" + std::to_string(port) + "/health");
    settings.failure_threshold = c.threshold;
    settings.check_interval = 300ms;  // the child listens before the first probe
    handle = supervisor::spawn(own.executor(), settings);
    const auto healthy = wait_for<ps::Running>([](const ps::Running& r) { return r.healthy; });
    ASSERT_TRUE(healthy) << c.threshold;
    const auto restarting = wait_for<ps::Restarting>();
    ASSERT_TRUE(restarting) << c.threshold;
    EXPECT_EQ(restarting->attempt, 1u);
    EXPECT_EQ(restarting->reason, c.reason);
    EXPECT_FALSE(alive(*healthy->pid));
    // The next start answers its first probe again.
    const auto again = wait_for<ps::Running>([&](const ps::Running& r) { return r.pid != healthy->pid && r.healthy; });
    EXPECT_TRUE(again) << c.threshold;
    supervisor::stop(*handle);
    EXPECT_TRUE(wait_for<ps::Stopped>());
  }
}

TEST_F(Supervised, AChildThatEndsIsRestartedWithTheEndedAttemptAndItsExitInTheReason) {
  handle = supervisor::spawn(runtime.executor(), config({"exit", "1"}));
  const auto first = wait_for<ps::Restarting>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempt, 1u);
  EXPECT_EQ(first->reason, "exited: exit code: 1");
  const auto second = wait_for<ps::Restarting>([](const ps::Restarting& r) { return r.attempt == 2; });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reason, "exited: exit code: 1");
  supervisor::stop(*handle);
  EXPECT_TRUE(wait_for<ps::Stopped>());
  // The log is appended to at every start.
  EXPECT_GE(count(log_file(), "fake vscu started in "), 2u);
}

TEST_F(Supervised, ACommandThatCannotStartFailsEachDelayAndIsTriedAgain) {
  testing_support::LogCapture log;
  auto c = config({});
  c.command = dir / "no-such-program";
  handle = supervisor::spawn(runtime.executor(), c);
  const auto failed = wait_for<ps::FailedToStart>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, "No such file or directory");
  std::this_thread::sleep_for(400ms);
  supervisor::stop(*handle);
  EXPECT_TRUE(wait_for<ps::Stopped>());
  runtime.drop();
  const std::size_t failures = count(log.text(), "could not start supervised process process=vscu");
  EXPECT_GE(failures, 2u);
  EXPECT_LE(failures, 5u);
}

TEST_F(Supervised, AStopDuringTheRestartWaitEndsItAtOnceAndStartsNothing) {
  auto c = config({"exit", "0"});
  c.restart_delay = 30s;
  handle = supervisor::spawn(runtime.executor(), c);
  ASSERT_TRUE(wait_for<ps::Restarting>());
  const auto asked = std::chrono::steady_clock::now();
  supervisor::stop(*handle);
  EXPECT_TRUE(wait_for<ps::Stopped>());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(log_file(), "fake vscu started in "), 1u);
}

TEST_F(Supervised, TheChildIsKilledWhenTheRuntimeDropsTheTask) {
  handle = supervisor::spawn(runtime.executor(), config({"sleep"}));
  const auto running = wait_for<ps::Running>();
  ASSERT_TRUE(running && running->pid);
  runtime.drop();
  EXPECT_FALSE(alive(*running->pid));
  // The handle keeps the last report.
  EXPECT_TRUE(std::holds_alternative<ps::Running>(state().state));
}

TEST(ExitStatus, CodesInDecimalOrHexadecimalWithTheHighBitAndSignalsByNumber) {
  const struct {
    std::uint32_t code;
    std::string text;
  } codes[] = {{0, "exit code: 0"},
               {1, "exit code: 1"},
               {255, "exit code: 255"},
               {0x7fffffff, "exit code: 2147483647"},
               {0x80000000, "exit code: 0x80000000"},
               {0xc0000005, "exit code: 0xc0000005"}};
  for (const auto& c : codes) EXPECT_EQ(supervisor::exit_code_text(c.code), c.text);
  EXPECT_EQ(supervisor::exit_status_text(3 << 8), "exit code: 3");
  EXPECT_EQ(supervisor::exit_status_text(SIGKILL), "signal: 9");
}

}  // namespace
}  // namespace supervisor_test
