#pragma once
// Statement texts joined from constant fragments at compile time, so that a shared column list is written once
// and every statement stays a constant text.
#include <array>
#include <cstddef>
#include <string_view>

namespace db {

// SqlText<A, B, C>::text is A, B and C joined; each a constexpr std::string_view.
template <const std::string_view&... Parts>
struct SqlText {
  static constexpr auto storage = [] {
    std::array<char, (Parts.size() + ... + 1)> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...})
      for (char c : part) out[at++] = c;
    return out;
  }();
  static constexpr std::string_view text{storage.data(), storage.size() - 1};
};

}  // namespace db
