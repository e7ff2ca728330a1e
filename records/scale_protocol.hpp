#pragma once
// How the till talks to a weighing scale on a serial line: the protocol, the layout of a continuous
// scale's frames, and when a run of readings counts as a stable weight. Kept as the protocol options of
// a saved scale and exchanged with the scale settings screen.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json_reader.hpp"

enum class FrameTerminator { Cr, Lf, CrLf, Etx };

enum class DecimalSeparator { Point, Comma };

enum class WeightUnit { FixedKilograms, FixedGrams, FromFrame };

// The frames a continuous-output scale sends, field by field. Markers are texts looked for in a frame.
struct ContinuousFormat {
  FrameTerminator terminator = FrameTerminator::Cr;
  std::optional<std::uint8_t> start_byte;
  // Sent to ask for a weight.
  std::vector<std::uint8_t> request;
  // Byte offset and length of the weight within a frame.
  std::optional<std::size_t> weight_start;
  std::optional<std::size_t> weight_length;
  // Decimal places of a weight written without a separator.
  std::uint32_t implied_decimals = 0;
  DecimalSeparator decimal_separator = DecimalSeparator::Point;
  WeightUnit unit = WeightUnit::FixedKilograms;
  std::optional<std::string> stable_marker;
  std::optional<std::string> unstable_marker;
  std::optional<std::string> overload_marker;
  std::optional<std::string> underload_marker;
  std::optional<std::string> net_marker;
  // Empty when the scale cannot be zeroed or tared from the till.
  std::vector<std::uint8_t> zero_command;
  std::vector<std::uint8_t> tare_command;

  static std::expected<ContinuousFormat, json::Error> from_json(const nlohmann::json& value);
  // All fifteen keys, none as null.
  nlohmann::json to_value() const;
  // Whether a scale can work with this format: the first fault found, in words for the settings screen.
  std::expected<void, std::string> check() const;

  bool operator==(const ContinuousFormat&) const = default;
};

// The variants of a protocol, named ScaleProtocol::CasDb2 and so on.
namespace scale_protocols {

struct Mettler8217 {
  static constexpr std::string_view tag = "mettler8217";
  bool operator==(const Mettler8217&) const = default;
};
struct CasDb2 {
  static constexpr std::string_view tag = "cas_db2";
  // The scale's identifier in its messages.
  std::uint8_t scale_id = 0;
  bool operator==(const CasDb2&) const = default;
};
struct Continuous {
  static constexpr std::string_view tag = "continuous";
  ContinuousFormat format;
  bool operator==(const Continuous&) const = default;
};

}  // namespace scale_protocols

struct ScaleProtocol {
  using Mettler8217 = scale_protocols::Mettler8217;
  using CasDb2 = scale_protocols::CasDb2;
  using Continuous = scale_protocols::Continuous;

  std::variant<Mettler8217, CasDb2, Continuous> protocol;

  static std::expected<ScaleProtocol, json::Error> from_json(const nlohmann::json& value);
  // "protocol" and the variant's own key.
  nlohmann::json to_value() const;
  // Appends the same object as compact text, "protocol" first and a format's keys in field order.
  void to_json(std::string& out) const;

  bool operator==(const ScaleProtocol&) const = default;
};

// A weight is stable after `samples` equal readings in a row spanning at least `span_ms`.
struct StabilityRule {
  std::uint64_t samples = 3;
  std::uint64_t span_ms = 500;

  static std::expected<StabilityRule, json::Error> from_json(const nlohmann::json& value);
  nlohmann::json to_value() const;

  bool operator==(const StabilityRule&) const = default;
};

// The protocol options column of a saved scale.
struct ProtocolOptions {
  ScaleProtocol protocol;
  StabilityRule stability;

  // A stability rule that is absent or unreadable gives the default rule; a protocol that is absent or
  // unreadable fails ("stored protocol: ..."), as does a text that is not JSON ("stored protocol
  // options: ...").
  static std::expected<ProtocolOptions, json::Error> from_stored(std::string_view text);
  // Compact, the keys of every object in byte order.
  std::string to_stored() const;

  bool operator==(const ProtocolOptions&) const = default;
};
