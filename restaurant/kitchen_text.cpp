/*
 * Shortens texts by characters, trimming before the cut so that leading blanks use up none of the
 * limit.
 */
#include "restaurant/kitchen_text.hpp"

#include "records/utf8_text.hpp"

namespace kitchen_ops {

std::string truncate_chars(std::string_view text, std::size_t limit) { return utf8::first_characters(text, limit); }

std::optional<std::string> clip_optional_text(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  std::string clipped = truncate_chars(utf8::trim(*text), limit);
  // Blank text or a limit of 0 ends here.
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

}  // namespace kitchen_ops
