#pragma once
// UTF-8 text rules shared by readers of typed, pasted and stored texts.
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes);

// Invalid sequences each become U+FFFD.
std::string lossy(std::string_view bytes);

// Removes Unicode white space (line ends included) from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace utf8
