#pragma once
// Typed texts kept to a length counted in characters, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace selling {

// The first `count` characters (code points) of UTF-8 text; a byte that starts no well-formed sequence
// counts as one character.
std::string first_characters(std::string_view text, std::size_t count);

// Trimmed at both ends and cut to `count` characters; none when nothing is left.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text, std::size_t count);

}  // namespace selling
