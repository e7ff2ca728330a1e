#pragma once
// The hub program's command line: one global option for the data folder and one of five subcommands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace cli {

inline constexpr const char* PROGRAM_NAME = "vorlek-hub";
inline constexpr const char* VERSION = "0.4.0";
inline constexpr const char* ABOUT = "The Vorlek store hub";
inline constexpr const char* DATA_VARIABLE = "VORLEK_HUB_DATA";

struct Enrol {
  std::string server;
};
struct Bootstrap {};
struct Status {};
struct Run {
  std::uint16_t port = 8443;
  bool no_mdns = false;
  std::optional<std::filesystem::path> vscu_command;
  std::vector<std::string> vscu_args;
  std::optional<std::string> vscu_health_url;
};

enum class ServiceAction { Install, Uninstall, Run, Unit, SocketUnit };
struct Service {
  ServiceAction action = ServiceAction::Unit;
};

using HubCommand = std::variant<Enrol, Bootstrap, Status, Run, Service>;

struct Cli {
  std::optional<std::filesystem::path> data;  // --data, else VORLEK_HUB_DATA
  HubCommand command;
};

// The process should end with this code: help or version printed (0), a usage error (2).
struct Exit {
  int code = 0;
};

// Parses the arguments (the program first) as the bytes typed. Help and version go to `out`, usage errors
// with the usage to `err`. Reads only the environment.
std::variant<Cli, Exit> parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace cli
