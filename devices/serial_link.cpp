#include "devices/serial_link.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "records/try.hpp"

namespace scale::serial {

namespace {

namespace e = scale_error;
using std::chrono::milliseconds;

constexpr milliseconds longest_slice{50};
constexpr milliseconds discard_time{30};
constexpr milliseconds discard_slice{2};
constexpr milliseconds write_limit{2000};
constexpr std::size_t buffer_limit = 4096;
constexpr std::size_t buffer_kept = 2048;

bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

int errno_of(const platform::IoError& error) {
  const auto& category = error.code.category();
  return category == std::system_category() || category == std::generic_category() ? error.code.value() : 0;
}

// The system's answers that mean the port or its cable is gone: not found, reset, aborted, not
// connected, broken pipe, and the ones Linux gives for a hung-up or vanished terminal.
bool disconnection(int err) {
  static constexpr std::array codes{ENOENT, ECONNRESET, ECONNABORTED, ENOTCONN, EPIPE, EIO, ENXIO, ENODEV, EBADF};
  return std::ranges::find(codes, err) != codes.end();
}

platform::SerialLine line_of(const SerialSettings& settings) {
  const auto parity = settings.parity == Parity::Even  ? platform::SerialParity::Even
                      : settings.parity == Parity::Odd ? platform::SerialParity::Odd
                                                       : platform::SerialParity::None;
  return {settings.baud_rate, settings.data_bits, parity, settings.stop_bits};
}

SerialPortEntry entry_of(const platform::SerialPortInfo& info) {
  SerialPortEntry entry;
  entry.port = info.name;
  switch (info.transport) {
    case platform::SerialTransport::Usb:
      entry.kind = SerialPortKind::Usb;
      entry.description = info.manufacturer;
      if (!info.product.empty()) entry.description += (entry.description.empty() ? "" : " ") + info.product;
      entry.usb_vendor_id = info.usb_vendor_id;
      entry.usb_product_id = info.usb_product_id;
      break;
    case platform::SerialTransport::Native:
      entry.kind = SerialPortKind::Pci;
      entry.description = "Built-in serial port";
      break;
    case platform::SerialTransport::Bluetooth:
      entry.kind = SerialPortKind::Bluetooth;
      entry.description = "Bluetooth serial port";
      break;
    case platform::SerialTransport::Other:
      break;
  }
  return entry;
}

}  // namespace

PortList system_ports() { return platform::list_serial_port_details; }

bool port_listed(std::string_view name, const PortList& ports) {
  const auto listed = ports();
  return listed && std::ranges::any_of(*listed, [&](const auto& port) { return same_name(port.name, name); });
}

std::vector<SerialPortEntry> list_ports(const PortList& ports) {
  const auto listed = ports();
  if (!listed) return {};
  std::vector<SerialPortEntry> entries;
  entries.reserve(listed->size());
  for (const auto& info : *listed) entries.push_back(entry_of(info));
  std::ranges::stable_sort(entries, {}, &SerialPortEntry::port);
  return entries;
}

ScaleError open_failure(const platform::IoError& error, std::string_view port, const PortList& ports) {
  switch (errno_of(error)) {
    case ENOENT:
      return {e::NotConnected{}};
    case ENODEV:
    case ENXIO:
    case EBUSY:
      if (port_listed(port, ports)) return {e::PortBusy{std::string(port)}};
      return {e::NotConnected{}};
    case EACCES:
    case EPERM:
      return {e::Refused{"this till may not open the serial port (" + error.message() +
                         "); on Linux the till user must be in the vorlek or dialout group"}};
    case EINVAL:
      return {e::Refused{error.message()}};
    default:
      if (port_listed(port, ports)) return {e::ProtocolError{"the serial port could not be opened: " + error.message()}};
      return {e::NotConnected{}};
  }
}

std::expected<SerialLink, ScaleError> open(const SerialSettings& settings, PortList ports) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(ScaleError{e::Refused{valid.error()}});
  auto port = platform::SerialPort::open(settings.port, line_of(settings));
  if (!port) return std::unexpected(open_failure(port.error(), settings.port, ports));
  return SerialLink(std::move(*port), settings.port, std::move(ports));
}

SerialLink::SerialLink(platform::SerialPort port, std::string name, PortList ports)
    : port_(std::move(port)), name_(std::move(name)), ports_(std::move(ports)) {}

bool SerialLink::port_gone() const {
  const auto listed = ports_();
  return listed && std::ranges::none_of(*listed, [&](const auto& port) { return same_name(port.name, name_); });
}

ScaleError SerialLink::map_io_error(const platform::IoError& error) const {
  if (disconnection(errno_of(error)) || port_gone()) return {e::NotConnected{}};
  return {e::ProtocolError{"serial port error: " + error.message()}};
}

std::expected<void, ScaleError> SerialLink::send(std::span<const std::uint8_t> bytes) {
  const auto written = port_.write(bytes, write_limit);
  if (!written) return std::unexpected(map_io_error(written.error()));
  if (*written < bytes.size())
    return std::unexpected(map_io_error({std::make_error_code(std::errc::timed_out), "the line took no more bytes"}));
  if (auto flushed = port_.flush(); !flushed) return std::unexpected(map_io_error(flushed.error()));
  return {};
}

std::expected<std::size_t, ScaleError> SerialLink::read_until(std::span<std::uint8_t> into,
                                                              Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto slice = std::clamp(std::chrono::ceil<milliseconds>(deadline - now), milliseconds(1), longest_slice);
    const auto read = port_.read_slice(into, slice);
    if (!read) return std::unexpected(map_io_error(read.error()));
    if (read->ended) return std::unexpected(ScaleError{e::NotConnected{}});
    if (read->count > 0) return read->count;
  }
  if (port_gone()) return std::unexpected(ScaleError{e::NotConnected{}});
  return 0;
}

std::expected<void, ScaleError> SerialLink::discard_input() {
  if (auto cleared = port_.discard_input(); !cleared) return std::unexpected(map_io_error(cleared.error()));
  const auto end = Clock::now() + discard_time;
  std::array<std::uint8_t, read_block> block;
  while (Clock::now() < end) {
    const auto read = port_.read_slice(block, discard_slice);
    if (!read) return std::unexpected(map_io_error(read.error()));
    if (read->ended) return std::unexpected(ScaleError{e::NotConnected{}});
    if (read->count == 0) break;
  }
  return {};
}

void append_received(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  if (buffer.size() > buffer_limit)
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(buffer_kept));
}

}  // namespace scale::serial
