/*
 * Hands documents to printers on a USB device path, a spooler queue or a serial port, and reports
 * failures as PrintError. Nothing stays open between calls: send and status each open their target
 * anew. The USB and serial sends loop until the whole document is taken, while the spooler send
 * makes one write inside a job that has to be started and ended in order. Only the serial status
 * talks to the printer; the other two just prove that the target opens.
 */
#include "printing/device_transports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/serial_port.hpp"
#include "printing/status_request.hpp"
#include "records/try.hpp"

namespace transport {

namespace pe = printing::print_error;
using printing::PrintError;
using printing::PrinterStatus;

namespace {


// For a write that took 0 bytes: there is no errno to report, and trying again could loop without
// end.
PrintError short_write() { return PrintError{pe::Io{"failed to write whole buffer"}}; }

// Sole owner of a descriptor. A move leaves -1 behind, so the descriptor is closed once although
// open_device moves the object into its result.
class DeviceFile {
 public:
  explicit DeviceFile(int fd) : fd_(fd) {}
  DeviceFile(DeviceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DeviceFile& operator=(DeviceFile&&) = delete;
  ~DeviceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Write-only, never created or truncated. The "/dev/" prefix alone does not make a printer ("/dev/../x"
// is any file), so only a character device is taken.
std::expected<DeviceFile, PrintError> open_device(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PrintError::from_errno(errno));
  // Owned before the checks, so both early returns below close it. fstat looks at the descriptor,
  // not the path, so the file checked is the file written to.
  DeviceFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(PrintError::from_errno(errno));
  if (!S_ISCHR(info.st_mode)) return std::unexpected(PrintError{pe::BadAddress{path + ": not a printer device"}});
  return file;
}

std::expected<platform::SerialPort, PrintError> open_port(const std::string& port, std::uint32_t baud_rate) {
  auto opened = platform::SerialPort::open(port, baud_rate);
  if (!opened) return std::unexpected(PrintError{pe::Unreachable{port + ": " + opened.error().message()}});
  return std::move(*opened);
}

constexpr std::string_view kJobTitle = "Vorlek POS";

}  // namespace

std::expected<void, PrintError> UsbTransport::send(std::span<const std::uint8_t> document) {
  VORLEK_TRY(auto file, open_device(path_));
  std::size_t done = 0;
  while (done < document.size()) {
    // A write may take only part: of 10000 bytes, 4096 taken leaves done at 4096, and the next
    // write offers the other 5904.
    ssize_t n = ::write(file.fd(), document.data() + done, document.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PrintError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(short_write());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<PrinterStatus, PrintError> UsbTransport::status() {
  VORLEK_TRY_VOID(open_device(path_));
  return PrinterStatus::Unknown;
}

std::expected<void, PrintError> SpoolerTransport::send(std::span<const std::uint8_t> document) {
  auto queue = spooler_->open_queue(printer_name_);
  if (!queue) return std::unexpected(PrintError{pe::Unreachable{printer_name_ + ": " + queue.error().text}});
  auto& q = **queue;
  // A job that did not start needs no end_job; once it has started, every return below ends it
  // first.
  if (auto started = q.start_job(kJobTitle); !started)
    return std::unexpected(PrintError{pe::Io{"StartDocPrinterW failed: " + started.error().text}});
  if (auto started = q.start_document(); !started) {
    q.end_job();
    return std::unexpected(PrintError{pe::Io{"StartPagePrinter failed: " + started.error().text}});
  }
  std::size_t written = q.write(document);
  if (written < document.size()) {
    q.end_job();
    return std::unexpected(PrintError{pe::Io{"WritePrinter wrote " + std::to_string(written) + " of " +
                                             std::to_string(document.size()) + " bytes"}});
  }
  // The spooler takes or refuses the job only here; a refusal is not a success.
  if (auto finished = q.finish_document(); !finished) {
    q.end_job();
    return std::unexpected(PrintError{pe::Io{"EndDocPrinter failed: " + finished.error().text}});
  }
  q.end_job();
  return {};
}

std::expected<PrinterStatus, PrintError> SpoolerTransport::status() {
  auto queue = spooler_->open_queue(printer_name_);
  if (!queue) return std::unexpected(PrintError{pe::Unreachable{printer_name_ + ": " + queue.error().text}});
  return PrinterStatus::Unknown;
}

std::expected<void, PrintError> SerialTransport::send(std::span<const std::uint8_t> document) {
  VORLEK_TRY(auto port, open_port(port_, baud_rate_));
  std::size_t done = 0;
  while (done < document.size()) {
    // The limit applies to each write, so a long document may take longer than limits_.send in
    // all.
    VORLEK_TRY_AS(std::size_t n, port.write(document.subspan(done), limits_.send), PrintError::from_io);
    if (n == 0) return std::unexpected(short_write());
    done += n;
  }
  VORLEK_TRY_VOID_AS(port.flush(), PrintError::from_io);
  return {};
}

std::expected<PrinterStatus, PrintError> SerialTransport::status() {
  VORLEK_TRY(auto port, open_port(port_, baud_rate_));
  auto line = limits_.line;
  // port is captured by reference, so judge_status may call this only while status runs. A failed
  // or short write, a failed flush and a read without its one byte all give nullopt, so
  // judge_status cannot tell them apart.
  return judge_status([&port, line](std::span<const std::uint8_t> request) -> std::optional<std::uint8_t> {
    auto written = port.write(request, line);
    if (!written || *written != request.size() || !port.flush()) return std::nullopt;
    std::uint8_t answer = 0;
    auto n = port.read(std::span(&answer, 1), line);
    if (!n || *n != 1) return std::nullopt;
    return answer;
  });
}

}  // namespace transport
