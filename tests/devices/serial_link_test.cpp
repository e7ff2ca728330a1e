/*
 * Tests how the serial link code checks settings, opens a port, lists ports, maps system errors to
 * scale errors and moves bytes. Port lists are injected as callables, so a test decides which
 * ports the system seems to have, and that choice often decides the error: the same errno can mean
 * a busy port or a missing scale. Settings, listing and error mapping are checked through tables
 * or fixed lists. The read, send and discard tests run a real link against a ScaleSimulator, whose
 * port is opened by name like any other.
 */
#include "devices/serial_link.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/scale_simulator.hpp"

namespace serial_link_test {

namespace {

namespace serial = scale::serial;
namespace e = scale::scale_error;
using namespace std::chrono_literals;
using platform::IoError;
using platform::SerialPortInfo;
using platform::SerialTransport;
using testing_support::ScaleSimulator;
using Infos = std::vector<SerialPortInfo>;

// The ids and names default to absent or empty, so a test spells them out only where the expected
// entry depends on them.
SerialPortInfo info(std::string name, SerialTransport transport, std::optional<std::uint16_t> vendor = {},
                    std::optional<std::uint16_t> product = {}, std::string manufacturer_name = {},
                    std::string product_name = {}) {
  return {std::move(name), transport, vendor, product, std::move(manufacturer_name), std::move(product_name)};
}

// The lambda holds its own copy of the ports and returns a fresh copy on each call, so one list
// can be asked repeatedly and outlives the caller's vector.
serial::PortList listing(Infos infos) {
  return [infos] { return std::expected<Infos, IoError>(infos); };
}
// Gives every name the transport Other, for tests in which only the presence of a name matters.
serial::PortList listing_names(std::vector<std::string> names) {
  Infos infos;
  for (auto& name : names) infos.push_back(info(std::move(name), SerialTransport::Other));
  return listing(std::move(infos));
}
// A list whose reading itself fails, as opposed to one that is read and turns out empty.
serial::PortList unreadable_list() {
  return [] { return std::expected<Infos, IoError>(std::unexpect, IoError::from_errno(EACCES)); };
}

// Settings that pass validation, so that whatever a test then sees comes from the port or the
// list.
SerialSettings settings_8n1(std::string port) { return {std::move(port), 9600, 8, Parity::None, 1}; }

// A simulator that answers nothing, and a link to it that finds its port in the list.
struct QuietScale {
  // Must stay declared before the link: members are initialized in this order, and the link's
  // initializer asks the simulator for its port.
  ScaleSimulator simulator{testing_support::requests_of(1), nullptr};
  serial::SerialLink link = *serial::open(settings_8n1(simulator.port()), listing_names({simulator.port()}));
};

// Rows with several bad values pin the order of the checks. The first row is wrong in port, baud,
// data bits and stop bits and must name the port; with the port fixed, the same values must name
// the baud rate, and so on. A port of blanks counts as no port.
TEST(SerialSettingsCheck, RefusesInTheOrderPortBaudDataBitsStopBits) {
  const struct {
    SerialSettings settings;
    const char* refusal;
  } cases[] = {
      {{"   ", 14400, 9, Parity::None, 3}, "choose the serial port the scale is plugged into"},
      {{"", 9600, 8, Parity::None, 1}, "choose the serial port the scale is plugged into"},
      {{"COM3", 14400, 9, Parity::None, 3}, "14400 is not a baud rate scales use"},
      {{"COM3", 0, 8, Parity::None, 1}, "0 is not a baud rate scales use"},
      {{"COM3", 9600, 9, Parity::None, 3}, "data bits must be 7 or 8"},
      {{"COM3", 9600, 6, Parity::None, 1}, "data bits must be 7 or 8"},
      {{"COM3", 9600, 7, Parity::Even, 3}, "stop bits must be 1 or 2"},
      {{"COM3", 9600, 8, Parity::None, 0}, "stop bits must be 1 or 2"},
  };
  for (const auto& c : cases) {
    const auto checked = c.settings.validate();
    // An assertion rather than an expectation, since error() may only be read when validation has
    // failed.
    ASSERT_FALSE(checked) << c.refusal;
    EXPECT_EQ(checked.error(), c.refusal);
  }
  // Every accepted baud rate, paired with 7 data bits, odd parity and 2 stop bits, so these less
  // common values are shown to pass too.
  for (const std::uint32_t baud : {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
    EXPECT_TRUE((SerialSettings{"COM3", baud, 7, Parity::Odd, 2}.validate())) << baud;
}

// The port exists and is listed, so only the settings can cause the refusal. The message is the
// text from validate() behind the prefix of a Refused error.
TEST(SerialOpen, RefusedSettingsOpenNothing) {
  const auto link = serial::open({"/dev/null", 14400, 8, Parity::None, 1}, listing_names({"/dev/null"}));
  ASSERT_FALSE(link);
  ASSERT_TRUE(link.error().is<e::Refused>());
  EXPECT_EQ(link.error().message(), "the scale refused the command: 14400 is not a baud rate scales use");
}

// The list breaks ties the errno leaves open. ENODEV, ENXIO and EBUSY mean another program holds
// the port while it is listed, and a missing scale once it is not; EIO likewise turns from
// unexpected to not connected. ENOENT is not connected even for a listed port, and EPERM and
// EINVAL stay refusals even for an unlisted one.
TEST(SerialOpen, EachSystemAnswerBecomesItsScaleError) {
  const auto listed = listing_names({"COM3"});
  const auto unlisted = listing_names({"COM4"});
  const struct {
    int err;
    const serial::PortList* ports;
    const char* message;
  } cases[] = {
      {ENOENT, &listed, "the scale is not connected"},
      {ENODEV, &listed, "another program is using the serial port com3; close it and try again"},
      {ENODEV, &unlisted, "the scale is not connected"},
      {ENXIO, &listed, "another program is using the serial port com3; close it and try again"},
      {ENXIO, &unlisted, "the scale is not connected"},
      {EBUSY, &listed, "another program is using the serial port com3; close it and try again"},
      {EBUSY, &unlisted, "the scale is not connected"},
      {EACCES, &listed,
       "the scale refused the command: this till may not open the serial port (Permission denied (os error 13)); "
       "on Linux the till user must be in the vorlek or dialout group"},
      {EPERM, &unlisted,
       "the scale refused the command: this till may not open the serial port (Operation not permitted (os error "
       "1)); on Linux the till user must be in the vorlek or dialout group"},
      {EINVAL, &unlisted, "the scale refused the command: Invalid argument (os error 22)"},
      {EIO, &listed,
       "the scale sent something unexpected: the serial port could not be opened: Input/output error (os error 5)"},
      {EIO, &unlisted, "the scale is not connected"},
  };
  for (const auto& c : cases) {
    // The port as configured, in other case than listed.
    const auto error = serial::open_failure(IoError::from_errno(c.err), "com3", *c.ports);
    EXPECT_EQ(error.message(), c.message) << c.err;
  }
}

// Here the error comes from really opening a path that does not exist, not from a constructed
// IoError.
TEST(SerialOpen, AMissingPortIsNotConnected) {
  const auto link = serial::open(settings_8n1("/dev/no-such-scale-port"), listing_names({}));
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is<e::NotConnected>());
}

// Names compare as bytes, not as numbers: COM10 comes before COM2 because '1' is less than '2'.
// Both COM2 entries stay, as equal names are not merged. A USB description joins manufacturer and
// product with a space, and with an empty manufacturer it is just "Cable", without a leading
// space.
TEST(SerialPortList, ListsKindsAndDescriptionsSortedByteByByte) {
  const auto ports = serial::list_ports(listing({
      info("COM5", SerialTransport::Bluetooth),
      info("COM2", SerialTransport::Native),
      info("COM10", SerialTransport::Usb, 0x0403, 0x6001, "FTDI", "FT232R USB UART"),
      info("COM7", SerialTransport::Usb, 1, 2, "", "Cable"),
      info("COM8", SerialTransport::Usb, 3, 4),
      info("COM9", SerialTransport::Other),
      info("COM2", SerialTransport::Other),
  }));
  const std::vector<SerialPortEntry> expected{
      {"COM10", SerialPortKind::Usb, "FTDI FT232R USB UART", 0x0403, 0x6001},
      {"COM2", SerialPortKind::Pci, "Built-in serial port", std::nullopt, std::nullopt},
      {"COM2", SerialPortKind::Other, "", std::nullopt, std::nullopt},
      {"COM5", SerialPortKind::Bluetooth, "Bluetooth serial port", std::nullopt, std::nullopt},
      {"COM7", SerialPortKind::Usb, "Cable", 1, 2},
      {"COM8", SerialPortKind::Usb, "", 3, 4},
      {"COM9", SerialPortKind::Other, "", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(ports, expected);
}

// A failed listing gives the same empty result as a machine without ports; the caller gets no
// error to handle.
TEST(SerialPortList, IsEmptyWithNoPortsOrAnUnreadableList) {
  EXPECT_TRUE(serial::list_ports(listing({})).empty());
  EXPECT_TRUE(serial::list_ports(unreadable_list()).empty());
}

// Case is ignored but the whole name must match: COM3 is not found in COM33. An unreadable list
// counts as not listing the port.
TEST(SerialPortList, FindsAPortIgnoringCase) {
  EXPECT_TRUE(serial::port_listed("com3", listing_names({"COM1", "COM3"})));
  EXPECT_FALSE(serial::port_listed("COM3", listing_names({"COM33"})));
  EXPECT_FALSE(serial::port_listed("COM3", unreadable_list()));
}

// Trimming starts above a limit but cuts well below it. 4000 bytes are left whole; 256 more make
// 4256, which is over, and only the last 2048 remain: 1792 from the first block and the 256 just
// read.
TEST(ReceiveBuffer, PastItsLimitKeepsTheNewest2048Bytes) {
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 4000; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
  serial::append_received(buffer, all);
  EXPECT_EQ(buffer.size(), 4000u);
  std::vector<std::uint8_t> read(256);
  for (std::size_t i = 0; i < read.size(); ++i) read[i] = static_cast<std::uint8_t>(i);
  serial::append_received(buffer, read);
  all.insert(all.end(), read.begin(), read.end());
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(all.end() - 2048, all.end()));
}

// On an open link the first seven errors mean a lost scale even while the port is listed. EINVAL
// depends on the list: not connected if the port has gone, otherwise unexpected with the system's
// text.
TEST(SerialLinkErrors, DisconnectionsAndVanishedPortsAreNotConnected) {
  const auto listed = listing_names({"/dev/ttyUSB0"});
  const auto gone = listing_names({"/dev/ttyUSB1"});
  const struct {
    int err;
    const serial::PortList* ports;
    const char* message;
  } cases[] = {
      {EIO, &listed, "the scale is not connected"},
      {ENXIO, &listed, "the scale is not connected"},
      {ENODEV, &listed, "the scale is not connected"},
      {EBADF, &listed, "the scale is not connected"},
      {EPIPE, &listed, "the scale is not connected"},
      {ENOENT, &listed, "the scale is not connected"},
      {ECONNRESET, &listed, "the scale is not connected"},
      {EINVAL, &gone, "the scale is not connected"},
      {EINVAL, &listed, "the scale sent something unexpected: serial port error: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    // The link needs an open port to own, but the name it looks up in the list is the one passed
    // beside it, so the simulator's real port name plays no part in the mapping.
    ScaleSimulator simulator(testing_support::requests_of(1), nullptr);
    auto opened = platform::SerialPort::open(simulator.port(), platform::SerialLine{});
    ASSERT_TRUE(opened);
    const serial::SerialLink link(std::move(*opened), "/dev/ttyUSB0", *c.ports);
    EXPECT_EQ(link.map_io_error(IoError::from_errno(c.err)).message(), c.message) << c.err;
  }
}

TEST(SerialLink, ReadsWhatTheScaleSendsAndAnswersNothingAtTheDeadline) {
  QuietScale scale;
  scale.simulator.send({0x02, 0x41, 0x0D});
  std::vector<std::uint8_t> into(serial::read_block);
  const auto count = scale.link.read_until(into, serial::Clock::now() + 1s);
  ASSERT_TRUE(count);
  // Cuts the block to the bytes received, so the comparison leaves out the unused rest. The second
  // read below therefore gets a buffer of three bytes.
  into.resize(*count);
  EXPECT_EQ(into, (std::vector<std::uint8_t>{0x02, 0x41, 0x0D}));

  // Silence until the deadline is a success with a count of 0, not an error. The start is taken
  // before the call and the deadline derived from it, so a return before 120 ms would show.
  const auto start = serial::Clock::now();
  const auto nothing = scale.link.read_until(into, start + 120ms);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
  EXPECT_GE(serial::Clock::now() - start, 120ms);
}

// Opening succeeds although the list lacks the port; the list matters when the deadline passes in
// silence. A listed port would give a count of 0 here, an unlisted one gives NotConnected.
TEST(SerialLink, ADeadlineWithThePortGoneFromTheListIsNotConnected) {
  ScaleSimulator simulator(testing_support::requests_of(1), nullptr);
  auto link = serial::open(settings_8n1(simulator.port()), listing_names({"/dev/ttyS0"}));
  ASSERT_TRUE(link);
  std::vector<std::uint8_t> into(serial::read_block);
  const auto read = link->read_until(into, serial::Clock::now() + 60ms);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<e::NotConnected>());
}

// Reading, sending and discarding must each report the loss by themselves, so a caller learns of
// it whichever it tries first.
TEST(SerialLink, AnUnpluggedScaleReadsNotConnected) {
  QuietScale scale;
  scale.simulator.unplug();
  std::vector<std::uint8_t> into(serial::read_block);
  const auto read = scale.link.read_until(into, serial::Clock::now() + 500ms);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<e::NotConnected>());
  const auto sent = scale.link.send(std::vector<std::uint8_t>{'W'});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is<e::NotConnected>());
  const auto discarded = scale.link.discard_input();
  ASSERT_FALSE(discarded);
  EXPECT_TRUE(discarded.error().is<e::NotConnected>());
}

TEST(SerialLink, DiscardDropsWhatArrivedBefore) {
  QuietScale scale;
  scale.simulator.send(std::vector<std::uint8_t>(100, 'x'));
  // Gives the 100 bytes time to arrive. Any that came in after the discard would be read below and
  // spoil the count of 0.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(scale.link.discard_input());
  std::vector<std::uint8_t> into(serial::read_block);
  EXPECT_EQ(scale.link.read_until(into, serial::Clock::now() + 50ms), 0u);
}

// 0xF2 has its high bit set and 0x0D is a carriage return, bytes that a terminal in text mode
// could alter, so they show that the line passes data through raw.
TEST(SerialLink, SendsTheBytesAsTheyAre) {
  ScaleSimulator simulator(testing_support::requests_of(3), nullptr);
  auto link = serial::open(settings_8n1(simulator.port()), listing_names({simulator.port()}));
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->send(std::vector<std::uint8_t>{0x01, 0xF2, 0x0D}));
  // The simulator may not have recorded the request when send returns, so wait for it before
  // indexing the first one.
  ASSERT_TRUE(testing_support::eventually([&] { return !simulator.requests().empty(); }));
  EXPECT_EQ(simulator.requests()[0].bytes, (std::vector<std::uint8_t>{0x01, 0xF2, 0x0D}));
}

}  // namespace

}  // namespace serial_link_test
