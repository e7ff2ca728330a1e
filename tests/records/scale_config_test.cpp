/*
 * Checks how a ScaleConfig is read from JSON and written back, with exact texts for both the
 * output and the error messages. config() builds the input text and deli() the struct that this
 * text should give, so the two must change together. The input goes through json::parse and then
 * ScaleConfig::from_json, which returns either a value or an error with a message. The last test
 * feeds the output of to_json back through the same path.
 */
#include "records/scale_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace scale_config_test {
namespace {

using nlohmann::json;

constexpr std::string_view serial = R"("serial":{"port":"COM3","baud_rate":9600,"data_bits":8,"parity":"none","stop_bits":1})";

// A configuration object with every required member, then the members given; a member given again
// replaces the first, as the last of a repeated key counts.
std::string config(std::string_view members) {
  // The protocol is not among these members, so callers pass it, and config("") yields the error
  // about the missing protocol.
  std::string out = R"({"name":"Deli",)" + std::string(serial) +
                    R"(,"capacity_grams":15000,"division_grams":5,"make":"","model":"","serial_number":"","is_active":true)";
  // The comma depends on there being members: a trailing one before the brace would make
  // json::parse throw.
  if (!members.empty()) out += "," + std::string(members);
  return out + "}";
}

// Leaves id, minimum_grams, stability and the stamp fields at their defaults, so comparing a
// parsed config with this one checks those too.
ScaleConfig deli() {
  ScaleConfig c;
  c.name = "Deli";
  c.protocol = {ScaleProtocol::Mettler8217{}};
  c.serial = SerialSettings{"COM3", 9600, 8, Parity::None, 1};
  c.capacity_grams = 15000;
  c.division_grams = 5;
  c.is_active = true;
  return c;
}

TEST(ScaleConfig, ReadsTheSmallestConfigurationWithItsDefaults) {
  auto got = ScaleConfig::from_json(json::parse(config(R"("protocol":"mettler8217")")));
  // Ends the test on an error, since *got below needs a value. The streamed part is evaluated on
  // failure alone, so error() is not touched when there is a value.
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, deli());
  EXPECT_EQ(got->stability, (StabilityRule{3, 500}));
  EXPECT_FALSE(got->id || got->minimum_grams || got->stamped_on || got->stamp_reference);
}

TEST(ScaleConfig, ReadsEachProtocolAndIgnoresMembersOfOtherProtocolsAndUnknownKeys) {
  ContinuousFormat grams;
  grams.terminator = FrameTerminator::CrLf;
  grams.unit = WeightUnit::FixedGrams;
  // Members that belong to another protocol are not even checked for type: cas_db2 accepts
  // "format":5. Inside format the unknown newer_key is skipped as well.
  const struct {
    std::string_view members;
    ScaleProtocol want;
  } cases[] = {
      {R"("protocol":"mettler8217","format":{"terminator":"cr","unit":"fixed_grams"},"scale_id":3,"colour":"red")",
       {ScaleProtocol::Mettler8217{}}},
      {R"("protocol":"cas_db2","scale_id":7,"format":5)", {ScaleProtocol::CasDb2{7}}},
      {R"("protocol":"continuous","format":{"terminator":"cr_lf","unit":"fixed_grams","newer_key":1})",
       {ScaleProtocol::Continuous{grams}}},
  };
  for (const auto& c : cases) {
    auto got = ScaleConfig::from_json(json::parse(config(c.members)));
    ASSERT_TRUE(got.has_value()) << c.members << ": " << got.error().message;
    EXPECT_EQ(got->protocol, c.want) << c.members;
  }
}

