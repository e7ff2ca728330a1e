/*
 * Runs the network transport against real loopback sockets and checks what reaches the printer and
 * which error or status comes back. Successful sends and status answers are read back from the
 * connections that FakeNetworkPrinter recorded. Peers that refuse, stay silent or stop reading are
 * plain sockets instead, some of them held by HeldPort, because those cases need a port that fails
 * in one fixed way. kQuick keeps the waits short.
 */
#include "printing/network_transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <numeric>

#include "tests/support/fake_network_printer.hpp"

namespace network_transport_test {

using printing::PrinterStatus;
using testing_support::FakeNetworkPrinter;
namespace pe = printing::print_error;

// In order: the connect, send and receive limits. The connect time-out test measures against the
// 500 ms here, so a change also moves its 450 ms and 2500 ms bounds.
const transport::NetworkLimits kQuick{std::chrono::milliseconds(500), std::chrono::milliseconds(2000),
                                      std::chrono::milliseconds(150)};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Adding i / 251 keeps the bytes from repeating every 256 positions: i * 7 alone gives 0 at both
  // 0 and 256, but with the extra term byte 256 is 1792 + 1, which is 1 after the cast. A lost or
  // swapped block of 256 bytes therefore shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A loopback socket that holds a port: bound and not listening (connections refused), or listening with
// a backlog of 0 and one connection parked in it (further connections get no answer).
class HeldPort {
 public:
  explicit HeldPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the system choose a free one. getsockname writes the choice back into
    // addr, and both port_ and the parked connect depend on that.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) {
      ::listen(fd_, 0);
      parked_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(parked_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~HeldPort() {
    if (parked_ >= 0) ::close(parked_);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int parked_ = -1;
  std::uint16_t port_ = 0;
};

TEST(NetworkTransport, SendsTheWholeDocumentThenShutsTheSendingSide) {
  FakeNetworkPrinter printer;
  auto document = pattern(300000);
  transport::NetworkTransport t(printer.address(), kQuick);
  ASSERT_TRUE(t.send(document));
  auto got = printer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, document);
  EXPECT_TRUE(got[0].sending_side_shut);
}

TEST(NetworkTransport, EmptyDocumentConnectsShutsAndSucceeds) {
  FakeNetworkPrinter printer;
  transport::NetworkTransport t(printer.address(), kQuick);
  ASSERT_TRUE(t.send({}));
  auto got = printer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].bytes.empty());
  EXPECT_TRUE(got[0].sending_side_shut);
}

TEST(NetworkTransport, AddressWithoutPortGetsPort9100) {
  const struct {
    std::string_view address, expected;
  } cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {"192.168.1.50:9101", "192.168.1.50:9101"},
      {"printer.local", "printer.local:9100"},
      {"fe80::1", "fe80::1"},
      {"[fe80::1]:9100", "[fe80::1]:9100"},
  };
  // The colon decides: without one, :9100 is added; with one, the text stays as it is, even
  // fe80::1, which has no port. A transport made by open must follow the same rule.
  for (const auto& c : cases) {
    EXPECT_EQ(transport::with_default_port(c.address), c.expected) << c.address;
    auto opened = transport::open(TransportKind::Network, c.address, std::nullopt);
    ASSERT_TRUE(opened) << c.address;
    auto* network = dynamic_cast<transport::NetworkTransport*>(opened->get());
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->address(), c.expected);
  }
}

TEST(NetworkTransport, BracketedIpv6LoopbackConnects) {
  // The fake listens on IPv4 only; an IPv6 listener stands in for the printer here.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::listen(fd, 4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  transport::NetworkTransport t("[::1]:" + std::to_string(ntohs(addr.sin6_port)), kQuick);
  const std::uint8_t document[] = {0x1B, 0x40, 'h', 'i'};
  EXPECT_TRUE(t.send(document));
  int conn = ::accept(fd, nullptr, nullptr);
  std::uint8_t got[8] = {};
  // MSG_WAITALL waits for the full 8 bytes or the end of the stream, so a result of 4 also shows
  // that the sender ended its side after the document.
  EXPECT_EQ(::recv(conn, got, sizeof got, MSG_WAITALL), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + 4), std::vector<std::uint8_t>(document, document + 4));
  ::close(conn);
  ::close(fd);
}

