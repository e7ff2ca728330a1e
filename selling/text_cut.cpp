#include "selling/text_cut.hpp"

#include "records/utf8_text.hpp"

namespace selling {

std::optional<std::string> trimmed_text(const std::optional<std::string>& text, std::size_t count) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return utf8::first_characters(trimmed, count);
}

}  // namespace selling
