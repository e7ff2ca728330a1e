#include "devices/scanner_keys.hpp"

#include <algorithm>

#include "records/utf8_text.hpp"

namespace devices {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Page times come from the web view as they are; the difference is taken in 128 bits so that no pair of
// times can overflow it.
bool gap_within(std::int64_t earlier, std::int64_t later, std::int64_t max_gap_ms) {
  const __int128 gap = static_cast<__int128>(later) - earlier;
  return gap >= 0 && gap <= max_gap_ms;
}

}  // namespace

std::string_view key_text(ScannerSuffix suffix) { return suffix == ScannerSuffix::Tab ? "Tab" : "Enter"; }

std::optional<ScannerSuffix> scanner_suffix_from_name(std::string_view name) {
  if (equals_ignoring_ascii_case(name, "enter")) return ScannerSuffix::Enter;
  if (equals_ignoring_ascii_case(name, "tab")) return ScannerSuffix::Tab;
  return std::nullopt;
}

bool is_single_printable(std::string_view key) {
  if (key.empty()) return false;
  const utf8::Decoded d = utf8::decode(key);
  if (d.length == 0 || d.length != key.size()) return false;
  return !(d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F));
}

ClassifiedInput assemble_scanned_code(std::span<const KeyEvent> keys, const ScannerSettings& settings) {
  if (keys.empty()) return Empty{};
  const bool submitted = keys.back().key == key_text(settings.suffix);
  const auto content = submitted ? keys.first(keys.size() - 1) : keys;
  if (submitted && content.empty()) return Typed{"", true};

  std::string text;
  std::size_t characters = 0;
  bool all_characters = true;
  for (const KeyEvent& k : content) {
    if (is_single_printable(k.key)) {
      text += k.key;
      ++characters;
    } else {
      all_characters = false;
    }
  }
  if (text.empty()) return submitted ? ClassifiedInput{Typed{"", true}} : ClassifiedInput{Empty{}};

  bool quick = true;
  for (std::size_t i = 1; i < keys.size() && quick; ++i)
    quick = gap_within(keys[i - 1].at_ms, keys[i].at_ms, settings.max_gap_ms);
  if (submitted && all_characters && quick && characters >= settings.min_length) return Scan{std::move(text)};
  return Typed{std::move(text), submitted};
}

}  // namespace devices
