/*
 * Sorts connection failures into print errors, picks the transport for a kind of printer and turns
 * a printer's status bytes into one state. open only builds the object, so a printer that cannot
 * be reached shows up later, when the transport is used. judge_status does the asking and leaves
 * the decision to judge_answers, which needs no connection.
 */
#include "printing/transport.hpp"

#include <cerrno>

#include "printing/device_transports.hpp"
#include "printing/network_transport.hpp"
#include "printing/status_request.hpp"

namespace printing {

PrintError PrintError::from_io(const platform::IoError& error) {
  namespace pe = print_error;
  const auto& category = error.code.category();
  // The errno values below mean something only in these two categories; the same number from
  // another category is a different error and falls through to Io with its message.
  if (category == std::system_category() || category == std::generic_category()) {
    switch (error.code.value()) {
      case ENOENT:
      case ECONNREFUSED:
      case EHOSTUNREACH: return PrintError{pe::Unreachable{error.message()}};
      // EAGAIN counts as a timeout because a socket with a receive limit reports it when the limit
      // runs out.
      case EAGAIN:
      case ETIMEDOUT: return PrintError{pe::Timeout{}};
      default: break;
    }
  }
  return PrintError{pe::Io{error.message()}};
}

PrintError PrintError::from_errno(int err) { return from_io(platform::IoError::from_errno(err)); }

}  // namespace printing

namespace transport {

using printing::PrinterStatus;

std::optional<TransportKind> parse_kind(std::string_view name) {
  const auto& texts = json::EnumTexts<TransportKind>::texts;
  // The index becomes the enum value, so the texts must stand in the order of the enumerators,
  // counted from 0.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (name == texts[i]) return static_cast<TransportKind>(i);
  return std::nullopt;
}

std::string with_default_port(std::string_view address) {
  if (address.find(':') != std::string_view::npos) return std::string(address);
  return std::string(address) + ":9100";
}

std::expected<std::unique_ptr<PrinterTransport>, printing::PrintError> open(TransportKind kind, std::string_view address,
                                                                         std::optional<std::uint32_t> baud_rate) {
  switch (kind) {
    case TransportKind::Network: return std::make_unique<NetworkTransport>(with_default_port(address));
    case TransportKind::Usb:
      if (!address.starts_with("/dev/"))
        return std::unexpected(printing::PrintError{printing::print_error::TransportNotSupported{
            "raw USB printing is only built for Linux (" + std::string(address) + "); use the Windows spooler"}});
      return std::make_unique<UsbTransport>(std::string(address));
    case TransportKind::WindowsSpooler:
      return std::make_unique<SpoolerTransport>(std::string(address), platform::system_spooler());
    case TransportKind::Serial: return std::make_unique<SerialTransport>(std::string(address), baud_rate.value_or(9600));
  }
  return std::unexpected(printing::PrintError{printing::print_error::TransportNotSupported{"unknown transport"}});
}

PrinterStatus judge_answers(std::optional<std::uint8_t> offline_cause, std::optional<std::uint8_t> paper) {
  // Both bits must be set: 0x60 means paper out, 0x20 alone does not.
  if (paper && (*paper & 0x20) && (*paper & 0x40)) return PrinterStatus::PaperOut;
  if (!offline_cause) return PrinterStatus::Unknown;
  // The order decides when several bits are set: 0x24 has the cover and paper bits and gives
  // CoverOpen.
  if (*offline_cause & 0x04) return PrinterStatus::CoverOpen;
  if (*offline_cause & 0x20) return PrinterStatus::PaperOut;
  if (*offline_cause & 0x40) return PrinterStatus::Offline;
  return PrinterStatus::Ready;
}

PrinterStatus judge_status(const StatusQuery& query) {
  static constexpr std::uint8_t offline_cause[] = {0x10, 0x04, 0x02};
  static constexpr std::uint8_t paper[] = {0x10, 0x04, 0x04};
  // Two statements and not two call arguments, because C++ leaves the order of arguments open and
  // the offline request is to go first.
  auto first = query(offline_cause);
  auto second = query(paper);
  return judge_answers(first, second);
}

}  // namespace transport
