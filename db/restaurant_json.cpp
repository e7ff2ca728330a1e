/*
 * Turns the bounded parser's result into an optional, moving the parsed value out.
 */
#include "db/restaurant_json.hpp"

#include "records/bounded_json.hpp"

namespace repo::restaurant {

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace repo::restaurant
