#pragma once
// Barcode scanners on the till type like a keyboard: a fast burst of keys ended by Enter or Tab. These
// tell such a burst from a person typing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace devices {

// The key that ends a scan.
enum class ScannerSuffix { Enter, Tab };

struct ScannerSettings {
  std::size_t min_length = 6;     // the fewest characters of a scan
  std::int64_t max_gap_ms = 30;   // the longest pause between two keys of a scan
  ScannerSuffix suffix = ScannerSuffix::Enter;
};

// One key press as the web view names the key ("7", "a", "Enter", "Shift") and when it came.
struct KeyEvent {
  std::string key;
  std::int64_t at_ms = 0;

  bool operator==(const KeyEvent&) const = default;
};

struct Typed {
  std::string text;
  bool submitted = false;  // the burst ended with the suffix key

  bool operator==(const Typed&) const = default;
};

struct Scan {
  std::string code;

  bool operator==(const Scan&) const = default;
};

struct Empty {
  bool operator==(const Empty&) const = default;
};

using ClassifiedInput = std::variant<Typed, Scan, Empty>;

// "Enter" or "Tab" as the web view names the key.
std::string_view key_text(ScannerSuffix suffix);

// "enter" or "tab" in any ASCII letter case; none for anything else.
std::optional<ScannerSuffix> scanner_suffix_from_name(std::string_view name);

// Exactly one character (UTF-8) that is not a control character (U+0000..U+001F, U+007F..U+009F).
bool is_single_printable(std::string_view key);

// A scan needs the suffix key at the end, only character keys before it, every pause between neighbouring
// keys within 0..max_gap_ms and at least min_length characters; anything else with characters was typed.
ClassifiedInput assemble_scanned_code(std::span<const KeyEvent> keys, const ScannerSettings& settings);

}  // namespace devices
