/*
 * Reads and writes return requests through two field tables, one for the request and one for its
 * lines. Both from_json forms and to_json share them, so a stored draft is read back with the same
 * keys it was written with.
 */
#include "records/return_input.hpp"

#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"

template <>
struct json::Table<ReturnLineInput> {
  static constexpr std::string_view name = "struct ReturnLineInput";
  static constexpr bool surplus_is_trailing = true;
  // The order matters for reading too: a line may arrive as a plain array, where the first value
  // is the line, the second the quantity and the third the restock flag.
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &ReturnLineInput::line_uuid),
      json::field("quantity", &ReturnLineInput::quantity),
      json::field("restock", &ReturnLineInput::restock),
  };
};

template <>
struct json::Table<ReturnInput> {
  static constexpr std::string_view name = "struct ReturnInput";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &ReturnInput::sale_uuid),
      json::field("lines", &ReturnInput::lines),
      json::field("reason", &ReturnInput::reason),
      json::field("refund_method", &ReturnInput::refund_method),
      json::field("refund_reference", &ReturnInput::refund_reference),
  };
};

// Takes only the array of lines; a whole request reaches the same line table through its "lines"
// member.
std::expected<std::vector<ReturnLineInput>, json::Error> ReturnLineInput::from_json(json::Reader& reader) {
  return json::read<std::vector<ReturnLineInput>>(reader);
}

std::expected<std::vector<ReturnLineInput>, json::Error> ReturnLineInput::from_json(const nlohmann::json& lines) {
  return json::from_value<std::vector<ReturnLineInput>>(lines);
}

std::expected<ReturnInput, json::Error> ReturnInput::from_json(json::Reader& reader) {
  return json::read<ReturnInput>(reader);
}

std::expected<ReturnInput, json::Error> ReturnInput::from_json(const nlohmann::json& value) {
  return json::from_value<ReturnInput>(value);
}

std::string ReturnInput::to_json() const { return json::to_text(*this); }