TEST(ScaleConfig, RefusesWithTheReadersMessages) {
  // A repeated key overrides the good value from config(): capacity_grams is 15000 first and 15.5
  // later, so 15.5 is what gets refused. With several members missing, as in the third row, name
  // is the one reported. An explicit null for stability is an error, although leaving the key out
  // gives the default rule.
  const struct {
    // Owns its text, because config() returns a temporary that a string_view would outlive.
    std::string json;
    std::string_view message;
  } cases[] = {
      {"[]", "invalid type: sequence, expected struct ScaleConfig"},
      {config(R"("protocol":"mettler8217","stability":null)"), "invalid type: null, expected struct StabilityRule"},
      {R"({"protocol":"mettler8217","capacity_grams":1})", "missing field `name`"},
      {config(""), "missing field `protocol`"},
      {config(R"("protocol":"Continuous")"),
       "unknown variant `Continuous`, expected one of `mettler8217`, `cas_db2`, `continuous`"},
      {config(R"("protocol":"cas_db2")"), "missing field `scale_id`"},
      {config(R"("protocol":"cas_db2","scale_id":256)"), "invalid value: integer `256`, expected u8"},
      {config(R"("protocol":"continuous")"), "missing field `format`"},
      {config(R"("protocol":"continuous","format":{"terminator":"cr"})"), "missing field `unit`"},
      {config(R"("protocol":"continuous","format":{"terminator":"crlf","unit":"fixed_grams"})"),
       "unknown variant `crlf`, expected one of `cr`, `lf`, `cr_lf`, `etx`"},
      {config(R"("protocol":"continuous","format":{"terminator":"cr","unit":"fixed_grams","request":"W"})"),
       "invalid type: string \"W\", expected a sequence"},
      {config(R"("protocol":"mettler8217","capacity_grams":15.5)"),
       "invalid type: floating point `15.5`, expected i64"},
      {config(R"("protocol":"mettler8217","serial":{"port":"COM3","baud_rate":9600,"data_bits":300,"parity":"none","stop_bits":1})"),
       "invalid value: integer `300`, expected u8"},
      {config(R"("protocol":"mettler8217","serial":{"port":"COM3","baud_rate":9600,"data_bits":8,"parity":"Even","stop_bits":1})"),
       "unknown variant `Even`, expected one of `none`, `even`, `odd`"},
      {config(R"("protocol":"mettler8217","serial":{"port":"COM3"})"), "missing field `baud_rate`"},
      {config(R"("protocol":"mettler8217","is_active":1)"), "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto got = ScaleConfig::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(ScaleConfig, NegativeCapacityIsLeftToTheSave) {
  // The reader checks the type and not the sign: -1 fits i64 and comes through unchanged.
  auto got = ScaleConfig::from_json(json::parse(config(R"("protocol":"mettler8217","capacity_grams":-1)")));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->capacity_grams, -1);
}

TEST(ScaleConfig, WritesEveryFieldInOrderWithTheProtocolsMembersAfterTheName) {
  ScaleConfig cas = deli();
  cas.protocol = {ScaleProtocol::CasDb2{4}};
  // Compares text and not parsed JSON, as the order of keys counts here. scale_id sits beside
  // protocol and not in a nested object, and unset optional fields are written as null, not left
  // out.
  EXPECT_EQ(
      [&] {
        std::string out;
        cas.to_json(out);
        return out;
      }(),
      R"({"id":null,"name":"Deli","protocol":"cas_db2","scale_id":4,)"
      R"("serial":{"port":"COM3","baud_rate":9600,"data_bits":8,"parity":"none","stop_bits":1},)"
      R"("capacity_grams":15000,"division_grams":5,"minimum_grams":null,"stability":{"samples":3,"span_ms":500},)"
      R"("make":"","model":"","serial_number":"","stamped_on":null,"stamp_reference":null,"is_active":true})");

  ScaleConfig mettler = deli();
  std::string out;
  mettler.to_json(out);
  EXPECT_NE(out.find(R"("name":"Deli","protocol":"mettler8217","serial":)"), std::string::npos) << out;
}

TEST(ScaleConfig, WhatIsWrittenReadsBackTheSame) {
  // The unstable, overload and underload markers and tare_command stay unset, so null and [] make
  // the trip along with real values.
  ContinuousFormat full;
  full.terminator = FrameTerminator::Etx;
  full.start_byte = 2;
  full.request = {87, 13};
  full.weight_start = 1;
  full.weight_length = 6;
  full.implied_decimals = 3;
  full.decimal_separator = DecimalSeparator::Comma;
  full.unit = WeightUnit::FromFrame;
  full.stable_marker = "ST";
  full.net_marker = "NT";
  full.zero_command = {90};
  ScaleConfig continuous = deli();
  continuous.id = "sc1";
  continuous.protocol = {ScaleProtocol::Continuous{full}};
  continuous.serial.parity = Parity::Odd;
  continuous.minimum_grams = 100;
  // Differs from the default 3 and 500, so a rule lost on the way would show.
  continuous.stability = {5, 800};
  continuous.make = "Acme";
  continuous.stamped_on = "2025-03-01";
  continuous.stamp_reference = "WM-1";
  continuous.is_active = false;

  for (const ScaleConfig& c : {deli(), continuous}) {
    std::string out;
    c.to_json(out);
    auto back = ScaleConfig::from_json(json::parse(out));
    ASSERT_TRUE(back.has_value()) << out << ": " << back.error().message;
    EXPECT_EQ(*back, c) << out;
  }
  std::string out;
  continuous.to_json(out);
  // The round trip alone would miss a key misspelt the same way in both directions, so the text
  // itself is compared too.
  EXPECT_NE(out.find(R"("protocol":"continuous","format":{"terminator":"etx","start_byte":2,"request":[87,13],)"
                     R"("weight_start":1,"weight_length":6,"implied_decimals":3,"decimal_separator":"comma",)"
                     R"("unit":"from_frame","stable_marker":"ST","unstable_marker":null,"overload_marker":null,)"
                     R"("underload_marker":null,"net_marker":"NT","zero_command":[90],"tare_command":[]},"serial":)"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace scale_config_test
