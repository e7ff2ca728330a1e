/*
 * Runs the 8217 driver against a simulated scale and checks how the bytes that scale sends become
 * weights, errors and commands. A test hands Scale an answer function; the driver sends a command
 * over the simulated port, the simulator passes it to that function, and the chunks it returns
 * travel back to the driver. The test then compares the driver's result with the wanted one and,
 * in several tests, the commands the simulator recorded. Several tests depend on real time, so
 * their delays and deadlines are chosen to fit each other and must be changed together.
 */
#include "devices/mettler8217.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scale_simulator.hpp"

namespace mettler8217_test {

namespace {

namespace e = scale::scale_error;
using namespace std::chrono_literals;
using testing_support::ScaleSimulator;
using Bytes = ScaleSimulator::Bytes;
using Chunks = std::vector<ScaleSimulator::Chunk>;

constexpr std::uint8_t stx = 0x02;
constexpr std::uint8_t cr = 0x0D;

// The text goes between STX and CR unchanged, so "0.500" becomes 02 30 2E 35 30 30 0D.
Bytes frame(std::string_view text) {
  Bytes bytes{stx};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(cr);
  return bytes;
}
// The '?' where a weight would have its first digit tells the two kinds of frame apart:
// status(0x41) is 02 3F 41 0D.
Bytes status(std::uint8_t byte) { return {stx, '?', byte, cr}; }

// An 8217 on a pty, 7E1, capacity 15 kg, answering each command as `answer` says.
struct Scale {
  // An empty answer (nullptr) makes a scale that stays silent. The value() call throws if the port
  // cannot be opened, so a test never goes on with a driver that has no port.
  explicit Scale(ScaleSimulator::Answer answer)
      : simulator(testing_support::mettler8217_request, std::move(answer)),
        driver(scale::serial::open({simulator.port(), 9600, 7, Parity::Even, 1},
                                   [port = simulator.port()] {
                                     // The list holds just the simulator's port, so the result
                                     // does not depend on which serial ports the machine has.
                                     return std::expected<std::vector<platform::SerialPortInfo>, platform::IoError>(
                                         std::vector{platform::SerialPortInfo{port, {}, {}, {}, {}, {}}});
                                   })
                   .value(),
               "Mettler Toledo Ariva-S", 15000) {}

  std::vector<Bytes> commands() const {
    std::vector<Bytes> out;
    for (const auto& request : simulator.requests()) out.push_back(request.bytes);
    return out;
  }

