#pragma once
// UTF-8 text rules shared by readers of typed, pasted and stored texts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

struct Decoded {
  char32_t cp = 0;
  std::size_t length = 0;  // 0: not a well-formed sequence
};

// The code point that starts the text (which must not be empty).
Decoded decode(std::string_view s);

bool is_valid(std::string_view bytes);

// Appends the code point's UTF-8 bytes.
void append(std::string& out, char32_t cp);

// Invalid sequences each become U+FFFD.
std::string lossy(std::string_view bytes);

// The first `count` characters (code points); a byte that starts no well-formed sequence counts as one.
std::string first_characters(std::string_view text, std::size_t count);

// Removes Unicode white space (line ends included) from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace utf8
