#pragma once
// Unicode lower-casing of UTF-8 text, for the texts that search compares without regard to case.
#include <string>
#include <string_view>

namespace utf8 {

// The full Unicode lower-case form: every code point through its lower-case mapping (U+0130 becomes
// "i" with a combining dot above), and a capital sigma that ends a word becomes the final sigma.
// Bytes that are not well-formed UTF-8 are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace utf8
