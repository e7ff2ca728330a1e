#pragma once
// A text's bytes as the crypto and data protection calls take them; the view lives as long as the text.
#include <cstdint>
#include <span>
#include <string_view>

namespace file_store {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace file_store