  // Must stay declared before the driver: members are built in this order, and the driver's
  // initialiser asks the simulator for its port. Destruction runs the other way, so the driver
  // goes first.
  ScaleSimulator simulator;
  scale::Mettler8217Driver driver;
};

// Answers "W" with the same bytes every time.
ScaleSimulator::Answer weighing(Bytes answer) {
  // The bytes are captured by copy because the function outlives this call. Any command other than
  // a lone 'W' gets no chunks, which is silence.
  return [answer](const Bytes& command) { return command == Bytes{'W'} ? Chunks{{answer}} : Chunks{}; };
}

struct Weighed {
  std::int64_t grams;
  bool net;
};

// Three decimals mean kilograms, and 12.345 is read as 12345 g; two decimals are taken for pounds.
// 15.001 is one gram over the 15000 g capacity and so is an overload even though its frame is well
// formed. A status byte without 0x40, such as 0x01, counts as a refused command.
TEST(Mettler8217Weighing, ReadsTheScalesAnswerToW) {
  const struct {
    Bytes answer;
    std::optional<Weighed> weight;
    std::string failure;
  } cases[] = {
      {frame("0.500"), Weighed{500, false}, ""},
      {frame("12.345N"), Weighed{12345, true}, ""},
      {frame("15.000"), Weighed{15000, false}, ""},
      {frame("0.000"), Weighed{0, false}, ""},
      {frame("15.001"), std::nullopt, "the scale is overloaded"},
      {frame("1.50"), std::nullopt, "the scale is set to lb; set it to kilograms"},
      {frame(".500"), std::nullopt, "the scale sent something unexpected: not a weight: 02 2E 35 30 30 0D"},
      {frame("0,500"), std::nullopt, "the scale sent something unexpected: not a weight: 02 30 2C 35 30 30 0D"},
      {frame("1.5000"), std::nullopt, "the scale sent something unexpected: not a weight: 02 31 2E 35 30 30 30 0D"},
      {frame("99999999999999999999.000"), std::nullopt,
       "the scale sent something unexpected: not a weight: 02 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 "
       "39 39 2E 30 30 30 0D"},
      {{stx, '0', '.', 0xB5, '0', '0', cr}, std::nullopt,
       "the scale sent something unexpected: a byte with its top bit set; the 8217 line is 7 data bits with even "
       "parity: 02 30 2E B5 30 30 0D"},
      {{stx, cr}, std::nullopt,
       "the scale sent something unexpected: an empty STX CR frame; the 8217 sends it only after a confidence test"},
      {status(0x40), std::nullopt,
       "the scale sent something unexpected: a status byte with no reason instead of a weight: 40"},
      {status(0x42), std::nullopt, "the scale is overloaded"},
      {status(0x44), std::nullopt,
       "the scale reads below zero; take off the tare or zero the empty scale"},
      {status(0x01), std::nullopt, "the scale refused the command: the scale did not understand the weight request"},
  };
  for (const auto& c : cases) {
    // A new simulator and driver for each case keep unread bytes and command spacing from carrying
    // over to the next.
    Scale scale(weighing(c.answer));
    const auto read = scale.driver.read_weight(1s);
    const auto shown = scale::hex_bytes(c.answer);
    if (c.weight) {
      ASSERT_TRUE(read) << shown << ": " << read.error().message();
      EXPECT_EQ(read->grams, c.weight->grams) << shown;
      EXPECT_EQ(read->net, c.weight->net) << shown;
      EXPECT_TRUE(read->stable);
      EXPECT_LE(std::chrono::system_clock::now() - read->read_at, 1s);
    } else {
      ASSERT_FALSE(read) << shown;
      EXPECT_EQ(read.error().message(), c.failure) << shown;
    }
    // 0x57 is 'W', sent without a CR.
    EXPECT_EQ(scale.commands().front(), Bytes{0x57});
  }
}

TEST(Mettler8217Weighing, AMovingScaleIsAskedAgainEvery200MsUntilTheDeadlineThenUnstable) {
  Scale scale(weighing(status(0x41)));
  const auto start = std::chrono::steady_clock::now();
  const auto read = scale.driver.read_weight(900ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<e::Unstable>());
  // Giving up at the first moving status would return almost at once, so the lower bound shows
  // that the call kept asking. The upper bound leaves 600 ms past the deadline for a busy machine.
  EXPECT_GE(took, 700ms);
  EXPECT_LE(took, 1500ms);
  // Commands 200 ms apart fit 5 times into 900 ms (at 0, 200, 400, 600 and 800 ms); unpaced, a scale
  // that answers at once would be asked dozens of times. Times noted by the simulator's thread are not
  // used: on a busy machine it may get to a command late.
  const auto requests = scale.simulator.requests();
  // Five is the ceiling set by the spacing; three allows for a machine that runs late.
  EXPECT_GE(requests.size(), 3u);
  EXPECT_LE(requests.size(), 5u);
  for (const auto& request : requests) EXPECT_EQ(request.bytes, Bytes{'W'});
}

// Silence has to be told apart from movement: no answer gives Timeout, while a scale that keeps
// answering "moving" gives Unstable.
TEST(Mettler8217Weighing, ASilentScaleTimesOut) {
  Scale scale(nullptr);
  const auto read = scale.driver.read_weight(400ms);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<e::Timeout>());
}

TEST(Mettler8217Weighing, NoiseAfterAnStxIsSkipped) {
  // The first STX opens a frame that is never closed: 40 letters follow, then a second STX with
  // the real weight. The reader has to start afresh at that second STX, or the letters would end
  // up in the weight.
  Bytes noisy{stx};
  noisy.insert(noisy.end(), 40, 'A');
  const auto weight = frame("2.000");
  noisy.insert(noisy.end(), weight.begin(), weight.end());
  Scale scale(weighing(noisy));
  const auto read = scale.driver.read_weight(1s);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->grams, 2000);
}

