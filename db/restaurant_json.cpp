#include "db/restaurant_json.hpp"

namespace repo::restaurant {
namespace {

// Deeper stored JSON is refused rather than built, so a hostile text cannot exhaust memory or the stack.
constexpr int kMaxDepth = 128;

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  // The reader would skip a byte order mark; only white space may surround the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool too_deep = false;
  // depth counts the containers around the one that starts, so the outermost starts at 0.
  auto limit = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kMaxDepth) too_deep = true;
    return !too_deep;
  };
  auto parsed = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace repo::restaurant
