/*
 * Checks the parts of the transport layer that need no printer: reading a kind from text, what
 * open accepts and builds, the order of the status requests, and the sorting of system errors into
 * printer error codes. open makes a transport without touching the device, so addresses of devices
 * that do not exist succeed here.
 */
#include "printing/transport.hpp"

#include <gtest/gtest.h>

#include "printing/device_transports.hpp"
#include "printing/status_request.hpp"

namespace transport_test {

using printing::PrinterStatus;

TEST(Transport, ParseKindTakesOnlyTheExactTexts) {
  // The match is exact: a different case or a stray space gives no kind instead of a near match.
  const struct {
    std::string_view name;
    std::optional<TransportKind> expected;
  } cases[] = {
      {"network", TransportKind::Network},
      {"usb", TransportKind::Usb},
      {"windows_spooler", TransportKind::WindowsSpooler},
      {"serial", TransportKind::Serial},
      {"Network", std::nullopt},
      {"USB", std::nullopt},
      {"", std::nullopt},
      {" network", std::nullopt},
      {"serial ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transport::parse_kind(c.name), c.expected) << '"' << c.name << '"';
}

TEST(Transport, UsbAddressOutsideDevIsNotSupported) {
  auto opened = transport::open(TransportKind::Usb, "USB001", std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "printer_transport_not_supported");
  EXPECT_EQ(opened.error().message(),
            "this transport is not available on this computer: raw USB printing is only built for Linux (USB001); "
            "use the Windows spooler");
  // The address must start with /dev/ including the second slash, so /dev alone and a path after a
  // leading space both fail.
  for (std::string_view address : {"/dev", "dev/usb/lp0", "", " /dev/usb/lp0"})
    EXPECT_FALSE(transport::open(TransportKind::Usb, address, std::nullopt)) << address;
  // The prefix alone passes; nothing is opened yet.
  EXPECT_TRUE(transport::open(TransportKind::Usb, "/dev/", std::nullopt));
}

TEST(Transport, OpenContactsNothing) {
  EXPECT_TRUE(transport::open(TransportKind::WindowsSpooler, "no such queue", std::nullopt));
  EXPECT_TRUE(transport::open(TransportKind::Serial, "/dev/no-such-port", std::nullopt));
  EXPECT_TRUE(transport::open(TransportKind::Usb, "/dev/no-such-printer", std::nullopt));
  EXPECT_TRUE(transport::open(TransportKind::Network, "10.255.255.1", std::nullopt));
}

TEST(Transport, SerialBaudRateIsTheGivenOneOr9600) {
  auto without = transport::open(TransportKind::Serial, "/dev/ttyS0", std::nullopt);
  ASSERT_TRUE(without);
  // The cast to a reference throws std::bad_cast if open built another kind of transport, which
  // fails the test.
  EXPECT_EQ(dynamic_cast<transport::SerialTransport&>(**without).baud_rate(), 9600u);
  auto with = transport::open(TransportKind::Serial, "/dev/ttyS0", 19200u);
  ASSERT_TRUE(with);
  EXPECT_EQ(dynamic_cast<transport::SerialTransport&>(**with).baud_rate(), 19200u);
}

TEST(Transport, StatusJudgementSendsBothRequestsInOrderEvenUnanswered) {
  std::vector<std::vector<std::uint8_t>> asked;
  auto status = transport::judge_status([&](std::span<const std::uint8_t> request) -> std::optional<std::uint8_t> {
    // The bytes are copied because the span does not own them and they may be gone after the
    // callback returns.
    asked.emplace_back(request.begin(), request.end());
    return std::nullopt;
  });
  EXPECT_EQ(status, PrinterStatus::Unknown);
  EXPECT_EQ(asked, (std::vector<std::vector<std::uint8_t>>{{0x10, 0x04, 0x02}, {0x10, 0x04, 0x04}}));
}

TEST(Transport, SystemFailuresAreClassified) {
  namespace pe = printing::print_error;
  // EAGAIN counts as a time-out because a socket call that runs past its SO_RCVTIMEO or
  // SO_SNDTIMEO limit fails with it. EACCES belongs to neither the unreachable nor the time-out
  // group and becomes printer_io.
  const struct {
    int err;
    std::string_view code;
  } cases[] = {
      {ENOENT, "printer_unreachable"}, {ECONNREFUSED, "printer_unreachable"}, {EHOSTUNREACH, "printer_unreachable"},
      {EAGAIN, "printer_timeout"},     {ETIMEDOUT, "printer_timeout"},        {EPIPE, "printer_io"},
      {ECONNRESET, "printer_io"},      {EACCES, "printer_io"},
  };
  for (const auto& c : cases) {
    auto error = printing::PrintError::from_io(platform::IoError::from_errno(c.err));
    EXPECT_EQ(error.code(), c.code) << c.err;
  }
  // The numbers 111 and 32 in the expected texts are Linux errno values.
  auto refused = printing::PrintError::from_io(platform::IoError::from_errno(ECONNREFUSED));
  EXPECT_EQ(refused.message(), "the printer cannot be reached: Connection refused (os error 111)");
  auto broken = printing::PrintError::from_io(platform::IoError::from_errno(EPIPE));
  EXPECT_EQ(broken.message(), "writing to the printer failed: Broken pipe (os error 32)");
}

}  // namespace transport_test
