#include "db/restaurant_json.hpp"

namespace repo::restaurant {

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace repo::restaurant
