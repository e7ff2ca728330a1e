/*
 * Turns a list of blocks into the ESC/POS byte stream of one document. Text is first broken into
 * lines by the functions in `layout`, then encoded to one byte per character, so a line counted in
 * characters takes the same number of printer columns. `render` walks the blocks in order and
 * appends to a single buffer. Each block sets the alignment, emphasis or size it needs and puts it
 * back, because the printer keeps such a setting until the next command changes it. Barcodes, QR
 * symbols and pictures are built as separate byte strings and yield an empty one where the size
 * does not fit the command.
 */
#include "printing/escpos.hpp"

#include <algorithm>
#include <variant>

#include "records/utf8_text.hpp"

namespace escpos {
namespace {

// Gathers the call operators of several lambdas in one object, so `std::visit` picks the lambda by
// the type of the block. A block type without a lambda is a compile error, not a silently skipped
// block.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t LF = 0x0A;

// The upper halves (bytes 0x80 to 0xFF) of the two character tables.
constexpr std::array<char32_t, 128> kCp437{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Code page 850 with the euro sign at 0xD5.
constexpr std::array<char32_t, 128> kCp858{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x20AC, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Needed beside the template below: a braced list such as `{ESC, 0x61, 0}` has no type from which
// `Range` could be deduced.
void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

template <class Range>
void append(Bytes& out, const Range& bytes) {
  out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

void justify(Bytes& out, bool centre) { append(out, {ESC, 0x61, std::uint8_t(centre ? 1 : 0)}); }

void emphasis(Bytes& out, bool on) { append(out, {ESC, 0x45, std::uint8_t(on ? 1 : 0)}); }

// Halves the time, rounding down, and holds it to one byte: 0 or 1 ms gives 1, 101 ms gives 50,
// and 600 ms would be 300 and gives 255.
std::uint8_t pulse_units(std::uint32_t ms) { return ms < 2 ? 1 : static_cast<std::uint8_t>(std::min<std::uint32_t>(ms / 2, 255)); }

}  // namespace

printing::CodePage parse_code_page(std::string_view setting) {
  std::string folded(setting);
  // Folds ASCII letters only, whatever the locale. Blanks are not trimmed, so " 437" does not
  // match and gives page 858.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded == "437" || folded == "cp437" || folded == "pc437" ? printing::CodePage::Cp437
                                                                    : printing::CodePage::Cp858;
}

std::uint8_t encode_char(char32_t c, printing::CodePage code_page) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<std::uint8_t>(c);
  // Typographic dashes, quotes and the ellipsis are in neither table and get a plain look-alike.
  // The ellipsis becomes one dot, not three, since a character must stay one byte for the column
  // count to hold.
  switch (c) {
    case 0x2013:
    case 0x2014:
      return '-';
    case 0x2018:
    case 0x2019:
      return '\'';
    case 0x201C:
    case 0x201D:
      return '"';
    case 0x2026:
      return '.';
    default:
      break;
  }
  // The position in the table plus 0x80 is the byte: U+00E9 is at index 2 in both tables and gives
  // 0x82. Control characters are in neither table, so in encoded text they come out as "?" and
  // never as the start of a command.
  const auto& table = code_page == printing::CodePage::Cp437 ? kCp437 : kCp858;
  if (const auto at = std::ranges::find(table, c); at != table.end())
    return static_cast<std::uint8_t>(0x80 + (at - table.begin()));
  return '?';
}

namespace {

void append_encoded(Bytes& out, std::string_view text, printing::CodePage code_page) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // Printable ASCII is the same byte in both tables.
    if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(byte);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text.substr(i));
    // A byte that does not decode prints as one "?" and the loop moves on by one, so it always
    // advances. `layout` counts such a byte as one character too, which keeps both in step.
    out.push_back(d.length == 0 ? std::uint8_t('?') : encode_char(d.cp, code_page));
    i += d.length == 0 ? 1 : d.length;
  }
}

}  // namespace

