/*
 * Runs the hub from start to stop. run_hub opens the core, then spawns the coroutine run on a
 * runtime whose threads include the calling one; run starts the optional supervisor, serves until
 * the server returns and then stops the supervisor. Its completion handler stores the outcome and
 * stops the runtime, which lets every thread leave and be joined. The order of teardown rests on
 * scopes: the core is declared outside the runtime's block and so outlives it. console_run puts a
 * signal watch in front of this, joined to the run only by the stop signal's two ends.
 */
#include "hub/program_run.hpp"

#include <pthread.h>

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hub/blocking.hpp"
#include "hub/etims_link.hpp"
#include "hub/handed_listener.hpp"
#include "hub/open_files.hpp"
#include "hub/server.hpp"

namespace hub_main {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::optional<supervisor::SupervisorConfig> vscu_config(const fs::path& data_dir, const cli::Run& run) {
  if (!run.vscu_command) return std::nullopt;
  supervisor::SupervisorConfig config;
  config.name = "vscu";
  config.command = *run.vscu_command;
  config.args = run.vscu_args;
  config.working_dir = data_dir / "vscu";
  config.log_file = data_dir / "logs" / "vscu.log";
  config.health_url = run.vscu_health_url;
  // With an error_code create_directories reports instead of throwing, so a folder that cannot be
  // made does not end the run here.
  std::error_code ignored;
  fs::create_directories(config.working_dir, ignored);
  return config;
}

// Parameters are taken by value because the coroutine is suspended and resumed long after the
// spawning expression has ended; references to its temporaries would dangle.
asio::awaitable<Outcome> run(std::optional<supervisor::SupervisorConfig> supervised, std::shared_ptr<till::Till> till,
                             server::StopReceiver stop, std::uint16_t port, bool announce,
                             std::function<void()> on_store_step, server::HandedListener handed) {
  std::optional<supervisor::SupervisorHandle> handle;
  if (supervised) handle = supervisor::spawn(co_await asio::this_coro::executor, std::move(*supervised));

  server::HubServerConfig config;
  if (const char* host = std::getenv(BIND_HOST_VARIABLE); host != nullptr) {
    // Bound to one address: announced on that interface, naming only that address.
    config.bind_address = host;
    config.mdns.interface_address = host;
    config.mdns.host_addresses = std::vector<std::string>{host};
  }
  config.port = port;
  if (!handed.note.empty()) SPDLOG_WARN("{}", handed.note);
  config.handed_listener = handed.descriptor;
  config.etims = std::make_shared<server::UnconfiguredEtimsLink>();
  // The server gets the supervisor's cell, so the supervised process can be reported on while both
  // run; without a supervisor the field keeps its default.
  if (handle) config.process = handle->cell;
  config.announce = announce;
  config.on_store_step = std::move(on_store_step);
  auto served = co_await server::serve(std::move(config), std::move(till), std::move(stop));

  // The supervisor is stopped before the serving result is looked at, so it is also stopped when
  // the server failed.
  if (handle) {
    supervisor::stop(*handle);
    handle.reset();
  }
  if (!served) co_return std::unexpected(served.error().message());
  co_return Outcome{};
}

Outcome run_hub(const fs::path& data_dir, std::uint16_t port, bool announce,
                std::optional<supervisor::SupervisorConfig> supervised, server::StopReceiver stop,
                std::function<void()> on_store_step) {
  // Taken before the runtime's threads start, which may read the environment.
  server::HandedListener handed = server::take_handed_listener();
  // A service's default soft limit (1,024) would be spent by connections long before the hard one.
  server::raise_open_files_limit();
  auto opened = open_hub(data_dir, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  workers::TillHandle core = std::move(*opened);

  // Written by the completion handler on whichever thread runs it and read only after all workers
  // are joined, so it needs no lock. It sits outside the block because it must outlive the
  // runtime.
  std::optional<Outcome> result;
  {
    // hardware_concurrency may answer 0 when the count is unknown; the runtime then has one
    // thread. With 8, seven workers are started and the calling thread is the eighth, hence the
    // loop below from 1.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::io_context runtime(static_cast<int>(threads));
    // Spawned before any thread enters runtime.run(), which would return at once on a context
    // without work.
    asio::co_spawn(runtime,
                   run(std::move(supervised), core.shared(), std::move(stop), port, announce, std::move(on_store_step),
                       std::move(handed)),
                   [&](std::exception_ptr failure, Outcome outcome) {
                     if (failure)
                       result = std::unexpected(std::string("the hub run failed"));
                     else
                       result = std::move(outcome);
                     // What is left (connections, the supervisor's task) is dropped with the runtime.
                     runtime.stop();
                   });
    std::vector<std::thread> workers;
    try {
      for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back([&runtime] {
          pthread_setname_np(pthread_self(), "vorlek-hub-work");
          runtime.run();
        });
    } catch (const std::system_error& e) {
      // Workers already started must be joined before the vector goes, since destroying a joinable
      // thread terminates the process; stopping the runtime first makes their run() return.
      runtime.stop();
      for (auto& worker : workers) worker.join();
      server::end_store_pool(runtime);
      return std::unexpected(std::string("the runtime could not start: ") + e.what());
    }
    runtime.run();
    for (auto& worker : workers) worker.join();
    // The store steps still running are waited for and their answers dropped, while the runtime is there.
    server::end_store_pool(runtime);
  }  // the runtime's destruction drops the remaining tasks before the core shuts down
  // Still empty if the runtime ended without the completion handler having run.
  if (!result) return std::unexpected(std::string("the hub run failed"));
  return std::move(*result);
}

// The promise carries the thread's setup result back, so the caller waits until every signal is
// registered or one has failed. On failure the thread ends without publishing a stop.
Outcome stop_on_ctrl_c(server::StopSender stop, std::initializer_list<int> signals) {
  std::promise<Outcome> watching;
  auto watched = watching.get_future();
  std::vector<int> numbers(signals);
  try {
    std::thread([stop = std::move(stop), numbers = std::move(numbers), watching = std::move(watching)]() mutable {
      pthread_setname_np(pthread_self(), "vorlek-ctrl-c");
      asio::io_context io(1);
      asio::signal_set set(io);
      for (int number : numbers) {
        boost::system::error_code error;
        set.add(number, error);
        if (error) {
          watching.set_value(std::unexpected("cannot watch for Ctrl-C: " + error.message()));
          return;
        }
      }
      watching.set_value(Outcome{});
      // The handler is empty because completion is all that matters: after the first signal run()
      // has no work left and returns, and the stop is published.
      set.async_wait([](const boost::system::error_code&, int) {});
      io.run();
      stop.publish(true);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot watch for Ctrl-C: ") + e.what());
  }
  return watched.get();
}

Outcome console_run(const fs::path& data_dir, const cli::Run& options) {
  auto supervised = vscu_config(data_dir, options);
  // The sender goes to the signal thread and the receiver to the run. The watch starts before the
  // core is opened, so a Ctrl-C during opening is already caught.
  auto [sender, receiver] = server::stop_signal();
  // A run that could not be stopped would serve until killed: it does not start.
  if (auto watching = stop_on_ctrl_c(std::move(sender)); !watching) return watching;
  return run_hub(data_dir, options.port, !options.no_mdns, std::move(supervised), std::move(receiver));
}

}  // namespace hub_main
