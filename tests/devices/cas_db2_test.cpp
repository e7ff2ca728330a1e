/*
 * Runs the DB-II driver against a simulated scale on a pty and checks the packet functions on
 * plain byte buffers. A test gives `Scale` an answer function, calls the driver, then looks at the
 * result and at the requests the simulator recorded. The expected bytes show the packet form: 01
 * 02, the payload, 03 04, and a last byte counting the bytes before it. Timing tests use the real
 * clock, so their limits leave some room.
 */
#include "devices/cas_db2.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scale_simulator.hpp"

namespace cas_db2_test {

namespace {

namespace e = scale::scale_error;
namespace cas_db2 = scale::cas_db2;
using namespace std::chrono_literals;
using testing_support::ScaleSimulator;
using Bytes = ScaleSimulator::Bytes;
using Chunks = std::vector<ScaleSimulator::Chunk>;

// Without an ID the payload is just the digits; with one, the ID and 0x06 come first. Both forms
// must be read as weight data.
Bytes weight_data(std::string_view digits, std::optional<std::uint8_t> scale_id = std::nullopt) {
  Bytes payload;
  if (scale_id) payload = {*scale_id, 0x06};
  payload.insert(payload.end(), digits.begin(), digits.end());
  return cas_db2::frame(payload);
}

// A DB-II scale with ID 01 on a pty, 9600 8N1, capacity 15 kg.
struct Scale {
  // The default rule asks for two readings and no minimum time, so a constant reply settles
  // quickly.
  explicit Scale(ScaleSimulator::Answer answer, StabilityRule rule = {2, 0})
      : simulator(testing_support::cas_db2_request, std::move(answer)),
        driver(scale::serial::open({simulator.port(), 9600, 8, Parity::None, 1},
                                   [port = simulator.port()] {
                                     // Lists the pty as the only serial port present. The port
                                     // name is captured by value, so the callback does not depend
                                     // on the constructor's temporaries.
                                     return std::expected<std::vector<platform::SerialPortInfo>, platform::IoError>(
                                         std::vector{platform::SerialPortInfo{port, {}, {}, {}, {}, {}}});
                                   })
                   .value(),
               "CAS ER Plus", 15000, rule, 0x01) {}

