#pragma once
// The branch's floor plans and the dining tables placed on them (tables floor_plans and dining_tables),
// read-only copies of the back office's. Switched-off rows stay in the tables with is_active = 0.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

struct FloorPlan {
  std::string uuid;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t sort_order = 0;

  bool operator==(const FloorPlan&) const = default;
};

// x, y, width and height are in the units of the table's plan.
struct DiningTable {
  std::string uuid;
  std::string floor_plan_uuid;
  std::string name;
  std::int64_t seats = 0;
  std::string shape;  // as stored: "square", "round" or "rect"
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const DiningTable&) const = default;
};

// Active plans by sort_order, then name.
std::expected<std::vector<FloorPlan>, db::DbError> floor_plans(db::Connection& conn);

// Columns 0 to 8 of a row selecting the table columns in field order.
std::expected<DiningTable, db::DbError> dining_table_from_row(const db::Statement& stmt);

// Active tables of every plan, whether or not their plan is active, by y, then x, then name.
std::expected<std::vector<DiningTable>, db::DbError> dining_tables(db::Connection& conn);

// The table with that uuid, active or not.
std::expected<std::optional<DiningTable>, db::DbError> dining_table(db::Connection& conn, std::string_view uuid);

}  // namespace repo::restaurant
