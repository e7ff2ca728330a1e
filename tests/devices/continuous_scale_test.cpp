/*
 * Checks how frames of a continuous scale are cut from a byte buffer, parsed by a
 * `ContinuousFormat` and turned into a weight by the driver. The frame tests call the `continuous`
 * functions directly; the weighing and command tests run the driver against a simulated scale on a
 * pty. Format helpers build on `marked_format`, and tests change single fields to show their
 * effect. A format with request bytes makes the driver ask for frames; without them it listens to
 * a stream. The weighing tests depend on real time, so delays and limits belong together.
 */
#include "devices/continuous_scale.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/scale_simulator.hpp"

namespace continuous_scale_test {

namespace {

namespace e = scale::scale_error;
namespace continuous = scale::continuous;
using namespace std::chrono_literals;
using testing_support::ScaleSimulator;
using Bytes = ScaleSimulator::Bytes;
using Chunks = std::vector<ScaleSimulator::Chunk>;

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
// Adds the CR LF of `marked_format`. `parse_frame` gets frames without it, while the simulator has
// to send it.
Bytes line(std::string_view text) { return bytes(std::string(text) + "\r\n"); }

// CR LF frames, the unit written after the weight, "ST" for stable and "US" for moving.
ContinuousFormat marked_format() {
  ContinuousFormat format;
  format.terminator = FrameTerminator::CrLf;
  format.unit = WeightUnit::FromFrame;
  format.stable_marker = "ST";
  format.unstable_marker = "US";
  return format;
}

// Keeps the ST and US marks, so a test frame without ST counts as moving under this format as
// well.
ContinuousFormat with_unit(WeightUnit unit, std::uint32_t implied_decimals = 0) {
  auto format = marked_format();
  format.unit = unit;
  format.implied_decimals = implied_decimals;
  return format;
}

// An empty `stable` or `net` means the format has no mark to tell by, which differs from false.
struct Weight {
  std::int64_t grams;
  std::optional<bool> stable;
  std::optional<bool> net;
};

// A failed ASSERT leaves only this helper, so the remaining table cases still run; the frame in
// each message tells which one failed.
void expect_reading(const ContinuousFormat& format, std::string_view frame, const Weight& expected) {
  const auto reading = continuous::parse_frame(format, bytes(frame));
  ASSERT_TRUE(reading) << frame << ": " << reading.error().message();
  const auto* weight = std::get_if<continuous::FrameWeight>(&*reading);
  ASSERT_NE(weight, nullptr) << frame;
  EXPECT_EQ(weight->grams, expected.grams) << frame;
  EXPECT_EQ(weight->stable, expected.stable) << frame;
  EXPECT_EQ(weight->net, expected.net) << frame;
}

TEST(ContinuousFrames, ReadTheWeightItsUnitAndMarks) {
  // Two implied decimals apply only when the number has no separator: "00125" is 1.25 kg or 1250 g
  // and "5" is 50 g, but "1.5" stays 1500 g.
  const auto fixed_kg = with_unit(WeightUnit::FixedKilograms, 2);
  const auto fixed_g = with_unit(WeightUnit::FixedGrams);
  auto unmarked = with_unit(WeightUnit::FromFrame);
  unmarked.stable_marker.reset();
  unmarked.unstable_marker.reset();
  // With only a moving mark, its absence means stable. With both marks set, a frame showing
  // neither counts as moving, and with no marks the answer stays open.
  auto unstable_only = unmarked;
  unstable_only.unstable_marker = "US";
  auto netted = marked_format();
  netted.net_marker = "NT";
  auto comma = marked_format();
  comma.decimal_separator = DecimalSeparator::Comma;
  // The start counts from zero: in "ST-0001.234" the eight characters from index 3 are "0001.234".
  // The minus just before the field still makes the weight -1234 g.
  auto placed = with_unit(WeightUnit::FixedKilograms);
  placed.weight_start = 3;
  placed.weight_length = 8;
  // A null format stands for `marked_format()`. Fractions of a gram are rounded to the nearest
  // one: 12.3456 kg gives 12346 g and 12.3454 kg gives 12345 g. Bytes outside ASCII do not stop a
  // frame from being read, and negative weights are kept at this level.
  const struct {
    const ContinuousFormat* format;
    std::string_view frame;
    Weight weight;
  } cases[] = {
      {nullptr, "ST,GS,+  1.234kg", {1234, true, std::nullopt}},
      {nullptr, "US,GS,+  1.234kg", {1234, false, std::nullopt}},
      {nullptr, "ST,GS,-  0.010kg", {-10, true, std::nullopt}},
      {nullptr, "ST,GS,   12.3456kg", {12346, true, std::nullopt}},
      {nullptr, "ST,GS,   12.3454kg", {12345, true, std::nullopt}},
      {nullptr, "ST,GS,   0.5kg", {500, true, std::nullopt}},
      {nullptr, "ST,GS,  1234 g", {1234, true, std::nullopt}},
      {nullptr, "GS,+  1.234kg", {1234, false, std::nullopt}},
      {nullptr, "ST \xFF\xC3 1.000kg", {1000, true, std::nullopt}},
      {&fixed_kg, "ST 00125", {1250, true, std::nullopt}},
      {&fixed_kg, "ST 5", {50, true, std::nullopt}},
      {&fixed_kg, "ST 1.5", {1500, true, std::nullopt}},
      {&fixed_g, "ST 500.6 g", {501, true, std::nullopt}},
      {&fixed_g, "ST 500.4", {500, true, std::nullopt}},
      {&fixed_g, "ST 9223372036854775807 g", {std::numeric_limits<std::int64_t>::max(), true, std::nullopt}},
      {&unmarked, "GS 1.000kg", {1000, std::nullopt, std::nullopt}},
      {&unstable_only, "GS 1.000kg", {1000, true, std::nullopt}},
      {&unstable_only, "US 1.000kg", {1000, false, std::nullopt}},
      {&netted, "ST,NT,  2.000kg", {2000, true, true}},
      {&netted, "ST,GS,  2.000kg", {2000, true, false}},
      {&comma, "ST,GS,  1,5kg", {1500, true, std::nullopt}},
      {&placed, "ST-0001.234", {-1234, true, std::nullopt}},
      {&placed, "ST 0002.500kg", {2500, true, std::nullopt}},
  };
  const auto marked = marked_format();
  for (const auto& c : cases) expect_reading(c.format ? *c.format : marked, c.frame, c.weight);
}

TEST(ContinuousFrames, RefuseFramesTheyCannotReadShowingTheBytes) {
  const auto fixed_g = with_unit(WeightUnit::FixedGrams);
  const auto fixed_kg = with_unit(WeightUnit::FixedKilograms);
  // The field covers indexes 6 to 13, so a frame needs at least 14 characters. "ST,GS,1.2kg" has
  // 11 and is refused even though a weight could be found in it.
  auto placed = marked_format();
  placed.weight_start = 6;
  placed.weight_length = 8;
  // The largest 64-bit number of grams is accepted in the previous test. Here adding .5 rounds it
  // up past the limit, and 9223372036854775.8075 kg does the same after conversion to grams.
  const struct {
    const ContinuousFormat* format;
    std::string_view frame;
    std::string_view failure;
  } cases[] = {
      {nullptr, "ST,GS,1,234.5kg",
       "the weight uses digit grouping or a separator the settings do not name, so it is ambiguous: "},
      {nullptr, "ST,GS,1.234.5kg",
       "the weight uses digit grouping or a separator the settings do not name, so it is ambiguous: "},
      {nullptr, "ST,GS,  500", "no kg or g after the weight: "},
      {nullptr, "ST,GS,  kg", "no weight in the frame: "},
      {&fixed_g, "ST 500 kg", "the frame shows a different unit from the scale settings: "},
      {&fixed_kg, "ST 500 g", "the frame shows a different unit from the scale settings: "},
      {&fixed_g, "ST 9223372036854775807.5 g", "the weight does not fit: "},
      {&fixed_g, "ST 9223372036854775808 g", "the weight does not fit: "},
      {&fixed_kg, "ST 9223372036854775.8075", "the weight does not fit: "},
      {&placed, "ST,GS,1.2kg", "the frame is shorter than the weight field: "},
      {&placed, "ST,GS,1.2 - 5 kg", "the weight field is not a number: "},
  };
  const auto marked = marked_format();
  for (const auto& c : cases) {
    const auto reading = continuous::parse_frame(c.format ? *c.format : marked, bytes(c.frame));
    ASSERT_FALSE(reading) << c.frame;
    // Every message ends with the bytes of the whole frame in hex, not just the part that failed.
    EXPECT_EQ(reading.error().message(),
              "the scale sent something unexpected: " + std::string(c.failure) + scale::hex_bytes(bytes(c.frame)));
  }
}

// Pounds and ounces get a message naming the unit to change rather than a general format error,
// and the capital in "Ounces" makes no difference.
TEST(ContinuousFrames, PoundsOuncesAndMarkersEndTheReading) {
  const auto pounds = continuous::parse_frame(marked_format(), bytes("ST,GS,  0.5 lb"));
  ASSERT_FALSE(pounds);
  EXPECT_EQ(pounds.error().message(), "the scale is set to lb; set it to kilograms");
  const auto ounces = continuous::parse_frame(marked_format(), bytes("ST 3 Ounces"));
  ASSERT_FALSE(ounces);
  EXPECT_EQ(ounces.error().message(), "the scale is set to ounces; set it to kilograms");

  auto format = marked_format();
  format.overload_marker = "OL";
  format.underload_marker = "UL";
  // The frame also carries ST and a readable weight, yet the overload mark decides; the underload
  // mark below works the same way.
  EXPECT_EQ(continuous::parse_frame(format, bytes("ST,OL,  9.999kg")), scale::FrameReading{continuous::FrameOverload{}});
  EXPECT_EQ(continuous::parse_frame(format, bytes("ST,UL,  0.000kg")), scale::FrameReading{continuous::FrameUnderload{}});
  // Words are runs of letters in lower case. Digits and signs separate them, so "x2" leaves just
  // "x".
  EXPECT_EQ(continuous::letter_words("ST,GS,+1.234Kg x2"), (std::vector<std::string>{"st", "gs", "kg", "x"}));
}

TEST(ContinuousFrames, AreCutAtTheirTerminatorWithin128Bytes) {
  auto format = marked_format();
  Bytes buffer = bytes("abc\r\nde");
  // The terminator is removed from the buffer but is not part of the returned frame.
  EXPECT_EQ(continuous::take_frame(format, buffer), bytes("abc"));
  EXPECT_EQ(buffer, bytes("de"));
  EXPECT_EQ(continuous::take_frame(format, buffer), std::nullopt);

  // A terminator 128 bytes or more after the frame's start drops the frame with it.
  buffer = Bytes(128, 'x');
  const auto rest = line("ok");
  buffer.insert(buffer.end(), {'\r', '\n'});
  buffer.insert(buffer.end(), rest.begin(), rest.end());
  // A single call drops the overlong frame and goes on to return the next one. The 127 bytes below
  // are the longest frame that still passes.
  EXPECT_EQ(continuous::take_frame(format, buffer), bytes("ok"));
  buffer = Bytes(127, 'y');
  buffer.insert(buffer.end(), {'\r', '\n'});
  EXPECT_EQ(continuous::take_frame(format, buffer), Bytes(127, 'y'));

  // 128 bytes without a terminator keep only a possible beginning of one.
  buffer = Bytes(127, 'z');
  buffer.push_back('\r');
  EXPECT_EQ(continuous::take_frame(format, buffer), std::nullopt);
  // Two bytes remain, the length of CR LF, so an LF arriving in the next read can still complete
  // the terminator.
  EXPECT_EQ(buffer, bytes("z\r"));

  format.start_byte = 0x02;
  format.terminator = FrameTerminator::Etx;
  // The bytes before the start byte are skipped together with the 0x03 among them. The start byte
  // is not part of the frame, and the one at the end stays for the next frame.
  buffer = {'n', 0x03, 0x02, '1', '.', '0', 0x03, 0x02};
  EXPECT_EQ(continuous::take_frame(format, buffer), bytes("1.0"));
  EXPECT_EQ(buffer, Bytes{0x02});
}

// A continuous scale on a pty, 9600 8N1, capacity 15 kg.
struct Scale {
  // The simulator splits what it receives into requests of the format's length. A streaming format
  // has an empty request, so the length is raised to 1. `simulator` is initialised first, both
  // because the driver opens its port and because `format` is moved into the driver afterwards.
  Scale(ContinuousFormat format, ScaleSimulator::Answer answer, StabilityRule rule = {2, 0})
      : simulator(testing_support::requests_of(std::max<std::size_t>(format.request.size(), 1)), std::move(answer)),
        driver(scale::serial::open({simulator.port(), 9600, 8, Parity::None, 1},
                                   [port = simulator.port()] {
                                     return std::expected<std::vector<platform::SerialPortInfo>, platform::IoError>(
                                         std::vector{platform::SerialPortInfo{port, {}, {}, {}, {}, {}}});
                                   })
                   .value(),
               "Maker M-15", 15000, rule, std::move(format)) {}