TEST(Mettler8217Weighing, ALateAnswerIsDrainedNotTakenForTheNextRequest) {
  // Declared before the scale so that it outlives the simulator, whose answer function holds a
  // reference to it.
  int asked = 0;
  Scale scale([&](const Bytes&) {
    ++asked;
    // The first answer comes after the first call gave up; the second after a pause, so that without a
    // drain the late first answer would be read first.
    return asked == 1 ? Chunks{{frame("0.500"), 450ms}} : Chunks{{frame("1.000"), 400ms}};
  });
  const auto first = scale.driver.read_weight(300ms);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is<e::Timeout>());
  // This call starts about 300 ms in and the old 0.500 arrives at about 450 ms, while the new
  // answer needs at least 400 ms more from its own request. Three seconds leave ample room for
  // both.
  const auto second = scale.driver.read_weight(3s);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->grams, 1000);
}

// Bit 0x20 means a net weight, so the two commands want opposite results: 0x40 is success for zero
// and 0x60 for tare. Movement (0x01) is reported ahead of that, as 0x61 shows for a tare.
TEST(Mettler8217Commands, ZeroAndTareFollowTheStatusByte) {
  const struct {
    bool tare;
    std::uint8_t status;
    const char* failure;  // nullptr: success
  } cases[] = {
      {false, 0x40, nullptr},
      {false, 0x60, "the scale refused the command: the scale is showing a net weight; clear the tare before zeroing"},
      {false, 0x48, "the scale is outside its zero range; empty the platter or have the scale serviced"},
      {false, 0x41, "the weight is not stable"},
      {false, 0x20, "the scale refused the command: the scale did not understand the command"},
      {true, 0x60, nullptr},
      {true, 0x40,
       "the scale refused the command: the scale did not take the tare; start from gross zero with the container "
       "off, then put it on"},
      {true, 0x61, "the weight is not stable"},
      {true, 0x08, "the scale refused the command: the scale did not understand the command"},
  };
  for (const auto& c : cases) {
    // A weight frame before the status is skipped.
    Scale scale([&](const Bytes&) { return Chunks{{frame("1.000")}, {status(c.status)}}; });
    const auto done = c.tare ? scale.driver.tare() : scale.driver.zero();
    if (c.failure) {
      ASSERT_FALSE(done) << int(c.status);
      EXPECT_EQ(done.error().message(), c.failure);
    } else {
      EXPECT_TRUE(done) << int(c.status) << ": " << done.error().message();
    }
    // The bytes are 'T' with a CR for tare and a bare 'Z' for zero.
    EXPECT_EQ(scale.commands().front(), c.tare ? (Bytes{0x54, 0x0D}) : Bytes{0x5A});
  }
}

TEST(Mettler8217Commands, CommandsBackToBackAreAtLeast200MsApart) {
  // One answer serves both commands: 0x60 shows a net weight, which refuses the zero and confirms
  // the tare. A refused command therefore counts for the spacing too.
  Scale scale([](const Bytes&) { return Chunks{{status(0x60)}}; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(scale.driver.zero());
  // The zero is answered at once, so the tare waits for the rest of the 200 ms before it is sent.
  EXPECT_TRUE(scale.driver.tare());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

// The same silence that is a Timeout for a weight request is reported here as a missing feature.
TEST(Mettler8217Commands, ATareWithoutAnswerIsNotSupported) {
  Scale scale(nullptr);
  const auto done = scale.driver.tare();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "this scale cannot do that: the scale did not answer the tare command; tare may be turned off in its "
            "calibration settings");
}

}  // namespace

}  // namespace mettler8217_test
