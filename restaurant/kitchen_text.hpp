#pragma once
// Texts cut to a number of characters (code points, never bytes), as kitchen tickets, bills and error
// columns keep them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kitchen_ops {

// The first `limit` characters, untrimmed; a character of several bytes is kept whole or not at all.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Trimmed of Unicode white space at both ends, then cut to `limit` characters; none stays none and an
// empty result is none.
std::optional<std::string> clip_optional_text(const std::optional<std::string>& text, std::size_t limit);

}  // namespace kitchen_ops
