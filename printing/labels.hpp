#pragma once
// Shelf-edge labels and item stickers in the two label-printer languages, TSPL and ZPL, at 8 dots per
// millimetre. Pure; nothing here fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace printing {

enum class LabelLanguage { Tspl, Zpl };

enum class LabelKind { Shelf, Item };

struct ShelfLabel {
  std::string name;  // the item's name, with the variant's after a blank
  std::optional<std::string> unit_symbol;
  std::optional<std::string> barcode;
  std::int64_t price_cents = 0;
  std::uint32_t copies = 1;  // 0 prints one
  LabelKind kind = LabelKind::Shelf;

  bool operator==(const ShelfLabel&) const = default;
};

struct LabelSize {
  std::uint32_t width_mm = 50;
  std::uint32_t height_mm = 30;
  std::uint32_t gap_mm = 2;

  bool operator==(const LabelSize&) const = default;
};

// Exactly "tspl" or "zpl".
std::optional<LabelLanguage> parse_label_language(std::string_view text);

std::vector<std::uint8_t> render_labels(LabelLanguage language, std::span<const ShelfLabel> labels, LabelSize size);

// Setup lines once, then one page per label. Text arguments in Windows-1252, as the setup declares;
// characters it lacks print as "?".
std::vector<std::uint8_t> render_tspl_labels(std::span<const ShelfLabel> labels, LabelSize size);

// One format per label, each ending in a line feed; text in UTF-8 (^CI28).
std::vector<std::uint8_t> render_zpl_labels(std::span<const ShelfLabel> labels, LabelSize size);

// At most `max_characters` characters, without the double quotes, carets and tildes that the label
// languages read as commands and without control characters. A broken UTF-8 byte becomes U+FFFD.
std::string label_text(std::string_view text, std::size_t max_characters);

// "KES 450.00", and on a shelf label with a unit "KES 450.00 / kg".
std::string label_price_text(const ShelfLabel& label);

}  // namespace printing
