#pragma once
// How a restaurant bill is served; an argument of opening a bill, read and written as its text.
#include <array>
#include <string_view>

#include "records/record_json.hpp"

enum class OrderType { DineIn, Takeaway, Delivery };

template <>
struct json::EnumTexts<OrderType> {
  static constexpr std::string_view name = "OrderType";
  static constexpr std::array<std::string_view, 3> texts{"dine_in", "takeaway", "delivery"};
};
