#include "platform/serial_port.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pty_pair.hpp"

namespace serial_port_test {

using namespace std::chrono_literals;
using testing_support::PtyPair;

TEST(SerialPort, OpeningSetsTheLineSpeed) {
  const struct {
    std::uint32_t baud;
    speed_t speed;
  } cases[] = {{1200, B1200}, {9600, B9600}, {19200, B19200}, {115200, B115200}};
  for (const auto& c : cases) {
    PtyPair pty;
    auto port = platform::SerialPort::open(pty.path(), c.baud);
    ASSERT_TRUE(port) << c.baud;
    EXPECT_EQ(pty.speed(), c.speed) << c.baud;
  }
}

TEST(SerialPort, UnknownSpeedAndMissingOrNonTerminalFilesDoNotOpen) {
  PtyPair pty;
  auto odd = platform::SerialPort::open(pty.path(), 12345);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "unsupported baud rate 12345");
  auto missing = platform::SerialPort::open("/dev/no-such-tty", 9600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code.value(), ENOENT);
  auto not_a_line = platform::SerialPort::open("/dev/null", 9600);
  ASSERT_FALSE(not_a_line);
  EXPECT_EQ(not_a_line.error().code.value(), ENOTTY);
}

TEST(SerialPort, RawBytesGoOutAndComeInUnchanged) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), 9600);
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> out{'W', '\n', '\r', 0x00, 0x03, 0x11, 0x13, 0xFF};
  auto written = port->write(out, 1s);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, out.size());
  ASSERT_TRUE(port->flush());
  EXPECT_EQ(pty.read_master(out.size()), out);

  const std::vector<std::uint8_t> in{'+', '0', '1', '.', '2', '5', 'k', 'g', '\r', '\n', 0x13};
  ASSERT_EQ(::write(pty.master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[64];
  while (got.size() < in.size()) {
    auto n = port->read(buffer, 1s);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    got.insert(got.end(), buffer, buffer + *n);
  }
  EXPECT_EQ(got, in);
}

TEST(SerialPort, ReadWithNothingArrivingAnswersZeroAfterTheLimit) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), 9600);
  ASSERT_TRUE(port);
  std::uint8_t buffer[4];
  auto started = std::chrono::steady_clock::now();
  auto n = port->read(buffer, 150ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 1s);
}

TEST(SerialPort, DiscardDropsWhatArrivedBefore) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), 9600);
  ASSERT_TRUE(port);
  ASSERT_EQ(::write(pty.master(), "old", 3), 3);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(port->discard_input());
  ASSERT_EQ(::write(pty.master(), "new", 3), 3);
  std::uint8_t buffer[8];
  auto n = port->read(buffer, 1s);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, buffer + *n), "new");
}

TEST(SerialPort, ListingLeavesOutPseudoTerminals) {
  PtyPair pty;
  auto ports = platform::list_serial_ports();
  ASSERT_TRUE(ports) << ports.error().message();
  EXPECT_EQ(std::find(ports->begin(), ports->end(), pty.path()), ports->end());
}

}  // namespace serial_port_test
