#pragma once
// Writing records that are tagged unions: one key names the kind, the kind's own fields sit beside it.
// Each alternative is a struct with `static constexpr std::string_view tag` and, when it has fields, a
// json::Table listing them. Only writing: these records are never read back.
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "records/record_json.hpp"

namespace json {

// Adds the tag under `tag_key` and the alternative's fields to `object`, which may already hold other
// keys (a wrapping error's own tag). The alternatives' tables must be visible where this is called, or
// their fields are left out.
template <class... Ts>
void write_tagged(Value& object, std::string_view tag_key, const std::variant<Ts...>& record) {
  std::visit(
      [&](const auto& alternative) {
        using T = std::remove_cvref_t<decltype(alternative)>;
        object[std::string(tag_key)] = std::string(T::tag);
        if constexpr (Described<T>) {
          Value fields = to_value(alternative);
          for (auto& [key, value] : fields.items()) object[key] = std::move(value);
        }
      },
      record);
}

template <class... Ts>
Value tagged_value(std::string_view tag_key, const std::variant<Ts...>& record) {
  Value object = Value::object();
  write_tagged(object, tag_key, record);
  return object;
}

}  // namespace json
