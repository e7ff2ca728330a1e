/*
 * Pins the texts that scale errors show, and the hex form of the bytes quoted in them.
 */
#include "devices/scale_driver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scale_driver_test {

namespace {

// Small bytes keep their leading zero, and no bytes at all give an empty text.
TEST(ScaleBytesInTexts, AreUpperCaseHexPairsJoinedBySpaces) {
  EXPECT_EQ(scale::hex_bytes(std::vector<std::uint8_t>{0x02, 0x3F, 0x41, 0x0D}), "02 3F 41 0D");
  EXPECT_EQ(scale::hex_bytes(std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}), "00 AB FF");
  EXPECT_EQ(scale::hex_bytes({}), "");
}

TEST(ScaleErrorTexts, NameWhatTheyCarry) {
  namespace e = scale::scale_error;
  EXPECT_EQ(scale::ScaleError{e::WrongUnit{"lb"}}.message(), "the scale is set to lb; set it to kilograms");
  EXPECT_EQ(scale::ScaleError{e::PortBusy{"COM3"}}.message(),
            "another program is using the serial port COM3; close it and try again");
  // The code leaves out the port name that the message carries.
  EXPECT_EQ(scale::ScaleError{e::PortBusy{"COM3"}}.code(), "scale_port_busy");
}

}  // namespace

}  // namespace scale_driver_test
