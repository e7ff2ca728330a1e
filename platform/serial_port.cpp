/*
 * Drives serial lines through termios and lists the ports of the system. A port is opened
 * non-blocking and set to raw mode; its reads and writes then wait in poll against a fixed
 * deadline, so an interruption does not lengthen the limit. SerialPort owns its descriptor, moves
 * hand it on, and close gives it back once. The port list joins what libserialport finds with the
 * paths that live ExtraSerialPort objects keep in a list shared under a mutex.
 */
#include "platform/serial_port.hpp"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/extra_serial_port.hpp"
#include "records/try.hpp"

namespace platform {

namespace {

// termios takes its own constants, which need not equal the rate, so the number cannot be passed
// on as it is.
std::expected<speed_t, IoError> speed_of(std::uint32_t baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return std::unexpected(IoError::invalid_input("unsupported baud rate " + std::to_string(baud)));
  }
}

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false when it passed first.
std::expected<bool, IoError> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and report a timeout
    // too early. After the deadline poll still runs once with 0, so a line that is ready counts
    // even with a limit of zero.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Errors and hang-ups count as ready: the read or write that follows reports them.
    return n > 0;
  }
}

std::expected<tcflag_t, IoError> character_size(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return std::unexpected(IoError::invalid_input("unsupported data bits " + std::to_string(data_bits)));
  }
}

}  // namespace

std::expected<SerialPort, IoError> SerialPort::open(const std::string& path, const SerialLine& line) {
  // The settings are checked before the open, so an unsupported one leaves the device untouched.
  VORLEK_TRY(speed_t speed, speed_of(line.baud));
  VORLEK_TRY(tcflag_t size, character_size(line.data_bits));
  if (line.stop_bits != 1 && line.stop_bits != 2)
    return std::unexpected(IoError::invalid_input("unsupported stop bits " + std::to_string(line.stop_bits)));
  // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK keeps the
  // open from waiting for a carrier and makes reads and writes answer EAGAIN, which the loops
  // below expect.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // From here the object owns the descriptor, so each early return closes it.
  SerialPort port(fd);
  if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(IoError::from_errno(errno));
  // Set only after the ioctl worked, so that close() does not lift a mark this object did not
  // place.
  port.exclusive_ = true;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return std::unexpected(IoError::from_errno(errno));
  ::cfmakeraw(&tio);
  // The fields are cleared before they are set, as the line keeps what its last user chose. Eight
  // data bits, odd parity and two stop bits then give CS8, PARENB, PARODD and CSTOPB. CLOCAL
  // ignores the modem control lines, and CREAD turns the receiver on.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CRTSCTS | CSIZE);
  tio.c_cflag |= size | CLOCAL | CREAD;
  if (line.parity != SerialParity::None) tio.c_cflag |= PARENB;
  if (line.parity == SerialParity::Odd) tio.c_cflag |= PARODD;
  if (line.stop_bits == 2) tio.c_cflag |= CSTOPB;
  // With software flow control on, the bytes 0x11 and 0x13 would be taken as start and stop
  // signals and go missing from binary data.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with what has arrived; the waiting is done in wait_for.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return port;
}

