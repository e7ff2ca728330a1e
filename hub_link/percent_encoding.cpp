/*
 * Escapes a text byte by byte, so a multi-byte UTF-8 character becomes several escapes.
 */
#include "hub_link/percent_encoding.hpp"

namespace hub_link {

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
      continue;
    }
    // A plain char may be negative and would index outside the digits; as unsigned, 0xC3 splits
    // into 12 and 3, giving "%C3".
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace hub_link
