#pragma once
// The sale a cashier is building, kept on the till so that a restart does not lose it.
#include <cstdint>
#include <string>
#include <tuple>

#include "records/record_json.hpp"

struct OpenSale {
  std::string staff_uuid;  // whose session saved it
  std::int64_t saved_at = 0;
  json::Value sale;  // the screen's snapshot, kept as given

  bool operator==(const OpenSale&) const = default;
};

template <>
struct json::Table<OpenSale> {
  static constexpr std::string_view name = "struct OpenSale";
  static constexpr auto fields = std::tuple{
      json::field("staff_uuid", &OpenSale::staff_uuid),
      json::field("saved_at", &OpenSale::saved_at),
      json::field("sale", &OpenSale::sale),
  };
};
