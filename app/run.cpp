/*
 * Runs the till from start to end on the calling thread: the configuration is made on a joined
 * helper thread, then the plugin is set up, then the event loop blocks until it ends. The
 * background threads start inside that loop through the ready callback and borrow the plugin by
 * raw pointer, so they are joined before the plugin finishes. A failed configuration, setup or
 * loop prints its reason to standard error and ends the process, so later steps rely on earlier
 * ones.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/process.hpp"
#include "app/shell_log.hpp"

namespace app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ThreadJob {
  std::function<void()> job;
  // Linux takes at most 15 characters for a thread name; "make-context" has 12.
  const char* name;
};

void* run_thread_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  pthread_setname_np(pthread_self(), job->name);
  job->job();
  return nullptr;
}

// The log may be a file nobody started the till to read: the reason goes to standard error as well.
[[noreturn]] void stop_with(std::string_view error) {
  std::cerr << "vorlek-till: " << error << std::endl;
  exit_on_run_error(error);
  process::exit(1);
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          std::function<void()> job) {
  pthread_attr_t attributes;
  if (int failed = pthread_attr_init(&attributes); failed != 0) return std::unexpected(std::strerror(failed));
  // Lives on this function's stack and reaches the thread by address, so the join below keeps it
  // valid while the job runs.
  ThreadJob work{std::move(job), name};
  pthread_t thread{};
  // The pthread calls return their error code instead of setting errno, so the first failure is
  // carried in one variable and the attributes are released on either path.
  int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (failed == 0) failed = pthread_create(&thread, &attributes, run_thread_job, &work);
  pthread_attr_destroy(&attributes);
  if (failed != 0) return std::unexpected(std::strerror(failed));
  pthread_join(thread, nullptr);
  return {};
}

// Despite its name it only logs and returns; stop_with does the exiting. The flush comes first
// because the process ends next.
void exit_on_run_error(std::string_view error) {
  auto log = shell_log();
  if (!log->should_log(spdlog::level::err)) return;
  log->error("Vorlek POS stopped error={}", error);
  log->flush();
}

void run(WindowShell& window, StartOptions options) {
  process::note_program_file();
  // The till runs without it; said here, as the count's thread only logs it.
  if (auto refusal = machine_folder_refusal(options.machine_folder))
    std::cerr << "vorlek-till: " << *refusal << std::endl;

  // Written on the helper thread and read here only after the join, so it needs no lock.
  std::optional<std::string> context_failure;
  auto made = run_on_thread_with_stack(kContextStackBytes, "make-context", [&window, &context_failure] {
    if (auto context = window.make_context(); !context) context_failure = std::move(context.error());
  });
  if (!made) {
    std::cerr << "unable to create thread with 8MiB stack: " << made.error() << std::endl;
    process::exit(101);
  }
  if (context_failure) {
    std::cerr << "the generated configuration failed during creation: " << *context_failure << std::endl;
    process::exit(101);
  }

  auto plugin = commands::init(options.host_config);
  const commands::Shell shell{options.app_data_dir, window.emitter()};
  if (auto set = plugin->setup(shell); !set)
    stop_with("failed to initialise plugin `" + std::string(commands::Plugin::name) + "`: " + set.error());

  // Started once the window exists, stopped before the plugin lets the core go.
  std::unique_ptr<ShellThreads> threads;
  const commands::Plugin* held = plugin.get();
  auto ran = window.run_event_loop(*plugin, [&] {
    try {
      // The exception is caught here so that it does not unwind through the window's event loop.
      threads = std::make_unique<ShellThreads>([held] { return held->slot(); }, options.store_hub,
                                               options.machine_folder, options.intervals);
    } catch (const std::system_error& e) {
      stop_with(std::string("failed to spawn thread: ") + e.what());
    }
  });
  if (!ran) stop_with(ran.error());
  threads.reset();
  plugin->finish();
}

}  // namespace app