Bytes encode_text(std::string_view text, printing::CodePage code_page) {
  Bytes out;
  // Enough for the whole result: a character takes at least one byte of UTF-8 and gives exactly
  // one here.
  out.reserve(text.size());
  append_encoded(out, text, code_page);
  return out;
}

void append_lines(Bytes& out, std::span<const std::string> lines, printing::CodePage code_page) {
  for (const std::string& line : lines) {
    append_encoded(out, line, code_page);
    out.push_back(LF);
  }
}

Bytes barcode_bytes(BarcodeKind kind, std::string_view data) {
  Bytes out{GS, 0x48, 0x02, GS, 0x68, 0x50, GS, 0x77, 0x02};
  if (kind == BarcodeKind::Ean13) {
    // Anything but digits is dropped and digits after the 13th are ignored. The count byte is
    // taken from what was kept, so it matches the bytes that follow even when the data is too
    // short.
    Bytes digits;
    for (char c : data) {
      if (digits.size() == 13) break;
      if (c >= '0' && c <= '9') digits.push_back(static_cast<std::uint8_t>(c));
    }
    append(out, {GS, 0x6B, 0x43, static_cast<std::uint8_t>(digits.size())});
    append(out, digits);
  } else {
    // "{B" selects code set B and has to come before the data. The two bytes are part of the
    // count: "ABC" sends n = 5, and at most 253 characters of data fit in the 255.
    Bytes code{'{', 'B'};
    for (char c : data)
      if (c >= 0x20 && c <= 0x7E) code.push_back(static_cast<std::uint8_t>(c));
    const std::size_t n = std::min<std::size_t>(code.size(), 255);
    append(out, {GS, 0x6B, 0x49, static_cast<std::uint8_t>(n)});
    out.insert(out.end(), code.begin(), code.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.push_back(LF);
  return out;
}

Bytes qr_bytes(std::string_view data, std::uint8_t module_size) {
  // The command's length field has two bytes and also counts three bytes of its own, so 65,532 + 3
  // = 65,535 is the most it can state.
  if (data.size() > 65532) return {};
  const std::uint8_t size = module_size == 0 ? 1 : std::min<std::uint8_t>(module_size, 16);
  // The three extra bytes are 0x31 0x50 0x30, which stand before the data. The length goes low
  // byte first: 300 bytes of data give 303, sent as 0x2F 0x01.
  const std::size_t stored = data.size() + 3;
  Bytes out{GS, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,  // model 2
            GS, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, size,        // module size
            GS, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31,        // error correction M
            GS, 0x28, 0x6B, static_cast<std::uint8_t>(stored & 0xFF), static_cast<std::uint8_t>(stored >> 8),
            0x31, 0x50, 0x30};
  append(out, data);
  // Prints the symbol stored by the command before it, so it must come last, after the settings
  // and the data.
  append(out, {GS, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
  return out;
}

Bytes raster_bytes(const Bitmap& bitmap) {
  // Rounded up to whole bytes, so 100 dots take 13. The sum is done in 64 bits because adding 7 to
  // a width near the 32-bit limit would wrap to a tiny row.
  const std::uint64_t row_bytes = (std::uint64_t{bitmap.width_dots} + 7) / 8;
  if (row_bytes > 0xFFFF || bitmap.height_dots > 0xFFFF) return {};
  const std::size_t size = static_cast<std::size_t>(row_bytes) * bitmap.height_dots;
  Bytes out{GS, 0x76, 0x30, 0x00,
            static_cast<std::uint8_t>(row_bytes & 0xFF), static_cast<std::uint8_t>(row_bytes >> 8),
            static_cast<std::uint8_t>(bitmap.height_dots & 0xFF), static_cast<std::uint8_t>(bitmap.height_dots >> 8)};
  out.reserve(out.size() + size);
  // With 13 bytes per row and 10 rows the header announces 130 bytes; if `rows` holds 120, ten
  // zero bytes follow.
  const std::size_t kept = std::min(size, bitmap.rows.size());
  out.insert(out.end(), bitmap.rows.begin(), bitmap.rows.begin() + static_cast<std::ptrdiff_t>(kept));
  out.resize(out.size() + (size - kept), 0x00);
  return out;
}

std::array<std::uint8_t, 5> drawer_kick(std::uint8_t pin, std::uint32_t on_ms, std::uint32_t off_ms) {
  return {ESC, 0x70, pin, pulse_units(on_ms), pulse_units(off_ms)};
}

Bytes render(std::span<const Block> blocks, const printing::LayoutOptions& options) {
  const std::size_t width = options.characters_per_line;
  const printing::CodePage code_page = options.code_page;
  // ESC @ resets the printer and has to come first, or it would undo the table selection. Table 19
  // is page 858 and table 0 is page 437; it must agree with the page that the text below is
  // encoded in.
  Bytes out{ESC, 0x40, ESC, 0x74, std::uint8_t(code_page == printing::CodePage::Cp858 ? 19 : 0)};
  out.reserve(blocks.size() * (width + 16));
  for (const Block& block : blocks) {
    std::visit(
        Overload{
            [&](const Block::Text& text) {
              // The printer stays left aligned because `align_line` has already put the spaces in;
              // centring here as well would shift the line twice.
              justify(out, false);
              emphasis(out, text.bold);
              // The high half of the byte is the width and the low half the height, so big text
              // with both sends 0x11.
              append(out, {GS, 0x21, std::uint8_t((text.double_width ? 0x10 : 0) | (text.double_height ? 0x01 : 0))});
              // A double-width character fills two columns: 48 per line leaves room for 24.
              const std::size_t text_width = text.double_width ? width / 2 : width;
              std::vector<std::string> lines = layout::wrap_text(text.content, text_width);
              // Empty content is a bare line feed, whatever its alignment.
              if (lines.size() != 1 || !lines.front().empty())
                for (std::string& line : lines) line = layout::align_line(std::move(line), text_width, text.align);
              append_lines(out, lines, code_page);
              // Back to normal size, or the columns and dividers that follow would print enlarged
              // and run over the line.
              append(out, {GS, 0x21, 0x00});
              emphasis(out, false);
            },
            [&](const Block::Columns& row) {
              justify(out, false);
              emphasis(out, row.bold);
              append_lines(out, layout::columns(row.left, row.right, width, row.indent), code_page);
              emphasis(out, false);
            },
            [&](const Block::Divider&) {
              justify(out, false);
              out.insert(out.end(), width, std::uint8_t('-'));
              out.push_back(LF);
            },
            [&](const Block::Qr& qr) {
              // Symbols and pictures are centred by the printer itself, since their width is in
              // dots and spaces could not place them.
              justify(out, true);
              if (!options.supports_qr) {
                // A printer without QR support gets the data as readable text, wrapped to the
                // line.
                append_lines(out, layout::wrap_text(qr.data, width), code_page);
              } else if (Bytes symbol = qr_bytes(qr.data, qr.size); !symbol.empty()) {
                append(out, symbol);
                out.push_back(LF);
              }
              justify(out, false);
            },
            [&](const Block::Barcode& barcode) {
              justify(out, true);
              append(out, barcode_bytes(barcode.kind, barcode.data));
              justify(out, false);
            },
            [&](const Block::Image& image) {
              justify(out, true);
              // A picture wider than the paper's dots is left out whole, neither scaled nor cut.
              if (image.bitmap.width_dots <= options.dot_width) append(out, raster_bytes(image.bitmap));
              justify(out, false);
            },
            [&](const Block::Feed& feed) { append(out, {ESC, 0x64, feed.lines}); },
            [&](const Block::Cut& cut) { append(out, {GS, 0x56, std::uint8_t(cut.partial ? 0x42 : 0x41), 0x00}); },
        },
        block.block);
  }
  return out;
}

}  // namespace escpos
