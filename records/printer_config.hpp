#pragma once
// A printer's settings as the printers table keeps them and the settings screen exchanges them.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/json_reader.hpp"

// Fields in the order of the table's columns and of the JSON object. Widths and times are kept as
// signed 64-bit, as the table holds them; the JSON reader keeps them to their ranges (u32, the drawer
// pin u8).
struct PrinterConfig {
  std::string id;
  std::string name;
  std::string transport;  // "network", "usb", "windows_spooler" or "serial"
  std::string address;
  std::int64_t paper_width_mm = 80;
  std::int64_t characters_per_line = 0;
  std::string code_page;
  bool supports_qr = false;
  std::optional<std::int64_t> drawer_pin;  // 2 or 5; none without a drawer
  std::int64_t drawer_on_ms = 50;
  std::int64_t drawer_off_ms = 500;
  std::string role;                           // "receipt" or "label"
  std::optional<std::string> label_language;  // "tspl" or "zpl"
  std::optional<std::int64_t> label_width_mm;
  std::optional<std::int64_t> label_height_mm;
  std::optional<std::int64_t> label_gap_mm;
  std::optional<std::int64_t> baud_rate;
  bool is_default = false;

  // Keys in any order; the twelve non-optional ones are required ("missing field `name`"), the six
  // optional ones may be missing or null; `transport` must be one of its four texts exactly.
  static std::expected<PrinterConfig, json::Error> from_json(const nlohmann::json& value);
  static std::expected<PrinterConfig, json::Error> from_json_text(std::string_view text);
  // The 18 keys in field order, compact, absent values as null.
  std::string to_json_text() const;
  // The answer listing saved printers: an array of their objects in field order, compact; [] for none.
  static std::string list_to_json_text(std::span<const PrinterConfig> printers);
  // An array of the printers' objects (keys in byte order), in list order; [] for none.
  static nlohmann::json to_value(std::span<const PrinterConfig> printers);

  bool operator==(const PrinterConfig&) const = default;
};
