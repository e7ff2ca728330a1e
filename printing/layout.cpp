/*
 * Fits text into a line of a fixed number of characters: wrapping, aligning with spaces, setting a
 * left and a right text on one line, and drawing a plain-text preview of a document. Lengths are
 * counted in code points, not bytes, and a broken byte counts as one. `wrap_text` is the base of
 * the rest: it returns a text that already fits unchanged, and otherwise splits it at line feeds
 * and fills lines word by word. It always gives at least one line, which `two_columns` depends on.
 */
#include "printing/layout.hpp"

#include <algorithm>
#include <variant>

#include "records/utf8_text.hpp"

namespace layout {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The Unicode White_Space property.
bool is_space(char32_t cp) {
  // The no-break spaces U+00A0 and U+202F are included, so a line can break at them as well, and
  // when text is wrapped they become an ordinary blank.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// One character of a text: its code point and its bytes. A byte that starts no well-formed sequence is one
// character of its own (U+FFFD).
struct Char {
  char32_t cp;
  // A view into the text given to `chars_of`, so that text must outlive the characters.
  std::string_view bytes;
};

std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text.substr(i));
    const std::size_t length = d.length == 0 ? 1 : d.length;
    // A broken byte keeps its original byte in `bytes`; only the code point is replaced. It
    // therefore passes through wrapping unchanged and is dealt with when the line is encoded.
    out.push_back({d.length == 0 ? char32_t{0xFFFD} : d.cp, text.substr(i, length)});
    i += length;
  }
  return out;
}

// A line being built, with its length in characters.
struct Line {
  std::string text;
  // Kept beside the text because `text.size()` counts bytes and would be too large for anything
  // outside ASCII.
  std::size_t length = 0;

  void append(std::span<const Char> chars) {
    for (const Char& c : chars) text += c.bytes;
    length += chars.size();
  }
};

// Fills lines greedily from one stretch without line feeds. The width must be at least 1: with 0
// the loop that cuts long words would never shorten the word. A stretch that is empty or all
// blanks still adds one empty line, which is how blank lines in a text survive.
void wrap_segment(std::span<const Char> segment, std::size_t width, std::vector<std::string>& lines) {
  Line current;
  std::size_t i = 0;
  while (i < segment.size()) {
    if (is_space(segment[i].cp)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < segment.size() && !is_space(segment[end].cp)) ++end;
    std::span<const Char> word = segment.subspan(i, end - i);
    i = end;

    if (current.length > 0) {
      // The 1 is the blank between the words: 2 characters, a blank and 2 more just fit a width of
      // 5.
      if (current.length + 1 + word.size() <= width) {
        current.text += ' ';
        current.length += 1;
        current.append(word);
        continue;
      }
      lines.push_back(std::move(current.text));
      // Resets the length together with the moved-out text; otherwise the next word would be
      // measured against the old line.
      current = Line{};
    }
    // A word longer than the line is cut; a piece of the full width is a line of its own, even the last.
    if (word.size() > width) {
      // At width 4 a word of 10 gives two full lines and leaves 2 characters that the next word
      // may join. A word of 8 leaves nothing, and if it ends the text, `wrap_text` removes the
      // empty line that follows.
      while (word.size() >= width) {
        Line piece;
        piece.append(word.first(width));
        lines.push_back(std::move(piece.text));
        word = word.subspan(width);
      }
    }
    if (!word.empty()) current.append(word);
  }
  lines.push_back(std::move(current.text));
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    // Steps exactly as `chars_of` does, so this count agrees with the lengths used in wrapping.
    const std::size_t length = utf8::decode(text.substr(i)).length;
    i += length == 0 ? 1 : length;
  }
  return count;
}

namespace {

// Well-formed, printable, single spaces between words and none at the ends, and no longer than the line:
// such a text is its own one line.
bool fits_as_is(std::string_view text, std::size_t width) {
  // Starts as true so that a leading blank is refused in the same way as a double one.
  bool after_space = true;
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++length) {
    // Tested before a further character is counted, so a text of exactly `width` characters still
    // passes.
    if (length == width) return false;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == ' ') {
      if (after_space) return false;
      after_space = true;
      ++i;
      continue;
    }
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return false;
      ++i;
    } else {
      const utf8::Decoded d = utf8::decode(text.substr(i));
      // Refuses whatever the slower path might change or split at: broken bytes and Unicode
      // spaces, and also the control range below U+00A0.
      if (d.length == 0 || is_space(d.cp) || d.cp < 0xA0) return false;
      i += d.length;
    }
    after_space = false;
  }
  return text.empty() || !after_space;
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  // A width of 0 is treated as 1, as `wrap_segment` needs.
  width = std::max<std::size_t>(width, 1);
  if (fits_as_is(text, width)) return {std::string(text)};
  const std::vector<Char> chars = chars_of(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Runs one step past the last character so that the final stretch, which has no line feed after
  // it, is wrapped too.
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i == chars.size() || chars[i].cp == U'\n') {
      wrap_segment(std::span(chars).subspan(start, i - start), width, lines);
      start = i + 1;
    }
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // Empty lines at the end are gone by now but those in between stay: "a", a blank line, "b" and a
  // final line feed give three lines.
  return lines;
}

