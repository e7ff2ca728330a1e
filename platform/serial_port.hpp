#pragma once
// A serial line driven through termios: 8 data bits, no parity, 1 stop bit, no flow control, raw bytes.
// Reads and writes are timed with poll, so no call blocks past its limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/io_error.hpp"

namespace platform {

enum class SerialParity { None, Even, Odd };

// The framing of a line: speed, data bits (5 to 8), parity and stop bits (1 or 2).
struct SerialLine {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  SerialParity parity = SerialParity::None;
  std::uint8_t stop_bits = 1;
};

// One timed read: `count` bytes, none within the limit, or `ended` when the line was hung up.
struct SerialRead {
  std::size_t count = 0;
  bool ended = false;
};

class SerialPort {
 public:
  // Opens the device file (never as the controlling terminal) and sets the line to `baud`.
  static std::expected<SerialPort, IoError> open(const std::string& path, std::uint32_t baud);
  // The same with the line's framing, no flow control, the modem lines as the system sets them; the port
  // is then taken for this process alone (TIOCEXCL), as serial ports are on other systems.
  static std::expected<SerialPort, IoError> open(const std::string& path, const SerialLine& line);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Writes what the line takes within the limit, in one go or several; 0 when it took nothing.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);
  // Reads what has arrived once something arrives within the limit; 0 when nothing did.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> into, std::chrono::milliseconds limit);
  // Like read, but tells the end of data (a hung-up line) from a limit that passed with nothing.
  std::expected<SerialRead, IoError> read_slice(std::span<std::uint8_t> into, std::chrono::milliseconds limit);
  // Waits until every written byte has left the port.
  std::expected<void, IoError> flush();
  // Drops bytes received and not read yet.
  std::expected<void, IoError> discard_input();

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  void close();
  int fd_ = -1;
  bool exclusive_ = false;  // taken with TIOCEXCL, given back on close
};

// The serial ports of the computer, as the system lists them (pseudo-terminals never appear).
std::expected<std::vector<std::string>, IoError> list_serial_ports();

// Where a caller lists serial ports; tests put their own list in place of the system's.
using SerialPortList = std::function<std::expected<std::vector<std::string>, IoError>()>;

enum class SerialTransport { Native, Usb, Bluetooth, Other };

// A listed port with what the system knows of it; the USB fields only for USB adapters.
struct SerialPortInfo {
  std::string name;
  SerialTransport transport = SerialTransport::Other;
  std::optional<std::uint16_t> usb_vendor_id;
  std::optional<std::uint16_t> usb_product_id;
  std::string manufacturer;  // empty when unknown
  std::string product;
};

std::expected<std::vector<SerialPortInfo>, IoError> list_serial_port_details();

}  // namespace platform
