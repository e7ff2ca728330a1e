/*
 * Cuts UTF-8 text by stepping over whole decoded sequences, so a multi-byte character is kept or
 * dropped as one.
 */
#include "selling/text_cut.hpp"

#include "records/utf8_text.hpp"

namespace selling {

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const utf8::Decoded next = utf8::decode(text.substr(end));
    // A zero length would leave `end` where it is; stepping one byte keeps malformed text moving
    // forward.
    end += next.length == 0 ? 1 : next.length;
  }
  return std::string(text.substr(0, end));
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text, std::size_t count) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return first_characters(trimmed, count);
}

}  // namespace selling
