#pragma once
// Unicode upper-casing of UTF-8 text, for labels made from a word the business chose and for the
// headings of kitchen tickets.
#include <string>
#include <string_view>

namespace utf8 {

// The first code point through its full upper-case mapping ("ß" becomes "SS"), the rest unchanged.
// Text that does not begin with well-formed UTF-8 is kept as it is.
std::string upper_first(std::string_view text);

// Every code point through its full upper-case mapping; bytes that are not well-formed UTF-8 are kept.
std::string to_upper(std::string_view text);

}  // namespace utf8
