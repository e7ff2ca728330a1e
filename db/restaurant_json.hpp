#pragma once
// Lenient reading of JSON text kept in the restaurant and shift tables.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace repo::restaurant {

// The one JSON value the text holds, with only spaces, tabs and line breaks around it; nothing when the
// text is not such a value or nests arrays and objects deeper than 128 (the parse error is dropped).
std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace repo::restaurant
