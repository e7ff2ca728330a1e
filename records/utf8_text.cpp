/*
 * Decodes UTF-8 strictly, one code point at a time, and builds validation, repair, trimming and
 * cutting on that one decoder. Scans move on by the decoded length. A length of 0 marks a
 * malformed sequence, and the caller decides what follows: is_valid fails, lossy puts in a mark,
 * trim stops, first_characters counts one byte.
 */
#include "records/utf8_text.hpp"

#include <cstdint>

namespace utf8 {

Decoded decode(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check comes first, so a sequence cut short at the end of the text fails here
  // instead of reading past it.
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return {c, 1};
  // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2. C3 9F
  // gives (3 << 6) | 0x1F = U+00DF.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {char32_t(((c & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  // The narrower second byte shuts out overlong forms after E0 and the surrogates D800 to DFFF
  // after ED.
  if (c >= 0xE0 && c <= 0xEF && cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2))
    return {char32_t(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  // Likewise overlong forms after F0 and code points above 10FFFF after F4.
  if (c >= 0xF0 && c <= 0xF4 && cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3))
    return {char32_t(((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)), 4};
  return {};
}

namespace {

// The Unicode White_Space property.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC comes out as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes.substr(i));
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes.substr(i));
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte lets a well-formed character right behind the bad byte still be
      // found.
      ++i;
    } else {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text.substr(begin));
    if (d.length == 0 || !is_space(d.cp)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode(text.substr(start, end - start));
    // The sequence must fill the whole piece; otherwise a stray continuation byte behind a space
    // would be cut off along with it.
    if (d.length != end - start || !is_space(d.cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const Decoded next = decode(text.substr(end));
    end += next.length == 0 ? 1 : next.length;
  }
  return std::string(text.substr(0, end));
}

}  // namespace utf8
