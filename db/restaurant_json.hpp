#pragma once
// Lenient reading of JSON text kept in the restaurant and shift tables.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace repo::restaurant {

// The JSON value the text holds; nothing when it is not valid JSON (the parse error is dropped).
std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace repo::restaurant