  ScaleSimulator simulator;
  scale::ContinuousDriver driver;
};

ContinuousFormat asking_format() {
  auto format = marked_format();
  format.request = {'P'};
  return format;
}

// Builds the reply in the capture, so the answer function owns its bytes and does not depend on
// `frame`.
ScaleSimulator::Answer answering(std::string_view frame) {
  return [reply = line(frame)](const Bytes&) { return Chunks{{reply}}; };
}

// The capacity itself, 15.000 kg, is a valid weight, and one gram more is an overload. Below zero
// there is no tolerance: -1 g, which `parse_frame` would return as a weight, is refused by the
// driver.
TEST(ContinuousWeighing, AnAskedScaleAnswersEachRequest) {
  const struct {
    std::string_view frame;
    std::optional<std::int64_t> grams;
    const char* failure;
  } cases[] = {
      {"ST,GS,+  1.234kg", 1234, nullptr},
      {"ST,GS,+ 15.000kg", 15000, nullptr},
      {"ST,GS,+  0.000kg", 0, nullptr},
      {"ST,GS,+ 15.001kg", std::nullopt, "the scale is overloaded"},
      {"ST,GS,-  0.010kg", std::nullopt, "the scale reads below zero; take off the tare or zero the empty scale"},
      {"ST,GS,-  1 g", std::nullopt, "the scale reads below zero; take off the tare or zero the empty scale"},
      {"ST,GS,  0.5 lb", std::nullopt, "the scale is set to lb; set it to kilograms"},
  };
  for (const auto& c : cases) {
    Scale scale(asking_format(), answering(c.frame));
    const auto read = scale.driver.read_weight(1s);
    if (c.grams) {
      ASSERT_TRUE(read) << c.frame << ": " << read.error().message();
      EXPECT_EQ(read->grams, *c.grams);
      EXPECT_EQ(read->net, std::nullopt);
    } else {
      ASSERT_FALSE(read) << c.frame;
      EXPECT_EQ(read.error().message(), c.failure);
    }
    ASSERT_FALSE(scale.simulator.requests().empty());
    // Only the first request is compared, since the driver may ask several times before the weight
    // settles.
    EXPECT_EQ(scale.simulator.requests().front().bytes, Bytes{'P'});
  }
}

// Each scale shows one kind of trouble until its deadline: readable but moving frames, frames
// without a unit, or nothing at all. The error tells which it was.
TEST(ContinuousWeighing, AtTheDeadlineMovingBeatsUnreadableBeatsSilence) {
  Scale moving(asking_format(), answering("US,GS,+  1.234kg"));
  const auto unstable = moving.driver.read_weight(500ms);
  ASSERT_FALSE(unstable);
  EXPECT_TRUE(unstable.error().is<e::Unstable>());

  Scale garbled(asking_format(), answering("ST,GS,  500"));
  const auto unreadable = garbled.driver.read_weight(400ms);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "the scale sent something unexpected: no kg or g after the weight: " +
                                              scale::hex_bytes(bytes("ST,GS,  500")));
  // An unreadable frame does not end the weighing at once; the driver asks again and reports the
  // problem when time is up.
  EXPECT_GE(garbled.simulator.requests().size(), 2u);

