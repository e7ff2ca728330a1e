#pragma once
// One open serial scale, whatever protocol it speaks. The till core opens a driver from the active
// scale's settings, asks it for stable weights, to zero or to tare, and closes it by dropping it.
//
// Use by one thread at a time: the operations keep a receive buffer and timing marks, and block the
// calling thread while they wait for the scale (sleeps and timed port reads). They take no locks.
// Every failure is a ScaleError value; a driver stays usable after one (each call starts with a clean
// receive buffer).
//
// A driver is built on a line opened by scale::serial::open (devices/serial_link.hpp), by the constructor
// of its protocol's class: Mettler8217Driver, CasDb2Driver or ContinuousDriver. Dropping it closes the port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "devices/scale_error.hpp"
#include "records/scale_config.hpp"
#include "records/scale_protocol.hpp"

namespace scale {

// One weight as a driver answers it.
struct ScaleWeight {
  std::int64_t grams = 0;  // never below 0, never above the scale's capacity
  std::chrono::system_clock::time_point read_at;  // when the driver took the weight as stable
  std::optional<bool> net;  // absent when the protocol does not say
  bool stable = true;       // drivers answer only stable weights

  bool operator==(const ScaleWeight&) const = default;
};

// What a driver is opened from; the core fills it from the stored scale.
struct DriverSettings {
  SerialSettings serial;
  std::string description;  // make and model
  ScaleProtocol protocol;
  std::int64_t capacity_grams = 0;
  StabilityRule stability;
};

class ScaleDriver {
 public:
  virtual ~ScaleDriver() = default;

  // Waits at most `limit` for a stable weight. A weight below 0 ends the wait with Underload, one above
  // the capacity with Overload (the capacity itself is fine). At the deadline: Unstable when the scale
  // answered with weights that had not settled, else Timeout. Pounds or ounces give WrongUnit.
  virtual std::expected<ScaleWeight, ScaleError> read_weight(std::chrono::milliseconds limit) = 0;
  // One command each: success when the scale accepted it, or, for scales that never answer, when the
  // command bytes were sent.
  virtual std::expected<void, ScaleError> zero() = 0;
  virtual std::expected<void, ScaleError> tare() = 0;
  // Make and model as given when opened; touches no port.
  virtual const std::string& description() const = 0;
};

// Bytes as two upper-case hex digits each, joined by single spaces ("02 3F 41 0D"), for error texts.
std::string hex_bytes(std::span<const std::uint8_t> bytes);
// One byte as two upper-case hex digits ("0A").
std::string hex_byte(std::uint8_t byte);

}  // namespace scale
