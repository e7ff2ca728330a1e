/*
 * Turns a command line into one subcommand's outcome, and that outcome into an exit code: 0 on
 * success, 1 with the failure's text on the error stream. Enrolment, bootstrap and status each
 * open the core with its workers off, make their calls on it and let the handle go on return. A
 * console run and a service run both end in run_hub, which opens the core with workers on. The
 * service run gets there through a callback that receives only a stop receiver, so it takes its
 * data folder from the process's own arguments.
 */
#include "hub/program_main.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "bookings/restaurant_layer.hpp"
#include "core/desktop_host.hpp"
#include "core/host.hpp"
#include "core/logging.hpp"
#include "hub/program_cli.hpp"
#include "hub/program_run.hpp"
#include "hub/server.hpp"
#include "hub/service.hpp"
#include "platform/folders.hpp"
#include "till/enrolment.hpp"
#include "till/sync_glue.hpp"

namespace hub_main {

namespace fs = std::filesystem;

fs::path default_data_dir() { return platform::folders::hub_data(); }

till::HostConfig host_config(fs::path data_dir, bool start_workers) {
  // Both flags are set after the shared desktop options are built, so they override whatever those
  // hold.
  till::HostConfig config = host::desktop_host_config(std::move(data_dir), APP_VERSION);
  config.start_workers = start_workers;
  config.is_hub = true;
  return config;
}

std::expected<workers::TillHandle, std::string> open_hub(const fs::path& data_dir, bool start_workers) {
  // The core's refusal hook undoes refused bookings, as in the till.
  auto started = workers::start(host_config(data_dir, start_workers), std::make_shared<reservation_ops::RestaurantLayer>());
  if (!started) return std::unexpected(started.error().code() + ": " + started.error().message());
  return std::move(*started);
}

// Blocks the calling thread until the enrolment is approved, denied, expired or a call fails; only
// a pending answer goes round the loop again. No retry is made here, so a single failed poll ends
// the command.
Outcome enrol(const fs::path& data_dir, const std::string& server, std::ostream& out) {
  auto opened = open_hub(data_dir, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  workers::TillHandle core = std::move(*opened);

  auto code = till::begin_enrolment(*core, server);
  if (!code) return std::unexpected(code.error().message());
  // Flushed because the loop below waits on someone reading this line, which could otherwise sit
  // in the stream's buffer.
  out << "Enter this code at " << code->verification_uri << ": " << code->user_code << "\n" << std::flush;

  // The floor of one second keeps a zero interval from turning the loop into polling without a
  // pause; an interval of 5 stays 5.
  const std::chrono::seconds interval(code->interval_seconds == 0 ? 1 : code->interval_seconds);
  for (;;) {
    std::this_thread::sleep_for(interval);
    auto polled = till::poll_enrolment(*core, *code);
    if (!polled) return std::unexpected(polled.error().message());
    if (std::holds_alternative<till::EnrolmentPoll::Pending>(polled->status)) continue;
    if (std::holds_alternative<till::EnrolmentPoll::Denied>(polled->status))
      return std::unexpected(std::string("the enrolment was denied"));
    if (std::holds_alternative<till::EnrolmentPoll::Expired>(polled->status))
      return std::unexpected(std::string("the code expired; start again"));
    // Pending, denied and expired have been ruled out above, so the approved alternative is the
    // one left; a further alternative would need its own check before this std::get, which throws
    // on a mismatch.
    out << "Enrolled as " << std::get<till::EnrolmentPoll::Approved>(polled->status).device_name << "\n";
    return {};
  }
}

void print_progress(std::ostream& out, const engine::BootstrapProgress& progress) {
  out << progress.entity << " " << progress.received << "/" << progress.expected << "\n" << std::flush;
}

Outcome bootstrap(const fs::path& data_dir, std::ostream& out) {
  auto opened = open_hub(data_dir, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  workers::TillHandle core = std::move(*opened);
  // The callback holds the caller's stream by reference, so it must not be kept beyond this call.
  auto done = sync_glue::bootstrap(*core, [&out](engine::BootstrapProgress progress) { print_progress(out, progress); });
  if (!done) return std::unexpected(done.error().message());
  return {};
}

std::string status_text(const till::DeviceStatus& status) {
  // The report's own writer keeps the declared order; an ordered value keeps it through the indenting.
  return nlohmann::ordered_json::parse(status.to_json_text()).dump(2) + "\n";
}

Outcome status(const fs::path& data_dir, std::ostream& out) {
  auto opened = open_hub(data_dir, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  workers::TillHandle core = std::move(*opened);
  auto state = till::state(*core);
  if (!state) return std::unexpected(state.error().message());
  out << status_text(*state) << std::flush;
  return {};
}

// Only the first "--data" counts. As the last argument it has no value, and the break leads to the
// default folder; the "--data=x" spelling is not matched here.
fs::path service_data_dir(std::span<const std::string> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--data") continue;
    if (i + 1 < arguments.size()) return fs::path(arguments[i + 1]);
    break;
  }
  return default_data_dir();
}

// Reads the arguments from procfs, where each one ends in a zero byte. If the file cannot be read
// the list is empty, and service_data_dir then falls back to the default folder.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // For "hub", "--data", "/x" the text is 14 bytes with zeros at 3, 10 and 13; after the last one
  // start is 14 and the loop ends, so the final zero adds no empty argument. An empty argument in
  // the middle is kept, which preserves the positions.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

Outcome service_body(server::StopReceiver stop) {
  const auto arguments = own_arguments();
  return run_hub(service_data_dir(arguments), server::HUB_PORT, true, std::nullopt, std::move(stop));
}

namespace {

Outcome service_action(cli::ServiceAction action, const fs::path& data_dir, std::ostream& out) {
  switch (action) {
    case cli::ServiceAction::Install: {
      auto program = service::program_path();
      if (!program) return std::unexpected(std::move(program.error()));
      return service::install(*program, data_dir);
    }
    case cli::ServiceAction::Uninstall:
      return service::uninstall();
    case cli::ServiceAction::Run:
      // The parsed data_dir is not used in this case: service_body's signature has no room for it,
      // so it looks the folder up again in the process's arguments.
      return service::run_dispatcher(service_body);
    case cli::ServiceAction::Unit:
      out << service::printed_unit() << std::flush;
      return {};
    case cli::ServiceAction::SocketUnit:
      out << service::socket_unit_text() << std::flush;
      return {};
  }
  return {};
}

}  // namespace

int main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  auto parsed = cli::parse(argc, argv, out, err);
  // The parser may settle the run by itself; its exit code is then returned before the log folder
  // is fixed or a core is opened.
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) return exit->code;
  cli::Cli& command_line = std::get<cli::Cli>(parsed);

  // Done before the dispatch, so the folder is fixed before any subcommand opens the core.
  if (const char* log_dir = std::getenv(LOG_DIR_VARIABLE); log_dir != nullptr)
    logging::fix_log_folder(fs::path(log_dir));
  const fs::path data_dir = command_line.data ? *command_line.data : default_data_dir();

  // Each command type instantiates this lambda separately, and if constexpr discards the branches
  // for other types, which would not compile against members such as command.server. A new command
  // type needs a branch here.
  const Outcome outcome = std::visit(
      [&](const auto& command) -> Outcome {
        using C = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<C, cli::Enrol>) return enrol(data_dir, command.server, out);
        if constexpr (std::is_same_v<C, cli::Bootstrap>) return bootstrap(data_dir, out);
        if constexpr (std::is_same_v<C, cli::Status>) return status(data_dir, out);
        if constexpr (std::is_same_v<C, cli::Run>) return console_run(data_dir, command);
        if constexpr (std::is_same_v<C, cli::Service>) return service_action(command.action, data_dir, out);
      },
      command_line.command);
  if (!outcome) {
    err << outcome.error() << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace hub_main