  // Must stay ahead of `driver`: members are initialised in this order and the driver opens the
  // simulator's port. Destruction runs the other way, so the driver goes first.
  ScaleSimulator simulator;
  scale::CasDb2Driver driver;
};

ScaleSimulator::Answer always(Bytes reply) {
  return [reply](const Bytes&) { return Chunks{{reply}}; };
}

TEST(CasDb2Requests, WeightZeroAndTarePacketsCarryTheScaleId) {
  // One fixed reply cannot suit all three calls, so their results are dropped and only the
  // requests count.
  Scale scale(always({0x01, 0x02, 0x01, 0x06, 0x20, 0x03, 0x04, 0x07}));
  (void)scale.driver.read_weight(100ms);
  (void)scale.driver.zero();
  (void)scale.driver.tare();
  const auto requests = scale.simulator.requests();
  // Three requests for three calls also shows that this reply does not make the driver repeat the
  // weight request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].bytes, (Bytes{0x01, 0x02, 0x01, 0xF2, 0xE2, 0x03, 0x04, 0x07}));
  EXPECT_EQ(requests[1].bytes, (Bytes{0x01, 0x02, 0x01, 0x40, 0x03, 0x04, 0x06}));
  EXPECT_EQ(requests[2].bytes, (Bytes{0x01, 0x02, 0x01, 0x20, 0x03, 0x04, 0x06}));
}

// A zero is confirmed only by 0x06 with its own key 0x40. The same reply with the tare key 0x20 is
// an error, shown in decimal as 32, while an unknown refusal code is shown in hex, as in 1A.
TEST(CasDb2Commands, AnAckOfTheKeyIsSuccessAndEverythingElseIsNot) {
  const struct {
    Bytes reply;
    const char* failure;  // nullptr: success
  } cases[] = {
      {{0x01, 0x02, 0x01, 0x06, 0x40, 0x03, 0x04, 0x07}, nullptr},
      {{0x01, 0x02, 0x01, 0x06, 0x20, 0x03, 0x04, 0x07},
       "the scale sent something unexpected: expected an ACK, got Ack { scale_id: 1, key: 32 }"},
      {{0x01, 0x02, 0x01, 0x15, 0x40, 0xFF, 0x03, 0x04, 0x08},
       "the scale refused the command: wrong scale ID: no scale answers to ID 01; check the ID set on the scale"},
      {{0x01, 0x02, 0x01, 0x15, 0x40, 0x03, 0x04, 0x07}, "the scale refused the command: the scale refused the command"},
      {{0x01, 0x02, 0x01, 0x15, 0x40, 0x1A, 0x03, 0x04, 0x08},
       "the scale refused the command: the scale refused the command with error code 1A"},
      {weight_data("0000001234", 0x01),
       "the scale sent something unexpected: expected an ACK, got Data { scale_id: Some(1), data: [48, 48, 48, 48, "
       "48, 48, 49, 50, 51, 52] }"},
      {{0x01, 0x02, 0x01, 0x07, 0x03, 0x04, 0x06},
       "the scale sent something unexpected: a DB-II packet of unknown shape: 01 02 01 07 03 04 06"},
  };
  for (const auto& c : cases) {
    Scale scale(always(c.reply));
    const auto done = scale.driver.zero();
    if (c.failure) {
      ASSERT_FALSE(done) << scale::hex_bytes(c.reply);
      EXPECT_EQ(done.error().message(), c.failure);
    } else {
      EXPECT_TRUE(done) << done.error().message();
    }
  }
}

// The reply would be a valid confirmation but carries ID 02, while the driver is set to 01. It is
// neither accepted nor reported; the driver goes on waiting and ends with a timeout after at least
// a second.
TEST(CasDb2Commands, RepliesOfAnotherScaleIdAreIgnoredUntilTheSecondIsOver) {
  Scale scale(always({0x01, 0x02, 0x02, 0x06, 0x40, 0x03, 0x04, 0x07}));
  const auto start = std::chrono::steady_clock::now();
  const auto done = scale.driver.zero();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<e::Timeout>());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

// The ten digits are whole grams and anything after them is ignored. The capacity of 15000 g is
// still a weight, and 15001 is an overload. A space among the digits is refused rather than read
// as zero.
TEST(CasDb2Weighing, ReadsTheTenDigitsOfTheWeightData) {
  const struct {
    Bytes reply;
    std::int64_t grams;
    const char* failure;  // nullptr: the weight
  } cases[] = {
      {weight_data("0000001234"), 1234, nullptr},
      {weight_data("0000001234ABCDEFGHIJ"), 1234, nullptr},
      {weight_data("0000015000", 0x01), 15000, nullptr},
      {weight_data("0000000000"), 0, nullptr},
      {weight_data("0000015001"), 0, "the scale is overloaded"},
      {weight_data("00000 1234"), 0,
       "the scale sent something unexpected: the weight bytes W9\u2026W0 are not ten ASCII digits, which is the only "
       "form this till reads: 30 30 30 30 30 20 31 32 33 34"},
      {{0x01, 0x02, 0x01, 0x06, 0xF2, 0x03, 0x04, 0x07}, 0, "the scale sent something unexpected: an ACK without weight data"},
      {{0x01, 0x02, 0x01, 0x15, 0xF2, 0x03, 0x04, 0x07}, 0,
       "the scale refused the command: the scale refused the weight request"},
      {{0x01, 0x02, 0x01, 0x15, 0xF2, 0xFF, 0x03, 0x04, 0x08}, 0,
       "the scale refused the command: wrong scale ID: no scale answers to ID 01; check the ID set on the scale"},
  };
  for (const auto& c : cases) {
    Scale scale(always(c.reply));
    const auto read = scale.driver.read_weight(1s);
    if (c.failure) {
      ASSERT_FALSE(read) << scale::hex_bytes(c.reply);
      EXPECT_EQ(read.error().message(), c.failure);
    } else {
      ASSERT_TRUE(read) << scale::hex_bytes(c.reply) << ": " << read.error().message();
      EXPECT_EQ(read->grams, c.grams);
      EXPECT_EQ(read->net, std::nullopt);
      EXPECT_TRUE(read->stable);
    }
  }
}

// Five attempts have four gaps, so 600 ms means about 150 ms between them. The third has enough
// readings and the fourth, at about 450 ms, is still short of the 500 ms; the fifth is the first
// to meet both conditions.
TEST(CasDb2Weighing, ASteadyWeightUnderThreeReadingsOver500MsComesOnTheFifthAttempt) {
  Scale scale(always(weight_data("0000000750")), {3, 500});
  const auto start = std::chrono::steady_clock::now();
  const auto read = scale.driver.read_weight(2s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->grams, 750);
  EXPECT_EQ(scale.simulator.requests().size(), 5u);
  EXPECT_GE(took, 600ms);
  EXPECT_LE(took, 1000ms);
}

TEST(CasDb2Weighing, AWeightThatKeepsChangingIsUnstableAndSilenceTimesOut) {
  // Declared before `moving`, whose answer function refers to it, so it outlives the simulator.
  int asked = 0;
  // Alternates between 100 g and 101 g: one gram of difference is enough to keep two readings in a
  // row from agreeing.
  Scale moving([&](const Bytes&) { return Chunks{{weight_data(++asked % 2 ? "0000000100" : "0000000101")}}; });
  const auto read = moving.driver.read_weight(600ms);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is<e::Unstable>());

