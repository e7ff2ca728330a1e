#pragma once
// The failure of a printer transport. The code belongs to the kind, whatever text it carries.
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"
#include "records/coded_error.hpp"

#include "printing/printer_status.hpp"

namespace printing {

namespace print_error {
struct BadAddress {
  static constexpr std::string_view code = "printer_bad_address";
  std::string text;
  std::string message() const { return "the printer address is not valid: " + text; }
};
struct Unreachable {
  static constexpr std::string_view code = "printer_unreachable";
  std::string text;
  std::string message() const { return "the printer cannot be reached: " + text; }
};
struct Timeout {
  static constexpr std::string_view code = "printer_timeout";
  std::string message() const { return "the printer did not answer in time"; }
};
struct Io {
  static constexpr std::string_view code = "printer_io";
  std::string text;
  std::string message() const { return "writing to the printer failed: " + text; }
};
struct TransportNotSupported {
  static constexpr std::string_view code = "printer_transport_not_supported";
  std::string text;
  std::string message() const { return "this transport is not available on this computer: " + text; }
};
struct NotReady {
  static constexpr std::string_view code = "printer_not_ready";
  PrinterStatus status = PrinterStatus::Unknown;
  std::string message() const {
    return "the printer reports a problem: " + std::string(printer_status_name(status));
  }
};
}  // namespace print_error

struct PrintError
    : coded::Error<
      print_error::BadAddress, print_error::Unreachable, print_error::Timeout, print_error::Io,
      print_error::TransportNotSupported, print_error::NotReady> {
  // A system failure of a socket, port or device: not found, refused and unreachable → Unreachable; would
  // block and timed out → Timeout; anything else → Io, each with the system's text.
  static PrintError from_io(const platform::IoError& error);
  // The same for an operating-system error number.
  static PrintError from_errno(int err);
};

}  // namespace printing
