/*
 * Runs the program's start against a window without a display and checks what it does in order:
 * make the window's configuration, set up the core, enter the event loop, start the background
 * threads. The scripted window records those steps, and its hooks let a test look at the state
 * before and after the loop reports ready. A failed start ends the process, so such cases run in a
 * death test's child, which leaves only its exit status, its standard error and a marker file to
 * check. The last tests do the same for ending and replacing the process.
 */
#include "app/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>

#include "app/process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace run_test {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// A window without a display: records what the start did with it and runs a scripted event loop.
class ScriptedWindow final : public app::WindowShell {
 public:
  // Left empty, the step succeeds; set, it returns this text as its error.
  std::optional<std::string> context_failure;
  std::optional<std::string> loop_failure;
  // Runs inside the loop but ahead of ready, the only moment at which a test can see what was
  // started too early.
  std::function<void()> before_ready;
  std::function<void(commands::Plugin&)> in_loop;  // runs after ready

  // Stays 0 when the thread's attributes cannot be read, so the stack test then fails instead of
  // passing on no evidence.
  std::size_t context_stack_bytes = 0;
  bool loop_ran = false;

  std::expected<void, std::string> make_context() override {
    pthread_attr_t attributes;
    // Reads the attributes of the thread this runs on, so the size is that of whichever thread the
    // start chose for the configuration. A successful read fills an object that has to be
    // destroyed again.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &context_stack_bytes);
      pthread_attr_destroy(&attributes);
    }
    if (context_failure) return std::unexpected(*context_failure);
    return {};
  }
  commands::Emitter emitter() override {
    return [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
  }
  std::expected<void, std::string> run_event_loop(commands::Plugin& plugin, std::function<void()> ready) override {
    // Set ahead of the scripted failure, so it tells that the loop was entered, not that it ended
    // well.
    loop_ran = true;
    // Returns without calling ready, as a window that could not be opened would.
    if (loop_failure) return std::unexpected(*loop_failure);
    if (before_ready) before_ready();
    ready();
    if (in_loop) in_loop(plugin);
    return {};
  }
};

// The answer of one command: "ok <text>" or "error <JSON>".
std::string call(commands::Plugin& plugin, const std::string& command) {
  // Both callbacks share the one promise, which cannot be copied, and keep it alive if an answer
  // comes after the wait below has given up.
  auto answer = std::make_shared<std::promise<std::string>>();
  commands::Invoke invoke{command, nlohmann::json::object(),
                          commands::Reply(
                              command, [answer](std::string text) { answer->set_value("ok " + text); },
                              [answer](nlohmann::json rejection) { answer->set_value("error " + rejection.dump()); })};
  if (!plugin.invoke_handler(invoke)) return "no handler";
  auto future = answer->get_future();
  // A lost answer turns into a text that the caller's comparison rejects, instead of hanging the
  // whole test run.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
  return future.get();
}

// Start options on isolated folders; the core runs without workers or log files, and each start is marked.
app::StartOptions test_options(const fs::path& marker) {
  app::StartOptions options;
  // Called from within the start, not here, so the marker file appears only if the start gets as
  // far as configuring the core. The path is captured by value because the options outlive this
  // function's argument.
  options.host_config = [marker](fs::path dir) {
    std::ofstream(marker) << "started";
    till::HostConfig config = app::host_config(std::move(dir));
    config.start_workers = false;
    config.file_logging = false;
    config.secret_backend = 2;
    return config;
  };
  options.machine_folder = app::machine_folder();
  // Ten milliseconds between passes, so that the tests can see several of them within a short
  // wait.
  options.intervals = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
  return options;
}

// spdlog registers the logger under its name and throws if the name is taken, so this can be
// called once per process. Each death test's child is a process of its own.
void log_to_stderr() { spdlog::set_default_logger(spdlog::stderr_logger_mt("run_test_stderr")); }

class Run : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh instead of going on from a fork, so
  // threads running in the parent cannot disturb it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  fs::path data_folder() const { return folders.root() / "local" / "Vorlek" / "Till"; }

  // A death test's child runs the test again in a new process: it marks the file its parent named.
  static fs::path marker_in(const fs::path& folder) {
    const char* inherited = std::getenv("VORLEK_RUN_TEST_MARKER");
    return inherited ? fs::path(inherited) : folder / "core-started";
  }

  // The order of these members matters: local and marker are initialised from the folders declared
  // above them.
  TempDir scratch;
  testing_support::IsolatedFolders folders;
  ScopedEnv local{"VORLEK_LOCAL_APP_DATA", (folders.root() / "local").string()};
  fs::path marker = marker_in(scratch.path());
};