  // A null answer function makes a scale that receives requests and never replies.
  Scale silent(nullptr);
  const auto nothing = silent.driver.read_weight(300ms);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is<e::Timeout>());
}

TEST(CasDb2Packets, APacketIsFoundBehindNoiseAndSplitReads) {
  // The first 0x01 is followed by 0x03 instead of 0x02, so it starts no packet and goes with the
  // noise.
  Bytes buffer{0x55, 0x01, 0x03, 0x04, 0x01};
  EXPECT_EQ(cas_db2::take_frame(buffer), std::nullopt);
  // Noise ending in a lone SOH keeps it: the packet may go on in the next read.
  EXPECT_EQ(buffer, Bytes{0x01});
  buffer.insert(buffer.end(), {0x02, 0x01, 0x06, 0x40, 0x03, 0x04, 0x07, 0x99});
  // The packet is removed from the buffer and the byte after it stays for the next call.
  EXPECT_EQ(cas_db2::take_frame(buffer), (Bytes{0x01, 0x02, 0x01, 0x06, 0x40, 0x03, 0x04, 0x07}));
  EXPECT_EQ(buffer, Bytes{0x99});
}

TEST(CasDb2Packets, APacketWithAWrongLengthWaitsUntil64BytesLieBehindItsStart) {
  // The last byte says 9 where 7 bytes come before it, so this is not yet taken as a packet or
  // thrown away.
  Bytes buffer{0x01, 0x02, 0x01, 0x06, 0x40, 0x03, 0x04, 0x09};
  EXPECT_EQ(cas_db2::take_frame(buffer), std::nullopt);
  EXPECT_EQ(buffer.size(), 8u);
  // The first 55 is a decimal count, the second a hex byte value: 8 + 55 = 63 bytes, one below the
  // limit. The filler holds no 0x01, so at 64 bytes nothing is worth keeping and the buffer
  // empties.
  buffer.insert(buffer.end(), 55, 0x55);  // 63 bytes from the start
  EXPECT_EQ(cas_db2::take_frame(buffer), std::nullopt);
  EXPECT_EQ(buffer.size(), 63u);
  buffer.push_back(0x55);
  EXPECT_EQ(cas_db2::take_frame(buffer), std::nullopt);
  EXPECT_TRUE(buffer.empty());
}

// Rendered values are decimal, so 0xFF appears as 255, whereas the message for a damaged packet
// lists the raw bytes in hex. The damaged one differs from a good packet only in its last byte, 8
// instead of 7.
TEST(CasDb2Packets, FramingAndRendering) {
  EXPECT_EQ(cas_db2::frame(Bytes{0x01, 0xF2, 0xE2}), (Bytes{0x01, 0x02, 0x01, 0xF2, 0xE2, 0x03, 0x04, 0x07}));
  EXPECT_EQ(cas_db2::render(cas_db2::Nak{1, 64, 0xFF}), "Nak { scale_id: 1, key: 64, error: Some(255) }");
  EXPECT_EQ(cas_db2::render(cas_db2::Nak{1, 64, std::nullopt}), "Nak { scale_id: 1, key: 64, error: None }");
  EXPECT_EQ(cas_db2::render(cas_db2::Data{std::nullopt, {48, 49}}), "Data { scale_id: None, data: [48, 49] }");
  const Bytes damaged{0x01, 0x02, 0x01, 0x06, 0x40, 0x03, 0x04, 0x08};
  EXPECT_EQ(cas_db2::parse_reply(damaged).error().message(),
            "the scale sent something unexpected: not a DB-II packet: 01 02 01 06 40 03 04 08");
}

}  // namespace

}  // namespace cas_db2_test
