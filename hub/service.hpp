#pragma once
// The hub as a system service. On Linux a systemd unit stands in for the service registration: "unit"
// prints one, "install" writes it and enables it (nothing is started), "uninstall" stops, disables and
// deletes it, and "run" is the hub run that the unit's manager starts, stopped by SIGTERM or SIGINT.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/stop_signal.hpp"

namespace service {

inline constexpr const char* UNIT_FILE = "VorlekHub.service";
// Beside it, the hub's listening socket, held by the manager and handed to each hub it starts.
inline constexpr const char* SOCKET_FILE = "VorlekHub.socket";
inline constexpr const char* DEFAULT_PROGRAM = "/usr/bin/vorlek-hub";
inline constexpr const char* UNIT_DATA_DIR = "/var/lib/vorlek-hub";
// Where "install" writes the unit; tests point it elsewhere.
inline constexpr const char* UNIT_DIR_VARIABLE = "VORLEK_HUB_UNIT_DIR";
inline constexpr const char* DEFAULT_UNIT_DIR = "/etc/systemd/system";
// The systemctl program "install" and "uninstall" call; tests point it at a fake.
inline constexpr const char* SYSTEMCTL_VARIABLE = "VORLEK_HUB_SYSTEMCTL";

// The running program's path; none when it cannot be read.
std::expected<std::filesystem::path, std::string> program_path();

// One word of an ExecStart line, read back by systemd as the same bytes: "%" and "$" doubled, and in double
// quotes with \ and " escaped when it holds a blank, a quote or a backslash (or is empty).
std::string exec_word(std::string_view word);

// The unit's 25 lines; `exec_start` follows "ExecStart=".
std::string unit_text(std::string_view exec_start);

// The unit of a program: its ExecStart is "<program> run --data /var/lib/vorlek-hub".
std::string unit_for(const std::filesystem::path& program);

// The socket unit's text, which "socket-unit" prints: the hub's port on every IPv4 interface, as the hub binds it,
// one socket for all connections.
std::string socket_unit_text();

// The text "unit" prints: the unit of the running program, or of DEFAULT_PROGRAM when its path cannot be read.
std::string printed_unit();

// Writes the program's unit and the socket unit, reloads systemd and enables both; it starts neither. Refused for
// any data folder but the unit's own, which is the only one the unit's sandbox lets the hub write. An existing
// unit is an error ("<unit path>: File exists") and stays as it was.
std::expected<void, std::string> install(const std::filesystem::path& program, const std::filesystem::path& data_dir);
// Sends the units a stop without waiting for it, disables and deletes them (the socket unit where there is one),
// then reloads systemd. With no service unit there, "<unit path>: No such file or directory".
std::expected<void, std::string> uninstall();

// Answers of the control codes: stop (1) and shutdown (5) publish the stop, interrogate (4) does nothing;
// each answers 0. Every other code answers 120 (not implemented).
std::uint32_t control_handler(std::uint32_t control, const server::StopSender& stop);

using Body = std::function<std::expected<void, std::string>(server::StopReceiver)>;

// Runs the body until it ends, with SIGTERM and SIGINT as the stop control. Refused unless the service
// manager started the process (INVOCATION_ID set); a failed body is logged as "hub service failed" and its
// text answered.
std::expected<void, std::string> run_dispatcher(const Body& body);

}  // namespace service