TEST_F(Run, FailuresEndTheProgramWithTheirStatus) {
  struct Case {
    const char* name;
    std::string local_app_data;  // "" keeps the isolated absolute folder
    std::optional<std::string> context_failure;
    std::optional<std::string> loop_failure;
    bool logging_off;
    int status;
    std::string output;  // what the log, which goes to standard error here, holds
    std::string said;    // the line standard error holds whether logging is on or not
    bool core_started;
  };
  // The marker shows how far each start got. It is missing when the data directory or the
  // configuration fails and present when the event loop fails, because the core is configured
  // before the loop is entered.
  const Case cases[] = {
      {"unresolvable data directory", "relative/share", {}, {}, false, 1,
       "[vorlek_till_lib] [error] Vorlek POS stopped error=failed to initialise plugin `vorlek-pos`: the local "
       "application-data folder is not an absolute path: relative/share",
       "vorlek-till: failed to initialise plugin `vorlek-pos`: the local application-data folder is not an "
       "absolute path: relative/share\n",
       false},
      {"unresolvable data directory, error level off", "relative/share", {}, {}, true, 1, "",
       "vorlek-till: failed to initialise plugin `vorlek-pos`: the local application-data folder is not an "
       "absolute path: relative/share\n",
       false},
      {"configuration fails", "", "the asset table is damaged", {}, false, 101,
       "the generated configuration failed during creation: the asset table is damaged",
       "the generated configuration failed during creation: the asset table is damaged\n", false},
      {"event loop fails", "", {}, "the window system could not be opened", false, 1,
       "[vorlek_till_lib] [error] Vorlek POS stopped error=the window system could not be opened",
       "vorlek-till: the window system could not be opened\n", true},
  };
  // The child builds its own fixture with another scratch folder. Without this variable it would
  // leave its mark there, and the parent would find none.
  ScopedEnv shared_marker("VORLEK_RUN_TEST_MARKER", marker.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A mark left by an earlier case would otherwise count as a started core in this one.
    fs::remove(marker);
    // Lives for one round of the loop, so that the next case does not inherit the relative path.
    std::optional<ScopedEnv> relative;
    if (!c.local_app_data.empty()) relative.emplace("VORLEK_LOCAL_APP_DATA", c.local_app_data);
    ScriptedWindow window;
    window.context_failure = c.context_failure;
    window.loop_failure = c.loop_failure;
    EXPECT_EXIT(
        {
          log_to_stderr();
          if (c.logging_off) spdlog::set_level(spdlog::level::off);
          app::run(window, test_options(marker));
        },
        ::testing::ExitedWithCode(c.status),
        ::testing::AllOf(c.output.empty() ? ::testing::Not(::testing::HasSubstr("Vorlek POS stopped"))
                                          : ::testing::Matcher<const std::string&>(::testing::HasSubstr(c.output)),
                         ::testing::HasSubstr(c.said)));
    // The death test's child ran in its own process; its marks on disk remain.
    EXPECT_EQ(fs::exists(marker), c.core_started);
  }
}

TEST_F(Run, TheConfigurationIsMadeOnAThreadWithAnEightMebibyteStack) {
  ScriptedWindow window;
  app::run(window, test_options(marker));
  // At least 8,388,608 bytes; a larger stack also passes.
  EXPECT_GE(window.context_stack_bytes, 8u * 1024 * 1024);
}

TEST_F(Run, ACoreThatCannotOpenItsDataStillOpensTheWindowAndCommandsAnswerTheStartError) {
  fs::create_directories(data_folder() / "dev-1");
  // Names a device whose folder exists but is empty, so the core finds a current device without
  // its data.
  std::ofstream(data_folder() / "current-device") << "dev-1";
  ScriptedWindow window;
  std::string answer;
  window.in_loop = [&](commands::Plugin& plugin) { answer = call(plugin, "state"); };

  app::run(window, test_options(marker));

  EXPECT_TRUE(window.loop_ran);
  EXPECT_TRUE(answer.starts_with(R"(error {"code":"must_set_up_again")")) << answer;
}

TEST_F(Run, TheBackgroundThreadsStartOnlyOnceTheWindowExists) {
  const fs::path count_file = app::machine_folder() / "unsynced-count.txt";
  ScriptedWindow window;
  // Both flags begin with the value that fails the test, so a hook that did not run cannot pass
  // for a good result.
  bool written_before_ready = true;
  bool written_after_ready = false;
  window.in_loop = [&](commands::Plugin& plugin) {
    EXPECT_TRUE(call(plugin, "state").starts_with(R"(ok {"enrolled":false)"));
    written_after_ready = testing_support::eventually([&] { return fs::exists(count_file); });
  };
  // The plugin's setup has run by the time the window's loop starts; nothing may be written yet.
  window.before_ready = [&] {
    // Five intervals of 10 ms: a thread started too early would have had time to write the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written_before_ready = fs::exists(count_file);
  };

  app::run(window, test_options(marker));

  EXPECT_FALSE(written_before_ready);
  EXPECT_TRUE(written_after_ready);
  std::ifstream in(count_file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The till is not enrolled and has nothing queued, yet the file is written, with a bare 0 and no
  // line end.
  EXPECT_EQ(text, "0");
}

TEST(Process, ExitEndsTheProcessWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::process::exit(3), ::testing::ExitedWithCode(3), "");
}

TEST(Process, RestartExecutesTheProgramFileAnew) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path program = dir / "vorlek-till";
  // The temporary stream is closed at the end of the statement, so the script is complete and no
  // longer open for writing when it is executed; the system refuses to execute a file that is
  // still being written.
  std::ofstream(program) << "#!/bin/sh\necho started again >&2\nexit 7\n";
  fs::permissions(program, fs::perms::owner_all);
  // On success the script takes the place of the child process, so the status 7 and the text are
  // the script's own.
  EXPECT_EXIT((void)app::process::restart_as(program), ::testing::ExitedWithCode(7), "started again");
  // Comes back only because there is no file to execute; the returned text is the reason.
  EXPECT_NE(app::process::restart_as(dir / "missing"), "");
}

}  // namespace run_test
