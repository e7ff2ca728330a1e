#pragma once
// Typed texts kept to a length counted in characters, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace selling {

// Trimmed at both ends and cut to `count` characters; none when nothing is left.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text, std::size_t count);

}  // namespace selling
