#pragma once
// Splitting typed text into words of letters and digits of any script.
#include <string_view>
#include <vector>

namespace utf8 {

// The Unicode Alphabetic property, or a number (general category Nd, Nl or No).
bool is_alphanumeric(char32_t cp);

// The runs of alphanumeric code points, in order; every other code point and every byte that is not
// well-formed UTF-8 separates words. No empty words.
std::vector<std::string_view> alphanumeric_words(std::string_view text);

}  // namespace utf8
