#pragma once
// A hub run: the till core with its workers, a multi-threaded runtime with the hub server (and the
// supervisor when configured), until the stop signal; then the server, the supervisor, the runtime (once the
// store steps still running have ended) and the core stop in that order.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "core/till_gate.hpp"
#include "hub/awaitable.hpp"
#include "hub/handed_listener.hpp"
#include "hub/program_cli.hpp"
#include "hub/program_main.hpp"
#include "hub/stop_signal.hpp"
#include "hub/supervisor.hpp"

namespace hub_main {

// Tests bind the server to 127.0.0.1 through it; unset, the hub listens on every IPv4 interface.
inline constexpr const char* BIND_HOST_VARIABLE = "VORLEK_HUB_BIND_HOST";

// The supervisor of a console run with --vscu-command; none without it. Creates the working folder
// (a failure is left to the supervisor to report).
std::optional<supervisor::SupervisorConfig> vscu_config(const std::filesystem::path& data_dir, const cli::Run& run);

// Blocks for the whole run, on the listening socket a service manager handed the process if it fits (see
// server::take_handed_listener). `on_store_step` is the server's (HubServerConfig), for tests.
Outcome run_hub(const std::filesystem::path& data_dir, std::uint16_t port, bool announce,
                std::optional<supervisor::SupervisorConfig> supervised, server::StopReceiver stop,
                std::function<void()> on_store_step = {});

// The run's body on the runtime.
boost::asio::awaitable<Outcome> run(std::optional<supervisor::SupervisorConfig> supervised,
                                    std::shared_ptr<till::Till> till, server::StopReceiver stop, std::uint16_t port,
                                    bool announce, std::function<void()> on_store_step = {},
                                    server::HandedListener handed = {});

// A watch of the stop signals on a thread of its own that publishes the stop when one comes; the watch is
// in place when this returns. "cannot watch for Ctrl-C: <system's text>" when the signals cannot be watched.
Outcome stop_on_ctrl_c(server::StopSender stop, std::initializer_list<int> signals = {SIGINT, SIGTERM});

// The console's "run": the Ctrl-C watch and the run.
Outcome console_run(const std::filesystem::path& data_dir, const cli::Run& run);

}  // namespace hub_main