// Fixed at eight data bits, no parity and one stop bit. Unlike the other overload it does not ask
// for exclusive use, so other programs can still open the line.
std::expected<SerialPort, IoError> SerialPort::open(const std::string& path, std::uint32_t baud) {
  VORLEK_TRY(speed_t speed, speed_of(baud));
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  SerialPort port(fd);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return std::unexpected(IoError::from_errno(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return port;
}

// The source is left with -1, which close() ignores, so the descriptor has one owner.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), exclusive_(std::exchange(other.exclusive_, false)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    // The port held so far is closed before its number is overwritten, or it would leak. The test
    // for self-assignment keeps this from closing the very port being assigned.
    close();
    fd_ = std::exchange(other.fd_, -1);
    exclusive_ = std::exchange(other.exclusive_, false);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

// Can be called repeatedly: fd_ is -1 after the first time.
void SerialPort::close() {
  if (fd_ < 0) return;
  // The exclusive mark stays on the line while anyone else holds it open; it must not lock out the next
  // open of this process.
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

// Returns how many bytes the system accepted, which may be fewer than given: if 64 of 100 are
// taken by the deadline, the result is 64 and no error. Callers must compare the count. Accepted
// bytes may still be waiting to go out; flush() waits for them.
std::expected<std::size_t, IoError> SerialPort::write(std::span<const std::uint8_t> bytes,
                                                       std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    VORLEK_TRY(bool ready, wait_for(fd_, POLLOUT, deadline));
    if (!ready) break;
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // EAGAIN can follow a successful poll, so the loop waits again under the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A result of 0 covers an empty buffer, a passed deadline and a line that hung up; read_slice
// tells the last one apart. Bytes are returned as soon as some arrive, without waiting to fill the
// buffer.
std::expected<std::size_t, IoError> SerialPort::read(std::span<std::uint8_t> into, std::chrono::milliseconds limit) {
  if (into.empty()) return 0;
  auto deadline = Clock::now() + limit;
  for (;;) {
    VORLEK_TRY(bool ready, wait_for(fd_, POLLIN, deadline));
    if (!ready) return 0;
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    return static_cast<std::size_t>(n);
  }
}

std::expected<SerialRead, IoError> SerialPort::read_slice(std::span<std::uint8_t> into,
                                                         std::chrono::milliseconds limit) {
  // Must come before the read: asking for no bytes gives 0, which would be taken for a hang-up
  // below.
  if (into.empty()) return SerialRead{};
  auto deadline = Clock::now() + limit;
  for (;;) {
    VORLEK_TRY(bool ready, wait_for(fd_, POLLIN, deadline));
    if (!ready) return SerialRead{};
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A poll that reported the line ready and a read that gave 0 mean the other end is gone, so
    // the second value is true. A timeout returns above with a default SerialRead.
    return SerialRead{static_cast<std::size_t>(n), n == 0};
  }
}

// Waits until the output has been sent and has no time limit, unlike write().
std::expected<void, IoError> SerialPort::flush() {
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// Drops bytes that were received but not yet read; pending output is unaffected.
std::expected<void, IoError> SerialPort::discard_input() {
  if (::tcflush(fd_, TCIFLUSH) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

namespace {

std::mutex extra_ports_mutex;  // guards extra_ports
std::vector<std::string> extra_ports;

}  // namespace

ExtraSerialPort::ExtraSerialPort(std::string path) : path_(std::move(path)) {
  std::lock_guard lock(extra_ports_mutex);
  extra_ports.push_back(path_);
}

ExtraSerialPort::~ExtraSerialPort() {
  std::lock_guard lock(extra_ports_mutex);
  // Removes one entry, so when two objects name the same path, the other's entry stays listed
  // until it ends as well.
  if (auto it = std::ranges::find(extra_ports, path_); it != extra_ports.end()) extra_ports.erase(it);
}

std::expected<std::vector<SerialPortInfo>, IoError> list_serial_port_details() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    // Code and text are fetched right after the failure, since both describe the last one. The
    // message is allocated by the library and has to go back through its own function.
    IoError error = IoError::from_errno(sp_last_error_code());
    if (message != nullptr) {
      error.text = message;
      sp_free_error_message(message);
    }
    return std::unexpected(std::move(error));
  }
  // Descriptions a device does not give come as null, from which a std::string must not be built.
  const auto text = [](const char* value) { return value != nullptr ? std::string(value) : std::string(); };
  std::vector<SerialPortInfo> infos;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    SerialPortInfo info;
    info.name = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_NATIVE: info.transport = SerialTransport::Native; break;
      case SP_TRANSPORT_BLUETOOTH: info.transport = SerialTransport::Bluetooth; break;
      case SP_TRANSPORT_USB: {
        info.transport = SerialTransport::Usb;
        int vendor = 0;
        int product = 0;
        // The ids are stored only when the library knows them; otherwise they keep their defaults.
        if (sp_get_port_usb_vid_pid(*p, &vendor, &product) == SP_OK) {
          info.usb_vendor_id = static_cast<std::uint16_t>(vendor);
          info.usb_product_id = static_cast<std::uint16_t>(product);
        }
        info.manufacturer = text(sp_get_port_usb_manufacturer(*p));
        info.product = text(sp_get_port_usb_product(*p));
        break;
      }
      default: break;
    }
    infos.push_back(std::move(info));
  }
  // The names and descriptions belong to the port list, so it is freed only after they were copied
  // into strings.
  sp_free_port_list(ports);
  std::lock_guard lock(extra_ports_mutex);
  // Added after the system's ports with just a name; the other details keep their defaults.
  for (const auto& path : extra_ports) {
    SerialPortInfo info;
    info.name = path;
    infos.push_back(std::move(info));
  }
  return infos;
}

std::expected<std::vector<std::string>, IoError> list_serial_ports() {
  VORLEK_TRY(auto details, list_serial_port_details());
  std::vector<std::string> names;
  names.reserve(details.size());
  for (auto& info : details) names.push_back(std::move(info.name));
  return names;
}

}  // namespace platform
