#pragma once
// A kitchen station whose kitchen screen is this till, and its JSON form (always written inside a list).
#include <string>
#include <tuple>

#include "records/record_json.hpp"

namespace kitchen_screen {

struct KitchenScreenStation {
  std::string uuid;
  std::string name;

  bool operator==(const KitchenScreenStation&) const = default;
};

}  // namespace kitchen_screen

template <>
struct json::Table<kitchen_screen::KitchenScreenStation> {
  static constexpr std::string_view name = "struct KitchenScreenStation";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &kitchen_screen::KitchenScreenStation::uuid),
      json::field("name", &kitchen_screen::KitchenScreenStation::name),
  };
};
