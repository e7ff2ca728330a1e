#pragma once

#include <cstddef>
#include <string>

namespace db {

// "(?1, ?2, ... ?n)": the numbered places of an IN list.
inline std::string numbered_places(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out + ")";
}

}  // namespace db
