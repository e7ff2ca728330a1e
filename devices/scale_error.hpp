#pragma once
// The scale drivers' error: a plain value with a code and an English text, both of which reach the
// screens unchanged.
#include <string>
#include <string_view>
#include <variant>

#include "records/coded_error.hpp"

namespace scale {

namespace scale_error {
struct NotConnected {
  static constexpr std::string_view code = "scale_not_connected";
  std::string message() const { return "the scale is not connected"; }
};
struct Unstable {
  static constexpr std::string_view code = "scale_unstable";
  std::string message() const { return "the weight is not stable"; }
};
struct Overload {
  static constexpr std::string_view code = "scale_overload";
  std::string message() const { return "the scale is overloaded"; }
};
struct Underload {
  static constexpr std::string_view code = "scale_underload";
  std::string message() const { return "the scale reads below zero; take off the tare or zero the empty scale"; }
};
struct Timeout {
  static constexpr std::string_view code = "scale_timeout";
  std::string message() const { return "the scale did not answer in time"; }
};
struct ProtocolError {
  static constexpr std::string_view code = "scale_protocol_error";
  std::string text;
  std::string message() const { return "the scale sent something unexpected: " + text; }
};
struct WrongUnit {
  static constexpr std::string_view code = "scale_wrong_unit";
  std::string unit;  // as the scale showed it ("lb")
  std::string message() const { return "the scale is set to " + unit + "; set it to kilograms"; }
};
struct Refused {
  static constexpr std::string_view code = "scale_refused";
  std::string text;
  std::string message() const { return "the scale refused the command: " + text; }
};
struct NotSupported {
  static constexpr std::string_view code = "scale_not_supported";
  std::string text;
  std::string message() const { return "this scale cannot do that: " + text; }
};
struct OutOfZeroRange {
  static constexpr std::string_view code = "scale_out_of_zero_range";
  std::string message() const {
    return "the scale is outside its zero range; empty the platter or have the scale serviced";
  }
};
struct PortBusy {
  static constexpr std::string_view code = "scale_port_busy";
  std::string port;
  std::string message() const {
    return "another program is using the serial port " + port + "; close it and try again";
  }
};
}  // namespace scale_error

struct ScaleError
    : coded::Error<
      scale_error::NotConnected, scale_error::Unstable, scale_error::Overload, scale_error::Underload,
      scale_error::Timeout, scale_error::ProtocolError, scale_error::WrongUnit, scale_error::Refused,
      scale_error::NotSupported, scale_error::OutOfZeroRange, scale_error::PortBusy> {};

}  // namespace scale
