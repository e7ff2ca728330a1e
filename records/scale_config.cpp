/*
 * Reads a weighing scale's settings from JSON, writes them back, and checks its serial line. Field
 * tables drive both directions, with adapters for the protocol, whose keys lie flat among the
 * scale's own, and for the stability rule. Reading takes the table's fields first, then the
 * protocol from the same object; writing is one pass in table order. Reading does not run the
 * serial line check, so validate is a separate call.
 */
#include "records/scale_config.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "records/record_json.hpp"

namespace {

// The "protocol" member of a scale's table. Its variant's own members stand beside it, so reading
// leaves it to ScaleConfig::from_json, which reads the protocol from the whole object once the other
// fields are in. Written as the tag followed by those members.
struct FlatProtocol {
  // Reports success and leaves the target as it was, so the protocol stays at its default,
  // Mettler8217, until from_json replaces it.
  static json::Result read_value(const json::Value&, ScaleProtocol&) { return {}; }
  static void write_text(std::string& out, const ScaleProtocol& protocol) {
    std::string object;
    protocol.to_json(object);  // {"protocol":"cas_db2","scale_id":1}
    // Relies on "protocol" being the first key. In the example the first colon is at 11, so 22
    // characters from 12 on are kept, "cas_db2","scale_id":1, without the closing brace.
    const std::size_t tag_value = object.find(':') + 1;
    out.append(object, tag_value, object.size() - 1 - tag_value);
  }
};

// StabilityRule's own table is in scale_protocol.cpp; here it is read and written through its functions.
struct StabilityMember : json::ReadBy<&StabilityRule::from_json> {
  static void write_text(std::string& out, const StabilityRule& rule) {
    out += rule.to_value().dump();  // its two keys are in field order when sorted
  }
};

}  // namespace

// The texts follow the order of the enumerators None, Even, Odd; change both together.
template <>
struct json::EnumTexts<Parity> {
  static constexpr std::string_view name = "Parity";
  static constexpr std::array<std::string_view, 3> texts{"none", "even", "odd"};
};

template <>
struct json::Table<SerialSettings> {
  static constexpr std::string_view name = "struct SerialSettings";
  static constexpr auto fields = std::tuple{
      json::field("port", &SerialSettings::port),
      json::field("baud_rate", &SerialSettings::baud_rate),
      json::field("data_bits", &SerialSettings::data_bits),
      json::field("parity", &SerialSettings::parity),
      json::field("stop_bits", &SerialSettings::stop_bits),
  };
};

template <>
struct json::Table<ScaleConfig> {
  using C = ScaleConfig;
  static constexpr std::string_view name = "struct ScaleConfig";
  static constexpr auto fields = std::tuple{
      json::field("id", &C::id),
      json::field("name", &C::name),
      json::field_as<FlatProtocol>("protocol", &C::protocol, json::defaulted),
      json::field("serial", &C::serial),
      json::field("capacity_grams", &C::capacity_grams),
      json::field("division_grams", &C::division_grams),
      json::field("minimum_grams", &C::minimum_grams),
      json::field_as<StabilityMember>("stability", &C::stability, json::defaulted),
      json::field("make", &C::make),
      json::field("model", &C::model),
      json::field("serial_number", &C::serial_number),
      json::field("stamped_on", &C::stamped_on),
      json::field("stamp_reference", &C::stamp_reference),
      json::field("is_active", &C::is_active),
  };
};

std::expected<ScaleConfig, json::Error> ScaleConfig::from_json(const nlohmann::json& value) {
  // Only an object can hold the protocol's flat members, so other JSON is refused before the table
  // is used.
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, json::Table<ScaleConfig>::name));
  auto config = json::from_value<ScaleConfig>(value);
  if (!config) return config;
  // Runs second, so a fault in another field is reported ahead of one in the protocol.
  auto protocol = ScaleProtocol::from_json(value);
  if (!protocol) return std::unexpected(protocol.error());
  config->protocol = std::move(*protocol);
  return config;
}

void ScaleConfig::to_json(std::string& out) const { json::write(out, *this); }

std::expected<void, std::string> SerialSettings::validate() const {
  static constexpr std::uint32_t scale_bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // True for an empty port as well as one of white space only; "COM3" passes.
  if (port.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
    return std::unexpected("choose the serial port the scale is plugged into");
  // Only exact entries pass: 14400 lies between two of them and is refused.
  if (std::ranges::find(scale_bauds, baud_rate) == std::end(scale_bauds))
    return std::unexpected(std::to_string(baud_rate) + " is not a baud rate scales use");
  if (data_bits != 7 && data_bits != 8) return std::unexpected("data bits must be 7 or 8");
  if (stop_bits != 1 && stop_bits != 2) return std::unexpected("stop bits must be 1 or 2");
  return {};
}
