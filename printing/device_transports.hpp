#pragma once
// The printers reached through the computer: a USB device path, the print spooler and a serial port.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/spooler.hpp"
#include "printing/transport.hpp"

namespace transport {

// A printer's device file ("/dev/usb/lp0"), written to and never created or truncated.
class UsbTransport final : public PrinterTransport {
 public:
  explicit UsbTransport(std::string path) : path_(std::move(path)) {}
  std::expected<void, printing::PrintError> send(std::span<const std::uint8_t> document) override;
  // Opens and closes the path; nothing is sent, so the answer is Unknown.
  std::expected<printing::PrinterStatus, printing::PrintError> status() override;

 private:
  std::string path_;
};

// One raw job titled "Vorlek POS" in a spooler queue.
class SpoolerTransport final : public PrinterTransport {
 public:
  SpoolerTransport(std::string printer_name, std::shared_ptr<platform::Spooler> spooler)
      : printer_name_(std::move(printer_name)), spooler_(std::move(spooler)) {}
  std::expected<void, printing::PrintError> send(std::span<const std::uint8_t> document) override;
  // Opens and closes the queue; nothing is sent, so the answer is Unknown.
  std::expected<printing::PrinterStatus, printing::PrintError> status() override;

 private:
  std::string printer_name_;
  std::shared_ptr<platform::Spooler> spooler_;
};

struct SerialLimits {
  std::chrono::milliseconds line{800};   // each read and write of a status request
  std::chrono::milliseconds send{10000};  // each write of a document
};

// 8 data bits, no parity, 1 stop bit, no flow control.
class SerialTransport final : public PrinterTransport {
 public:
  SerialTransport(std::string port, std::uint32_t baud_rate, SerialLimits limits = {})
      : port_(std::move(port)), baud_rate_(baud_rate), limits_(limits) {}
  std::expected<void, printing::PrintError> send(std::span<const std::uint8_t> document) override;
  std::expected<printing::PrinterStatus, printing::PrintError> status() override;

  std::uint32_t baud_rate() const { return baud_rate_; }

 private:
  std::string port_;
  std::uint32_t baud_rate_;
  SerialLimits limits_;
};

}  // namespace transport
