#pragma once
// The dishes of one bill that the kitchen has made ready, as a waiter's screen takes them, and their JSON
// form (written inside a list).
#include <string>
#include <tuple>
#include <vector>

#include "records/record_json.hpp"

namespace kitchen_screen {

struct ReadyDishes {
  std::string sale_uuid;
  std::string place;
  // "Chips", "2 Chips": the quantity shown unless it is 1.
  std::vector<std::string> dishes;

  bool operator==(const ReadyDishes&) const = default;
};

}  // namespace kitchen_screen

template <>
struct json::Table<kitchen_screen::ReadyDishes> {
  static constexpr std::string_view name = "struct ReadyDishes";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kitchen_screen::ReadyDishes::sale_uuid),
      json::field("place", &kitchen_screen::ReadyDishes::place),
      json::field("dishes", &kitchen_screen::ReadyDishes::dishes),
  };
};
