#pragma once
// The serial line a scale driver talks over: opening it from a scale's serial settings, sending,
// reading against a deadline, throwing away stale input, and turning every port failure into a
// ScaleError. Also the computer's serial ports for the settings screen.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale_error.hpp"
#include "platform/io_error.hpp"
#include "platform/serial_port.hpp"
#include "records/scale_config.hpp"
#include "records/serial_port_entry.hpp"

namespace scale::serial {

using Clock = std::chrono::steady_clock;

// Where the ports are listed from: the system's list, or a test's own (pseudo-terminals are never listed).
using PortList = std::function<std::expected<std::vector<platform::SerialPortInfo>, platform::IoError>()>;
PortList system_ports();

// Whether the list holds the name, ignoring ASCII case; false when the list cannot be read.
bool port_listed(std::string_view name, const PortList& ports = system_ports());

// The computer's serial ports sorted by name byte by byte; empty when they cannot be listed.
std::vector<SerialPortEntry> list_ports(const PortList& ports = system_ports());

class SerialLink {
 public:
  SerialLink(platform::SerialPort port, std::string name, PortList ports);

  // Writes every byte, then waits until they have left.
  std::expected<void, ScaleError> send(std::span<const std::uint8_t> bytes);
  // Reads up to into.size() bytes in slices of at most 50 ms until something arrives or the deadline
  // passes; 0 at the deadline, or NotConnected when the port has left the list by then. A read that finds
  // the line closed is NotConnected.
  std::expected<std::size_t, ScaleError> read_until(std::span<std::uint8_t> into, Clock::time_point deadline);
  // Clears the system's input queue, then reads and drops what still trickles in for up to 30 ms.
  std::expected<void, ScaleError> discard_input();

  // NotConnected for every sign of a vanished port or a broken line, else "serial port error: ".
  ScaleError map_io_error(const platform::IoError& error) const;
  // True when the port list can be read and no longer holds this port.
  bool port_gone() const;
  const std::string& port_name() const { return name_; }

 private:
  platform::SerialPort port_;
  std::string name_;  // as configured
  PortList ports_;
};

// Opens the port with no flow control and takes it for this till alone. Settings that
// SerialSettings::validate refuses give Refused with its text.
std::expected<SerialLink, ScaleError> open(const SerialSettings& settings, PortList ports = system_ports());

// What a failed open of a port means for the scale (split out so that every system answer can be tried).
ScaleError open_failure(const platform::IoError& error, std::string_view port, const PortList& ports);

// A driver's bytes read and not yet taken as a frame. Reads append at most this many bytes at a time.
inline constexpr std::size_t read_block = 256;
// Appends a read; past 4096 bytes only the newest 2048 are kept, so noise that never forms a frame
// cannot grow the buffer.
void append_received(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes);

}  // namespace scale::serial
