/*
 * Checks that PrinterConfig survives a trip through JSON and that bad settings are refused with a
 * telling message. There are two readers, one for text and one for a parsed nlohmann::json value,
 * and the round-trip and refusal tests give both the same settings so that they stay in agreement.
 * The sample receipt_json is the base: it must be written back byte for byte, and copies with keys
 * removed or changed supply the other inputs.
 */
#include "records/printer_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace printer_config_test {

namespace {

using ::testing::HasSubstr;

// Sets all six optional fields that receipt_json leaves null, so the two samples together cover
// both states of each.
PrinterConfig label_printer() {
  PrinterConfig p;
  p.id = "p2";
  p.name = "Labels";
  p.transport = "serial";
  p.address = "COM3";
  p.paper_width_mm = 58;
  p.characters_per_line = 32;
  p.code_page = "cp858";
  p.drawer_pin = 5;
  p.drawer_on_ms = 60;
  p.drawer_off_ms = 240;
  p.role = "label";
  p.label_language = "zpl";
  p.label_width_mm = 50;
  p.label_height_mm = 30;
  p.label_gap_mm = 2;
  p.baud_rate = 9600;
  p.is_default = true;
  return p;
}

constexpr std::string_view receipt_json =
    R"({"id":"p1","name":"Front counter","transport":"network","address":"192.168.1.50:9100",)"
    R"("paper_width_mm":80,"characters_per_line":48,"code_page":"cp437","supports_qr":true,"drawer_pin":null,)"
    R"("drawer_on_ms":50,"drawer_off_ms":500,"role":"receipt","label_language":null,"label_width_mm":null,)"
    R"("label_height_mm":null,"label_gap_mm":null,"baud_rate":null,"is_default":false})";

TEST(PrinterConfigJson, WritesTheEighteenKeysInFieldOrderAndReadsThemBack) {
  auto receipt = PrinterConfig::from_json_text(receipt_json);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  // The texts are compared, not parsed values, because parsing would hide a change in key order.
  EXPECT_EQ(receipt->to_json_text(), receipt_json);

  const PrinterConfig label = label_printer();
  EXPECT_EQ(PrinterConfig::from_json_text(label.to_json_text()), label);
  // The parsed object holds its keys sorted, so from_json has to find fields by name and not by
  // position.
  EXPECT_EQ(PrinterConfig::from_json(nlohmann::json::parse(label.to_json_text())), label);
}

TEST(PrinterConfigJson, OptionalKeysMayBeLeftOut) {
  auto value = nlohmann::json::parse(receipt_json);
  for (const char* key : {"drawer_pin", "label_language", "label_width_mm", "label_height_mm", "label_gap_mm",
                          "baud_rate"})
    value.erase(key);
  // A missing optional key reads the same as a null one: the field stays empty.
  auto printer = PrinterConfig::from_json(value);
  ASSERT_TRUE(printer.has_value()) << printer.error().message;
  EXPECT_FALSE(printer->drawer_pin.has_value());
  EXPECT_FALSE(printer->baud_rate.has_value());
}

TEST(PrinterConfigJson, RefusesWhatTheSettingsScreenMayNotSave) {
  // Since a null value marks a key to remove, no row of this table can test a key that is present
  // but null.
  const struct {
    std::string_view key;
    nlohmann::json value;  // null: the key is left out
    std::string_view error;
  } cases[] = {
      {"role", nullptr, "missing field `role`"},
      {"drawer_on_ms", nullptr, "missing field `drawer_on_ms`"},
      {"transport", "bluetooth", "unknown variant `bluetooth`"},
      {"transport", "Network", "unknown variant `Network`"},
      {"paper_width_mm", -80, "expected u32"},
      {"characters_per_line", 4294967296LL, "expected u32"},
      {"drawer_pin", 256, "expected u8"},
      {"baud_rate", -1, "expected u32"},
      {"supports_qr", 1, "expected a boolean"},
  };
  // The numeric rows sit just outside their range: 4294967296 is one more than a u32 holds, and
  // 256 one more than a u8 holds.
  for (const auto& c : cases) {
    auto value = nlohmann::json::parse(receipt_json);
    if (c.value.is_null())
      value.erase(std::string(c.key));
    else
      value[std::string(c.key)] = c.value;
    auto from_value = PrinterConfig::from_json(value);
    ASSERT_FALSE(from_value.has_value()) << c.key;
    // Part of the message is compared, which leaves the two readers free to differ in the rest.
    EXPECT_THAT(from_value.error().message, HasSubstr(c.error)) << c.key;
    auto from_text = PrinterConfig::from_json_text(value.dump());
    ASSERT_FALSE(from_text.has_value()) << c.key;
    EXPECT_THAT(from_text.error().message, HasSubstr(c.error)) << c.key;
  }
}

}  // namespace

}  // namespace printer_config_test
