#pragma once
// The few UTF-8 text rules the stores' small files need.
#include <optional>
#include <string>
#include <string_view>

namespace secrets::utf8 {

bool is_valid(std::string_view bytes);

// Invalid sequences each become U+FFFD.
std::string lossy(std::string_view bytes);

// Removes Unicode white space (line ends included) from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace secrets::utf8
