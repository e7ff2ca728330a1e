#pragma once
// A serial line driven through termios: 8 data bits, no parity, 1 stop bit, no flow control, raw bytes.
// Reads and writes are timed with poll, so no call blocks past its limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/io_error.hpp"

namespace platform {

class SerialPort {
 public:
  // Opens the device file (never as the controlling terminal) and sets the line to `baud`.
  static std::expected<SerialPort, IoError> open(const std::string& path, std::uint32_t baud);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Writes what the line takes within the limit, in one go or several; 0 when it took nothing.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);
  // Reads what has arrived once something arrives within the limit; 0 when nothing did.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> into, std::chrono::milliseconds limit);
  // Waits until every written byte has left the port.
  std::expected<void, IoError> flush();
  // Drops bytes received and not read yet.
  std::expected<void, IoError> discard_input();

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The serial ports of the computer, as the system lists them (pseudo-terminals never appear).
std::expected<std::vector<std::string>, IoError> list_serial_ports();

// Where a caller lists serial ports; tests put their own list in place of the system's.
using SerialPortList = std::function<std::expected<std::vector<std::string>, IoError>()>;

}  // namespace platform
