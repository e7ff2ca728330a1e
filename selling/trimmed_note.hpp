#pragma once
// Notes and reasons typed at the till: trimmed of white space, and a blank one counts as none.
#include <optional>
#include <string>

#include "records/utf8_text.hpp"

namespace selling {

inline std::optional<std::string> trimmed_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  const std::string_view kept = utf8::trim(*note);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace selling
