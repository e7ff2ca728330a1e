#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) in its canonical form only.
#include <optional>
#include <string_view>

#include "records/secure.hpp"

namespace base64 {

// The bytes of `text`: a multiple of four characters, padding only at the end, the bits left over after the
// last byte zero. Anything else, white space included, gives none. "" gives no bytes.
std::optional<secure::Bytes> decode_canonical(std::string_view text);

}  // namespace base64
