/*
 * Exercises the serial port class against pseudo terminals: the test holds the master side and
 * plays the device, while the port opens the slave by its path. The tests cover the two ways of
 * opening, by speed alone and with a full framing, then raw transfer, timed reads, discarding
 * input and the listing of ports. Settings made by the port are read back from the terminal
 * itself, not from the port.
 */
#include "platform/serial_port.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "platform/extra_serial_port.hpp"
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

// A speed outside the supported ones is refused with a message of its own, while the other two
// failures carry the system's error code.
TEST(SerialPort, UnknownSpeedAndMissingOrNonTerminalFilesDoNotOpen) {
  PtyPair pty;
  auto odd = platform::SerialPort::open(pty.path(), 12345);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "unsupported baud rate 12345");
  auto missing = platform::SerialPort::open("/dev/no-such-tty", 9600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code.value(), ENOENT);
  // /dev/null opens like a device but is no terminal, so the refusal comes from the terminal
  // calls.
  auto not_a_line = platform::SerialPort::open("/dev/null", 9600);
  ASSERT_FALSE(not_a_line);
  EXPECT_EQ(not_a_line.error().code.value(), ENOTTY);
}

TEST(SerialPort, RawBytesGoOutAndComeInUnchanged) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), 9600);
  ASSERT_TRUE(port);
  // A terminal left in its usual mode would alter or act on several of these: a line feed gains a
  // carriage return on output, 0x03 interrupts, and 0x11 and 0x13 start and stop the flow.
  const std::vector<std::uint8_t> out{'W', '\n', '\r', 0x00, 0x03, 0x11, 0x13, 0xFF};
  auto written = port->write(out, 1s);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, out.size());
  ASSERT_TRUE(port->flush());
  EXPECT_EQ(pty.read_master(out.size()), out);

  // On input the usual mode would turn the carriage return into a line feed and swallow the final
  // 0x13.
  const std::vector<std::uint8_t> in{'+', '0', '1', '.', '2', '5', 'k', 'g', '\r', '\n', 0x13};
  ASSERT_EQ(::write(pty.master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[64];
  // A read may give only part of what was sent, so the pieces are gathered. A read that times out
  // gives 0 and ends the test, so the loop cannot run on forever.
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
  // The lower bound leaves 10 ms of slack under the 150 ms limit; the upper one shows that the
  // read does not wait much longer than asked.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 1s);
}

TEST(SerialPort, DiscardDropsWhatArrivedBefore) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), 9600);
  ASSERT_TRUE(port);
  ASSERT_EQ(::write(pty.master(), "old", 3), 3);
  // Gives "old" time to reach the slave's input. Bytes still on their way when the input is
  // discarded would turn up in the read below.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(port->discard_input());
  ASSERT_EQ(::write(pty.master(), "new", 3), 3);
  // Eight bytes have room for "oldnew", so an "old" that survived would show in front.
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

TEST(SerialPort, AnExtraPortIsListedOnlyWhileItLives) {
  PtyPair pty;
  // True only when the listing succeeds and names the path exactly once, so a double entry counts
  // as not listed.
  const auto listed = [&] {
    auto ports = platform::list_serial_ports();
    return ports && std::ranges::count(*ports, pty.path()) == 1;
  };
  {
    platform::ExtraSerialPort extra(pty.path());
    EXPECT_TRUE(listed());
  }
  EXPECT_FALSE(listed());
}

TEST(SerialPort, OpeningWithAFramingSetsSpeedAndStopBits) {
  // A pty keeps neither parity nor a character size other than 8 bits, so only these show.
  const struct {
    // The values are speed, data bits, parity and stop bits, in that order.
    platform::SerialLine line;
    speed_t speed;
    bool two_stop_bits;
  } cases[] = {
      {{9600, 7, platform::SerialParity::Even, 1}, B9600, false},
      {{2400, 8, platform::SerialParity::Odd, 2}, B2400, true},
      {{300, 8, platform::SerialParity::None, 1}, B300, false},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    // The master side keeps its own framing; the line's is read at the slave, opened before the port
    // takes it for itself.
    const int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    auto port = platform::SerialPort::open(pty.path(), c.line);
    ASSERT_TRUE(port) << port.error().message();
    // The settings belong to the terminal and not to one descriptor, so what the port set can be
    // read through this one.
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave, &tio), 0);
    ::close(slave);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed) << c.line.baud;
    // CSTOPB set means two stop bits, clear means one.
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop_bits) << c.line.baud;
  }
}

TEST(SerialPort, AFramedOpenTakesThePortForItselfUntilItIsClosed) {
  PtyPair pty;
  // Opened before, as the port refuses later opens (except to root, which may always open).
  const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  int exclusive = 0;
  {
    auto port = platform::SerialPort::open(pty.path(), platform::SerialLine{});
    ASSERT_TRUE(port);
    // TIOCGEXCL writes 1 while the terminal is in exclusive mode, whichever descriptor asks.
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
  }
  // The other descriptor has kept the terminal open all along, so the 0 shows that the port gave
  // up its claim when it was destroyed.
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(other);

  // The port is free again by now, so these refusals are about the framing and not about an
  // earlier claim.
  const auto nine_bits = platform::SerialPort::open(pty.path(), platform::SerialLine{9600, 9, {}, 1});
  ASSERT_FALSE(nine_bits);
  EXPECT_EQ(nine_bits.error().message(), "unsupported data bits 9");
  const auto three_stops = platform::SerialPort::open(pty.path(), platform::SerialLine{9600, 8, {}, 3});
  ASSERT_FALSE(three_stops);
  EXPECT_EQ(three_stops.error().message(), "unsupported stop bits 3");
}

TEST(SerialPort, ATimedReadTellsNothingYetFromBytes) {
  PtyPair pty;
  auto port = platform::SerialPort::open(pty.path(), platform::SerialLine{});
  ASSERT_TRUE(port);
  std::uint8_t into[16];
  const auto nothing = port->read_slice(into, 20ms);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->count, 0u);
  // A count of 0 has two meanings, and this flag tells them apart: nothing has come yet, or the
  // line has ended.
  EXPECT_FALSE(nothing->ended);
  // Two of the bytes have the high bit set, which a line cut to 7 bits would lose.
  const std::uint8_t sent[] = {0x57, 0x80, 0xFF};
  ASSERT_EQ(::write(pty.master(), sent, sizeof sent), 3);
  const auto read = port->read_slice(into, 1s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->count, 3u);
  EXPECT_TRUE(std::equal(sent, sent + 3, into));
}

}  // namespace serial_port_test
