/*
 * Checks which settings are refused before a scale is opened, with which text, and that a refusal
 * comes before the port is touched. settings_of builds a base that passes for a CAS DB-II scale, a
 * test changes one or more fields, and refusal turns the outcome of validate_settings into plain
 * text to compare. The last test goes through open_driver, which has to apply the same checks
 * first.
 */
#include "devices/open_driver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace open_driver_test {
namespace {

// The 8N1 line suits the DB-II cases as it stands but is wrong for an 8217, so Mettler cases must
// change both data bits and parity to pass.
scale::DriverSettings settings_of(ScaleProtocol protocol) {
  scale::DriverSettings s;
  s.serial = SerialSettings{"/dev/ttyS0", 9600, 8, Parity::None, 1};
  s.description = "Acme PW-15";
  s.protocol = std::move(protocol);
  s.capacity_grams = 15000;
  return s;
}

// Success becomes the word "accepted", so one string column can hold both outcomes.
std::string refusal(const scale::DriverSettings& s) {
  auto checked = scale::validate_settings(s);
  return checked ? "accepted" : checked.error();
}

TEST(OpeningAScale, RefusesTheFirstFaultyCheckInOrder) {
  const std::string seven_e_one = "the 8217 line is 7 data bits with even parity; set the scale and the till to 7E1";
  const std::string db2_id = "the DB-II scale ID is 01 to FE; FF only finds an unknown ID";
  // Works on its own copy, so the shared mettler and cas values stay unchanged from case to case.
  auto with = [](ScaleProtocol protocol, auto change) {
    scale::DriverSettings s = settings_of(std::move(protocol));
    change(s);
    return s;
  };
  const ScaleProtocol mettler{ScaleProtocol::Mettler8217{}};
  const ScaleProtocol cas{ScaleProtocol::CasDb2{1}};
  const struct {
    scale::DriverSettings settings;
    std::string want;
  } cases[] = {
      // Everything wrong at once: the blank port is named first.
      {with(ScaleProtocol{ScaleProtocol::CasDb2{0}},
            [](auto& s) {
              // Two blanks rather than an empty string: a port name made of spaces must count as
              // no port.
              s.serial.port = "  ";
              s.serial.baud_rate = 14400;
              s.stability.samples = 1;
              s.capacity_grams = 0;
            }),
       "choose the serial port the scale is plugged into"},
      {with(cas, [](auto& s) { s.serial.baud_rate = 14400; }), "14400 is not a baud rate scales use"},
      {with(cas, [](auto& s) { s.stability.samples = 1; }), "a stable weight needs between 2 and 20 equal readings"},
      {with(cas, [](auto& s) { s.stability.samples = 21; }), "a stable weight needs between 2 and 20 equal readings"},
      {with(cas, [](auto& s) { s.stability.span_ms = 10001; }),
       "the readings for a stable weight must span 10 seconds or less"},
      {with(cas, [](auto& s) { s.capacity_grams = 0; }), "the scale's capacity must be more than zero"},
      {with(cas, [](auto& s) { s.capacity_grams = 1; }), "accepted"},
      {with(mettler, [](auto&) {}), seven_e_one},
      {with(mettler, [](auto& s) { s.serial.data_bits = 7; }), seven_e_one},
      {with(mettler, [](auto& s) { s.serial.parity = Parity::Even; }), seven_e_one},
      {with(mettler,
            [](auto& s) {
              s.serial.data_bits = 7;
              s.serial.parity = Parity::Even;
            }),
       "accepted"},
      {with(ScaleProtocol{ScaleProtocol::CasDb2{0}}, [](auto&) {}), db2_id},
      {with(ScaleProtocol{ScaleProtocol::CasDb2{0xFF}}, [](auto&) {}), db2_id},
      {with(ScaleProtocol{ScaleProtocol::CasDb2{0xFE}}, [](auto&) {}), "accepted"},
  };
  // Most cases sit right at a limit: 1 and 21 samples lie just outside 2 to 20, 10001 ms is one
  // over the longest span, and ID FE passes where 00 and FF do not. The 8217 needs 7 data bits and
  // even parity together; either one alone is still refused.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.settings), c.want) << c.want;
}

TEST(OpeningAScale, AContinuousFormatIsCheckedByItsOwnRules) {
  ContinuousFormat format;
  format.unit = WeightUnit::FixedGrams;
  const auto want = format.check();
  // The expected value comes from the format's own check, so its wording is not repeated here and
  // the two cannot drift apart.
  EXPECT_EQ(scale::validate_settings(settings_of(ScaleProtocol{ScaleProtocol::Continuous{format}})), want);
}

TEST(OpeningAScale, RefusedSettingsOpenNoPort) {
  // The port does not exist: a refusal must come before any attempt to open it.
  scale::DriverSettings s = settings_of(ScaleProtocol{ScaleProtocol::Mettler8217{}});
  s.serial.port = "/dev/no-such-scale-port";
  auto opened = scale::open_driver(s);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(),
            "the scale refused the command: the 8217 line is 7 data bits with even parity; set the scale and the till "
            "to 7E1");

  // With the line settings corrected, the same missing port now gives scale_not_connected. That
  // contrast shows the first refusal came from the settings and not from a failed open.
  s.serial.data_bits = 7;
  s.serial.parity = Parity::Even;
  auto missing = scale::open_driver(s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "scale_not_connected");
}

}  // namespace
}  // namespace open_driver_test
