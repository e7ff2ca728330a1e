#pragma once
// Text layout shared by the paper and the preview, so both break lines in the same places. Widths and
// lengths count characters (Unicode scalar values), never bytes. Pure; nothing here fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/blocks.hpp"

namespace printing {

// The printer's character table for the bytes 0x80 to 0xFF.
enum class CodePage { Cp437, Cp858 };

// What the renderer needs to know of one printer.
struct LayoutOptions {
  std::size_t characters_per_line = 48;  // at normal width
  std::uint32_t dot_width = 576;         // printable width in dots
  CodePage code_page = CodePage::Cp858;
  bool supports_qr = false;

  bool operator==(const LayoutOptions&) const = default;
};

}  // namespace printing

namespace layout {

// Breaks at line feeds and between words; collapses white space; cuts words longer than the width.
// At least one line; a width of 0 counts as 1.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// Leading spaces only; a line as wide as the width or wider is left as it is.
std::string align_line(std::string line, std::size_t width, Align align);

// `left` wrapped, `right` ending at the margin on its last line, or on a line of its own when it does not
// fit there. `right` is used as it stands.
std::vector<std::string> two_columns(std::string_view left, std::string_view right, std::size_t width);

// The lines of a columns block: indented by at most half the width.
std::vector<std::string> columns(std::string_view left, std::string_view right, std::size_t width,
                                 std::uint8_t indent);

// Plain text of a layout, lines joined by line feeds; empty for no blocks.
std::string preview_lines(std::span<const Block> blocks, std::size_t characters_per_line);

// Characters in UTF-8 text; a byte that starts no well-formed sequence counts as one.
std::size_t char_count(std::string_view text);

}  // namespace layout