  Scale silent(asking_format(), nullptr);
  const auto nothing = silent.driver.read_weight(300ms);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is<e::Timeout>());
}

TEST(ContinuousWeighing, AStreamingScalesFirstFrameIsNeverUsed) {
  Scale scale(marked_format(), nullptr);
  // Sent before the call: thrown away with the stale input.
  scale.simulator.send(line("ST,GS,+  7.000kg"));
  // Gives the first frame time to reach the pty, so that it is already waiting when `read_weight`
  // starts.
  std::this_thread::sleep_for(50ms);
  scale.simulator.send(line("ST,GS,+  9.999kg"), 300ms);
  scale.simulator.send(line("ST,GS,+  1.234kg"), 400ms);
  // The 7.000 kg frame is stale and the 9.999 kg frame is the first heard during the call, which
  // could have been joined half-way. That leaves a single frame of 1.234 kg, so its ST mark is
  // enough although the rule asks for two readings.
  const auto read = scale.driver.read_weight(1500ms);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->grams, 1234);
}

TEST(ContinuousWeighing, WithoutMarksTheStabilityRuleDecides) {
  auto format = with_unit(WeightUnit::FromFrame);
  format.stable_marker.reset();
  format.unstable_marker.reset();
  // Three equal readings over at least 100 ms are needed, as these frames have no marks to go by.
  Scale scale(format, nullptr, {3, 100});
  int sent = 0;
  // Three frames of 300 g at 40 ms intervals span only about 80 ms, so they cannot settle. The run
  // of 250 g needs three further intervals, about 120 ms, to cover the 100 ms.
  scale.simulator.stream([&] { return line(++sent < 4 ? "GS 0.300kg" : "GS 0.250kg"); }, 40ms);
  const auto start = std::chrono::steady_clock::now();
  const auto read = scale.driver.read_weight(2s);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->grams, 250);
  // The run of 250 g starts at the fourth frame and needs 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(ContinuousCommands, ZeroAndTareSendTheirBytesOrAreNotSupported) {
  auto format = asking_format();
  format.zero_command = {'Z'};
  // This scale never answers, so the zero below succeeds once its byte is sent, without any
  // confirmation.
  Scale scale(format, nullptr);
  const auto tare = scale.driver.tare();
  ASSERT_FALSE(tare);
  EXPECT_EQ(tare.error().message(),
            "this scale cannot do that: no tare command is set for this scale; use the scale's own key");
  // Waits long enough for a wrongly sent byte to arrive; checking at once could pass too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(scale.simulator.requests().empty());
  ASSERT_TRUE(scale.driver.zero());
  // The simulator receives the byte some time after `zero` returns, so the test polls for it
  // before looking at it.
  ASSERT_TRUE(testing_support::eventually([&] { return !scale.simulator.requests().empty(); }));
  EXPECT_EQ(scale.simulator.requests().front().bytes, Bytes{'Z'});

  // With neither command set, zero is refused in the same way as tare, each message naming its own
  // command.
  Scale plain(marked_format(), nullptr);
  const auto zero = plain.driver.zero();
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(),
            "this scale cannot do that: no zero command is set for this scale; use the scale's own key");
}

}  // namespace

}  // namespace continuous_scale_test
