#pragma once
// The whole description of one serial weighing scale: protocol, serial line, the data on its plate, when
// a weight counts as stable, its identity and verification stamp, and whether it is the active scale.
// Sent by the scale settings screen to be saved, and answered inside every saved-scale entry.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/json_reader.hpp"
#include "records/scale_protocol.hpp"

enum class Parity { None, Even, Odd };

struct SerialSettings {
  std::string port;  // as the port list names it
  std::uint32_t baud_rate = 9600;
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  std::uint8_t stop_bits = 1;

  // The first fault found, in the order port, baud rate, data bits, stop bits, in words for the
  // settings screen.
  std::expected<void, std::string> validate() const;

  bool operator==(const SerialSettings&) const = default;
};

struct ScaleConfig {
  std::optional<std::string> id;  // none until the scale is saved
  std::string name;
  // In JSON its "protocol" and the variant's own members stand in the scale's object.
  ScaleProtocol protocol;
  SerialSettings serial;
  // From the scale's plate: Max, e and Min, in grams. Checked when the scale is saved, not here.
  std::int64_t capacity_grams = 0;
  std::int64_t division_grams = 0;
  std::optional<std::int64_t> minimum_grams;
  StabilityRule stability;
  std::string make;
  std::string model;
  std::string serial_number;
  std::optional<std::string> stamped_on;  // "%Y-%m-%d"
  std::optional<std::string> stamp_reference;
  bool is_active = false;

  // A JSON object; members that name no field are ignored, at every level.
  static std::expected<ScaleConfig, json::Error> from_json(const nlohmann::json& value);
  // Appends the object: every field in order, the protocol's members after "name", none as null.
  void to_json(std::string& out) const;

  bool operator==(const ScaleConfig&) const = default;
};
