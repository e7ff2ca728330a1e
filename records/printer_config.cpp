/*
 * Maps PrinterConfig to and from JSON through one field table, which the reading and writing
 * functions below all rely on. Most fields use their type's own codec; the narrow numbers and the
 * transport go through the small adapters defined first, which check on reading and write the
 * value as it stands.
 */
#include "records/printer_config.hpp"

#include <array>

#include "records/printer_transport.hpp"
#include "records/record_json.hpp"

namespace {

// A signed 64-bit member read within the range of a narrower integer N.
template <class N>
struct Within {
  // The codec of the narrower type decides what is accepted, and widening its result to 64 bits
  // loses nothing. `out` is assigned only after success, so a failed read leaves it as it was.
  static json::Result read_text(json::Reader& reader, std::int64_t& out) {
    N v{};
    if (auto ok = json::Codec<N>::read_text(reader, v); !ok) return ok;
    out = static_cast<std::int64_t>(v);
    return {};
  }
  // The same rule for a value that is already parsed; both ways in must accept the same numbers.
  static json::Result read_value(const json::Value& value, std::int64_t& out) {
    N v{};
    if (auto ok = json::Codec<N>::read_value(value, v); !ok) return ok;
    out = static_cast<std::int64_t>(v);
    return {};
  }
  // Writes with the 64-bit codec and checks no range, so a number set in code goes out unchanged.
  static void write_text(std::string& out, std::int64_t v) { json::Codec<std::int64_t>::write_text(out, v); }
  static json::Value to_value(std::int64_t v) { return json::Codec<std::int64_t>::to_value(v); }
};

using U32 = Within<std::uint32_t>;
using OptionalU32 = json::OrNull<std::int64_t, U32>;
using OptionalU8 = json::OrNull<std::int64_t, Within<std::uint8_t>>;

// The transport's text, one of the four kinds exactly.
struct TransportText {
  // Borrows the table of TransportKind, so a text added there is accepted here too.
  static constexpr auto& texts = json::EnumTexts<TransportKind>::texts;

  static bool known(std::string_view text) {
    for (auto t : texts)
      if (t == text) return true;
    return false;
  }
  static json::Result read_text(json::Reader& reader, std::string& out) {
    // Reads straight into `out`, so after an unknown transport `out` may already hold the refused
    // text; callers must go by the result.
    if (auto ok = json::Codec<std::string>::read_text(reader, out); !ok) return ok;
    if (!known(out)) return std::unexpected(reader.error(json::unknown_variant(out, texts)));
    return {};
  }
  static json::Result read_value(const json::Value& value, std::string& out) {
    if (auto ok = json::Codec<std::string>::read_value(value, out); !ok) return ok;
    // There is no reader to make the error here, so it is built directly from the message.
    if (!known(out)) return std::unexpected(json::Error{json::unknown_variant(out, texts)});
    return {};
  }
  static void write_text(std::string& out, const std::string& v) { json::write_string(out, v); }
  static json::Value to_value(const std::string& v) { return json::Value(v); }
};

}  // namespace

template <>
struct json::Table<PrinterConfig> {
  static constexpr std::string_view name = "struct PrinterConfig";
  // The order here is the order of the keys in the written text. Only `transport` is checked
  // against a list of texts; `role` and `label_language` are read as plain strings, and
  // `drawer_pin` is held to 0 to 255, not to 2 or 5.
  static constexpr auto fields = std::tuple{
      json::field("id", &PrinterConfig::id),
      json::field("name", &PrinterConfig::name),
      json::field_as<TransportText>("transport", &PrinterConfig::transport),
      json::field("address", &PrinterConfig::address),
      json::field_as<U32>("paper_width_mm", &PrinterConfig::paper_width_mm),
      json::field_as<U32>("characters_per_line", &PrinterConfig::characters_per_line),
      json::field("code_page", &PrinterConfig::code_page),
      json::field("supports_qr", &PrinterConfig::supports_qr),
      json::field_as<OptionalU8>("drawer_pin", &PrinterConfig::drawer_pin),
      json::field_as<U32>("drawer_on_ms", &PrinterConfig::drawer_on_ms),
      json::field_as<U32>("drawer_off_ms", &PrinterConfig::drawer_off_ms),
      json::field("role", &PrinterConfig::role),
      json::field("label_language", &PrinterConfig::label_language),
      json::field_as<OptionalU32>("label_width_mm", &PrinterConfig::label_width_mm),
      json::field_as<OptionalU32>("label_height_mm", &PrinterConfig::label_height_mm),
      json::field_as<OptionalU32>("label_gap_mm", &PrinterConfig::label_gap_mm),
      json::field_as<OptionalU32>("baud_rate", &PrinterConfig::baud_rate),
      json::field("is_default", &PrinterConfig::is_default),
  };
};

std::expected<PrinterConfig, json::Error> PrinterConfig::from_json(const nlohmann::json& value) {
  return json::from_value<PrinterConfig>(value);
}

std::expected<PrinterConfig, json::Error> PrinterConfig::from_json_text(std::string_view text) {
  return json::from_text<PrinterConfig>(text);
}

std::string PrinterConfig::to_json_text() const { return json::to_text(*this); }

std::string PrinterConfig::list_to_json_text(std::span<const PrinterConfig> printers) {
  std::string out = "[";
  for (std::size_t i = 0; i < printers.size(); ++i) {
    // Puts the comma before each object but the first, so none trails and an empty list gives
    // "[]".
    if (i) out += ',';
    json::write(out, printers[i]);
  }
  return out + "]";
}

nlohmann::json PrinterConfig::to_value(std::span<const PrinterConfig> printers) {
  // A default-made nlohmann::json is null, so without this an empty list would come out as null
  // and not [].
  nlohmann::json array = nlohmann::json::array();
  for (const auto& printer : printers) array.push_back(json::to_value(printer));
  return array;
}