TEST(NetworkTransport, UnusableAddressesAreBadAddressesForSendAndStatus) {
  // Where the address ends in a bare colon, the expected text has two: one from the address and
  // one from the message. 65536 is one above the largest port number.
  const struct {
    std::string address;
    std::string message_start;
  } cases[] = {
      // "fe80::1" has a ":", so it keeps no default port and its host part "fe80:" cannot be resolved.
      {"fe80::1", "the printer address is not valid: fe80::1: "},
      {"127.0.0.1:printer", "the printer address is not valid: 127.0.0.1:printer: "},
      {"127.0.0.1:65536", "the printer address is not valid: 127.0.0.1:65536: "},
      {"127.0.0.1:", "the printer address is not valid: 127.0.0.1:: "},
      {"127.0.0.1:-1", "the printer address is not valid: 127.0.0.1:-1: "},
  };
  for (const auto& c : cases) {
    transport::NetworkTransport t(c.address, kQuick);
    auto sent = t.send(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_FALSE(sent) << c.address;
    EXPECT_TRUE(sent.error().is<pe::BadAddress>()) << c.address;
    EXPECT_TRUE(sent.error().message().starts_with(c.message_start)) << sent.error().message();
    EXPECT_GT(sent.error().message().size(), c.message_start.size()) << c.address;
    auto status = t.status();
    ASSERT_FALSE(status) << c.address;
    EXPECT_TRUE(status.error().is<pe::BadAddress>()) << c.address;
  }
}

TEST(NetworkTransport, RefusedConnectionIsUnreachableWithTheSystemText) {
  HeldPort closed(false);
  transport::NetworkTransport t(closed.address(), kQuick);
  auto sent = t.send(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "printer_unreachable");
  EXPECT_EQ(sent.error().message(), "the printer cannot be reached: Connection refused (os error 111)");
  auto status = t.status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), "printer_unreachable");
}

TEST(NetworkTransport, PrinterThatNeverAcceptsTimesOutAtTheConnectLimit) {
  HeldPort full(true);
  transport::NetworkTransport t(full.address(), kQuick);
  auto started = std::chrono::steady_clock::now();
  auto sent = t.send(std::vector<std::uint8_t>{1});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "the printer did not answer in time");
  EXPECT_EQ(sent.error().code(), "printer_timeout");
  // At least 450 ms shows that the connect waited instead of failing at once, with 50 ms of slack
  // under the limit. The 2500 ms ceiling equals the connect and send limits together, 500 + 2000.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  auto status = t.status();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is<pe::Timeout>());
}

TEST(NetworkTransport, PrinterThatStopsReadingTimesOutAtTheSendLimit) {
  // Connected but never accepted nor read: the buffers fill and a send blocks.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connections queued on this socket take their buffer size from it, so it is set before listen.
  // A small buffer fills sooner and blocks the sender earlier.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 4);
  transport::NetworkTransport t("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                                {std::chrono::milliseconds(500), std::chrono::milliseconds(200),
                                 std::chrono::milliseconds(150)});
  // 64 << 20 is 67,108,864 bytes, far more than ordinary socket buffers hold, so the 200 ms send
  // limit has to end the call.
  auto sent = t.send(std::vector<std::uint8_t>(64 << 20, 0x41));
  ::close(fd);
  // The socket is closed before this check because a failed ASSERT returns from the test at once.
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "the printer did not answer in time");
}

TEST(NetworkTransport, DefaultLimitsAreThreeSecondsTenSecondsAnd800Ms) {
  transport::NetworkLimits limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(3));
  EXPECT_EQ(limits.send, std::chrono::seconds(10));
  EXPECT_EQ(limits.receive, std::chrono::milliseconds(800));
}

struct StatusCase {
  std::optional<std::uint8_t> offline_cause, paper;
  PrinterStatus expected;
};

// 0x56 is 0x16 with 0x40 added and still gives CoverOpen, while 0x52 has the 0x40 without the 0x04
// and gives Offline. As a paper answer 0x52 is still Ready; it takes 0x72 to give PaperOut. With
// no first answer the result is Unknown unless the paper answer gives PaperOut; with no second
// answer, a first answer of 0x12 is enough for Ready.
const StatusCase kStatusCases[] = {
    {0x12, 0x12, PrinterStatus::Ready},       {0x16, 0x12, PrinterStatus::CoverOpen},
    {0x56, 0x12, PrinterStatus::CoverOpen},   {0x32, 0x12, PrinterStatus::PaperOut},
    {0x52, 0x12, PrinterStatus::Offline},     {0x12, 0x1E, PrinterStatus::Ready},
    {0x12, 0x72, PrinterStatus::PaperOut},    {std::nullopt, 0x72, PrinterStatus::PaperOut},
    {0x12, 0x52, PrinterStatus::Ready},       {std::nullopt, 0x12, PrinterStatus::Unknown},
    {std::nullopt, std::nullopt, PrinterStatus::Unknown}, {0x12, std::nullopt, PrinterStatus::Ready},
};

TEST(NetworkTransport, StatusAsksBothRequestsAndJudgesTheAnswers) {
  for (const auto& c : kStatusCases) {
    FakeNetworkPrinter printer({{2, c.offline_cause}, {4, c.paper}});
    transport::NetworkTransport t(printer.address(), kQuick);
    auto status = t.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.expected) << int(c.offline_cause.value_or(0)) << " " << int(c.paper.value_or(0));
    auto got = printer.connections(1);
    ASSERT_EQ(got.size(), 1u);
    // Both three-byte requests arrive on one connection in this order, also in the cases where the
    // first goes unanswered. Their last bytes, 2 and 4, are the keys given to the fake.
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x10, 0x04, 0x02, 0x10, 0x04, 0x04}));
  }
}

}  // namespace network_transport_test