std::string align_line(std::string line, std::size_t width, Align align) {
  const std::size_t length = char_count(line);
  if (align == Align::Left || length >= width) return line;
  const std::size_t room = width - length;
  // An odd remainder goes to the right: 7 free columns put 3 spaces in front. Nothing is added
  // after the text.
  return spaces(align == Align::Centre ? room / 2 : room) + line;
}

std::vector<std::string> two_columns(std::string_view left, std::string_view right, std::size_t width) {
  // Only the last line of the left text shares its line with the right one; the earlier lines
  // stand alone.
  std::vector<std::string> lines = wrap_text(left, width);
  std::string last = std::move(lines.back());
  lines.pop_back();
  const std::size_t last_length = char_count(last);
  const std::size_t right_length = char_count(right);
  // Needs at least one blank between the two. At width 20, two texts of 6 characters make 13, so
  // they share a line with 8 spaces between them.
  if (last_length + 1 + right_length <= width) {
    lines.push_back(last + spaces(std::max<std::size_t>(width - last_length - right_length, 1)) +
                    std::string(right));
  } else {
    lines.push_back(std::move(last));
    // The right text is never wrapped or cut: if it is longer than the width, it stays as it is.
    lines.push_back(align_line(std::string(right), width, Align::Right));
  }
  return lines;
}

std::vector<std::string> columns(std::string_view left, std::string_view right, std::size_t width,
                                 std::uint8_t indent) {
  // At most half the line, so a large indent cannot use up the room for the text. The lines are
  // wrapped to what is left and shifted afterwards: 48 columns with an indent of 2 wrap at 46.
  const std::size_t shift = std::min<std::size_t>(indent, width / 2);
  if (shift == 0) return two_columns(left, right, width);
  std::vector<std::string> lines =
      right.empty() ? wrap_text(left, width - shift) : two_columns(left, right, width - shift);
  for (std::string& line : lines) line.insert(0, shift, ' ');
  return lines;
}

// Uses the same wrapping as the ESC/POS renderer, so text breaks at the same places as on paper.
// Bold and size are not shown, and what has no text form becomes a note in square brackets.
std::string preview_lines(std::span<const Block> blocks, std::size_t characters_per_line) {
  std::vector<std::string> lines;
  const auto add = [&](std::vector<std::string> more) {
    for (std::string& line : more) lines.push_back(std::move(line));
  };
  for (const Block& block : blocks) {
    std::visit(
        Overload{
            [&](const Block::Text& text) {
              // Double-width text is wrapped and aligned within half the columns, so it takes only
              // the left half of the preview.
              const std::size_t width = text.double_width ? characters_per_line / 2 : characters_per_line;
              for (std::string& line : wrap_text(text.content, width))
                lines.push_back(align_line(std::move(line), width, text.align));
            },
            [&](const Block::Columns& row) { add(columns(row.left, row.right, characters_per_line, row.indent)); },
            [&](const Block::Divider&) { lines.push_back(std::string(characters_per_line, '-')); },
            [&](const Block::Qr& qr) { lines.push_back("[QR " + qr.data + "]"); },
            [&](const Block::Barcode& barcode) {
              lines.push_back(std::string("[") + (barcode.kind == BarcodeKind::Ean13 ? "Ean13" : "Code128") + " " +
                              barcode.data + "]");
            },
            [&](const Block::Image& image) {
              lines.push_back("[image " + std::to_string(image.bitmap.width_dots) + "x" +
                              std::to_string(image.bitmap.height_dots) + "]");
            },
            [&](const Block::Feed& feed) { lines.insert(lines.end(), feed.lines, std::string()); },
            [&](const Block::Cut& cut) { lines.push_back(cut.partial ? "[partial cut]" : "[cut]"); },
        },
        block.block);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line feed goes between lines, so the result does not end with an extra one.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace layout
