/*
 * Decodes base64 strictly, collecting six bits per character and giving out a byte whenever eight
 * are held.
 */
#include "records/base64.hpp"

#include <cstdint>

namespace base64 {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<secure::Bytes> decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two "=" come off; a third stays in the text and fails in sextet.
  while (padding < 2 && text.ends_with('=')) {
    text.remove_suffix(1);
    ++padding;
  }
  secure::Bytes out;
  out.reserve(text.size() * 3 / 4 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // "QQ==" leaves four zero bits and gives the byte 0x41; "QR==" leaves 0001 and is refused.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace base64
