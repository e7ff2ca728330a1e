/*
 * Converts scale protocols, continuous frame formats and stability rules to and from JSON, and
 * packs a protocol and its rule into the text stored with a saved scale. The tables set key names,
 * order and which keys may be absent; the member functions are thin calls over them. Reading does
 * not judge whether a format can work, which is left to ContinuousFormat::check. Stored options
 * are read leniently for the stability rule but strictly for the protocol.
 */
#include "records/scale_protocol.hpp"

#include <array>

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

// Same order as the enumerators Cr, Lf, CrLf, Etx.
template <>
struct json::EnumTexts<FrameTerminator> {
  static constexpr std::string_view name = "FrameTerminator";
  static constexpr std::array<std::string_view, 4> texts{"cr", "lf", "cr_lf", "etx"};
};

template <>
struct json::EnumTexts<DecimalSeparator> {
  static constexpr std::string_view name = "DecimalSeparator";
  static constexpr std::array<std::string_view, 2> texts{"point", "comma"};
};

template <>
struct json::EnumTexts<WeightUnit> {
  static constexpr std::string_view name = "WeightUnit";
  static constexpr std::array<std::string_view, 3> texts{"fixed_kilograms", "fixed_grams", "from_frame"};
};

template <>
struct json::Table<ContinuousFormat> {
  using F = ContinuousFormat;
  using Offset = json::OrNull<std::size_t, json::Usize>;
  static constexpr std::string_view name = "struct ContinuousFormat";
  // Everything but `terminator` and `unit` may be left off, so an array may stop after `unit`.
  static constexpr bool short_at_first_required = true;
  static constexpr auto fields = std::tuple{
      json::field("terminator", &F::terminator),
      json::field("start_byte", &F::start_byte, json::defaulted),
      json::field("request", &F::request, json::defaulted),
      json::field_as<Offset>("weight_start", &F::weight_start, json::defaulted),
      json::field_as<Offset>("weight_length", &F::weight_length, json::defaulted),
      json::field("implied_decimals", &F::implied_decimals, json::defaulted),
      json::field("decimal_separator", &F::decimal_separator, json::defaulted),
      json::field("unit", &F::unit),
      json::field("stable_marker", &F::stable_marker, json::defaulted),
      json::field("unstable_marker", &F::unstable_marker, json::defaulted),
      json::field("overload_marker", &F::overload_marker, json::defaulted),
      json::field("underload_marker", &F::underload_marker, json::defaulted),
      json::field("net_marker", &F::net_marker, json::defaulted),
      json::field("zero_command", &F::zero_command, json::defaulted),
      json::field("tare_command", &F::tare_command, json::defaulted),
  };
};

template <>
struct json::Table<ScaleProtocol::CasDb2> {
  static constexpr std::string_view name = "struct variant ScaleProtocol::CasDb2";
  // Not marked defaulted, so a "cas_db2" object without "scale_id" is refused.
  static constexpr auto fields = std::tuple{json::field("scale_id", &ScaleProtocol::CasDb2::scale_id)};
};

template <>
struct json::Table<ScaleProtocol::Continuous> {
  static constexpr std::string_view name = "struct variant ScaleProtocol::Continuous";
  static constexpr auto fields = std::tuple{json::field("format", &ScaleProtocol::Continuous::format)};
};

// The tag stands beside the variant's own keys, as in {"protocol":"cas_db2","scale_id":1}.
// Mettler8217 has no keys of its own and no table.
template <>
struct json::Tagged<ScaleProtocol> {
  static constexpr std::string_view key = "protocol";
  static constexpr std::string_view name = "internally tagged enum ScaleProtocol";
  static constexpr auto member = &ScaleProtocol::protocol;
};

// Neither key is marked defaulted, so a rule that gives just one of them does not read.
template <>
struct json::Table<StabilityRule> {
  static constexpr std::string_view name = "struct StabilityRule";
  static constexpr auto fields = std::tuple{
      json::field("samples", &StabilityRule::samples),
      json::field("span_ms", &StabilityRule::span_ms),
  };
};

