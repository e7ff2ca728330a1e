#pragma once
// The hub program's main routine: the log folder, the data folder and the subcommands. The one-shot
// subcommands ("enrol", "bootstrap", "status") start the till core without its workers on the calling thread.
#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/till_gate.hpp"
#include "hub/stop_signal.hpp"
#include "records/bootstrap_progress.hpp"
#include "till/device_status.hpp"
#include "till/start.hpp"

namespace hub_main {

inline constexpr const char* APP_VERSION = "0.4.0";
inline constexpr const char* LOG_DIR_VARIABLE = "VORLEK_HUB_LOG_DIR";

// Success, or the one line printed on the error stream before exit code 1.
using Outcome = std::expected<void, std::string>;

// The hub's machine-wide data folder (/var/lib/vorlek-hub); not created here.
std::filesystem::path default_data_dir();

// The core's start options for the hub.
till::HostConfig host_config(std::filesystem::path data_dir, bool start_workers);

// The started core, or "<code>: <message>".
std::expected<workers::TillHandle, std::string> open_hub(const std::filesystem::path& data_dir, bool start_workers);

// "Enter this code at <uri>: <code>", then a poll after every interval (0 counts as 1 s) until decided.
Outcome enrol(const std::filesystem::path& data_dir, const std::string& server, std::ostream& out);

// The first download, one line "<entity> <received>/<expected>" per page.
Outcome bootstrap(const std::filesystem::path& data_dir, std::ostream& out);
void print_progress(std::ostream& out, const engine::BootstrapProgress& progress);

// The state report as pretty JSON, members in the report's order, and one line end.
Outcome status(const std::filesystem::path& data_dir, std::ostream& out);
std::string status_text(const till::DeviceStatus& status);

// The data folder of a service run: the argument after the first exact "--data", else the default folder.
std::filesystem::path service_data_dir(std::span<const std::string> arguments);

// This process's own arguments, the program first, as the bytes given.
std::vector<std::string> own_arguments();

// The service's hub run: the data folder from the process's arguments, port 8443, announced, no VSCU.
Outcome service_body(server::StopReceiver stop);

// Parses the arguments and runs the subcommand: the process's exit code.
int main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace hub_main
