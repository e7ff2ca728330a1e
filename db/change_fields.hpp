#pragma once
// Field lookups that several change mappings share, on top of the readers of records/change_values.hpp.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/change_values.hpp"

namespace repo::changes {

// The member of that name, or a JSON null when there is none or the data is no object.
inline const nlohmann::json& field_or_null(const nlohmann::json& data, std::string_view key) {
  static const nlohmann::json null_value;
  if (!data.is_object()) return null_value;
  const auto it = data.find(key);
  return it == data.end() ? null_value : *it;
}

// The field as json_text reads it, else the other field.
inline std::optional<std::string> text_or(const nlohmann::json& data, std::string_view key,
                                          std::string_view otherwise) {
  if (auto text = json_text(data, key)) return text;
  return json_text(data, otherwise);
}

}  // namespace repo::changes
