#pragma once
// One line of a restaurant bill (a row of tab_lines without its arrival time).
#include <cstdint>
#include <optional>
#include <string>

#include "records/decimal.hpp"

struct TabLine {
  std::string uuid;
  std::string sale_uuid;
  std::optional<std::string> parent_line_uuid;       // set on a dish option line
  std::optional<std::string> deposit_for_line_uuid;  // set on a deposit line
  std::int64_t position = 0;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> modifier_uuid;
  std::string name;
  pricing::Quantity quantity;
  std::int64_t unit_price_cents = 0;
  std::int64_t discount_cents = 0;
  std::int64_t charged_cents = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> seat;
  std::optional<std::int64_t> course;
  std::optional<std::int64_t> sent_at;  // when it went to the kitchen
  std::string added_by_staff_uuid;
  std::int64_t added_at = 0;
  std::optional<std::string> package_name;
  bool awaiting_confirmation = false;
  bool quantity_fixed = false;

  bool operator==(const TabLine&) const = default;
};
