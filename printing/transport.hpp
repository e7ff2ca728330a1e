#pragma once
// Carrying a finished printer document to a printer, and asking a receipt printer for its state. Each call
// opens its own connection and closes it before returning.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "printing/print_error.hpp"
#include "printing/printer_status.hpp"
#include "records/printer_transport.hpp"

namespace transport {

class PrinterTransport {
 public:
  virtual ~PrinterTransport() = default;
  // Returns once every byte is handed to the connection and the connection is closed.
  virtual std::expected<void, printing::PrintError> send(std::span<const std::uint8_t> document) = 0;
  virtual std::expected<printing::PrinterStatus, printing::PrintError> status() = 0;
};

// The exact text of a kind ("network", "usb", "windows_spooler", "serial"); none for anything else.
std::optional<TransportKind> parse_kind(std::string_view name);

// The address as it is when it contains ":", else with ":9100" appended.
std::string with_default_port(std::string_view address);

// Contacts nothing; the only failure is a USB address outside "/dev/".
std::expected<std::unique_ptr<PrinterTransport>, printing::PrintError> open(TransportKind kind, std::string_view address,
                                                                         std::optional<std::uint32_t> baud_rate);

}  // namespace transport