namespace {

// The largest frame the scale driver reads.
constexpr std::size_t frame_limit = 128;
// The message in check repeats this number as text, as it does for the frame limit; change them
// together.
constexpr std::uint32_t most_implied_decimals = 6;

// True for an empty text too, since nothing is found in it.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

}  // namespace

std::expected<ContinuousFormat, json::Error> ContinuousFormat::from_json(const nlohmann::json& value) {
  return json::from_value<ContinuousFormat>(value);
}

nlohmann::json ContinuousFormat::to_value() const { return json::to_value(*this); }

std::expected<void, std::string> ContinuousFormat::check() const {
  // Must come first: the next test looks only at weight_start before it dereferences
  // weight_length. That test allows a start of 120 with a length of 8, which ends exactly at 128,
  // and refuses a length of 9.
  if (weight_start.has_value() != weight_length.has_value())
    return std::unexpected("give both where the weight starts and how long it is, or neither");
  // Written so that a start near the top of the word cannot wrap round.
  if (weight_start && (*weight_length == 0 || *weight_start > frame_limit || *weight_length > frame_limit - *weight_start))
    return std::unexpected("the weight field must lie inside a frame of 128 bytes");
  if (implied_decimals > most_implied_decimals) return std::unexpected("at most 6 implied decimals");
  // Goes through pointers, so no marker is copied. An absent marker is skipped; an empty one is
  // refused, because an empty text is found in any frame.
  for (const auto* marker : {&stable_marker, &unstable_marker, &overload_marker, &underload_marker, &net_marker})
    if (*marker && blank(**marker)) return std::unexpected("a marker cannot be blank");
  return {};
}

// ScaleConfig::from_json passes the scale's whole object here, so keys such as "name" or "serial"
// must not cause an error.
std::expected<ScaleProtocol, json::Error> ScaleProtocol::from_json(const nlohmann::json& value) {
  return json::from_value<ScaleProtocol>(value);
}

nlohmann::json ScaleProtocol::to_value() const { return json::to_value(*this); }

// Written straight to text because a nlohmann::json object sorts its keys: through to_value,
// "format" would come before "protocol", and the scale's writer needs the tag first.
void ScaleProtocol::to_json(std::string& out) const { json::write(out, *this); }

std::expected<StabilityRule, json::Error> StabilityRule::from_json(const nlohmann::json& value) {
  return json::from_value<StabilityRule>(value);
}

nlohmann::json StabilityRule::to_value() const { return json::to_value(*this); }

std::expected<ProtocolOptions, json::Error> ProtocolOptions::from_stored(std::string_view text) {
  auto stored = json::from_text<json::Value>(text);
  if (!stored) return std::unexpected(json::Error{"stored protocol options: " + stored.error().message});
  // Gives null for a missing key or a text that is not an object, so at() is never called for an
  // absent key. A stored 5 therefore fails as a protocol, not as bad JSON.
  const auto member = [&](const char* key) {
    return stored->is_object() && stored->contains(key) ? stored->at(key) : json::Value();
  };
  auto protocol = ScaleProtocol::from_json(member("protocol"));
  if (!protocol) return std::unexpected(json::Error{"stored protocol: " + protocol.error().message});
  ProtocolOptions out{std::move(*protocol), StabilityRule{}};
  // The rule's error is dropped and the default of 3 samples over 500 ms stays. A half-readable
  // rule is not mixed in: both values are replaced or neither.
  if (auto stability = StabilityRule::from_json(member("stability"))) out.stability = *stability;
  return out;
}

std::string ProtocolOptions::to_stored() const {
  json::Value stored = json::Value::object();
  stored["protocol"] = protocol.to_value();
  stored["stability"] = stability.to_value();
  // A marker may hold bytes that are not UTF-8; replace writes U+FFFD for them, where the default
  // handler would throw. The -1 keeps the text on one line.
  return stored.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}
