/*
 * Reads floor plans and dining tables into plain structs and writes nothing. Both table statements
 * list the same nine columns in the same order and share dining_table_from_row, which reads by
 * position. A change to one list therefore has to be made in the other list and in the row reader
 * too.
 */
#include "db/floor_plans.hpp"

#include <tuple>
#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

namespace {

constexpr std::string_view SELECT_ACTIVE_TABLES =
    "SELECT uuid, floor_plan_uuid, name, seats, shape, x, y, width, height FROM dining_tables "
    "WHERE is_active = 1 ORDER BY y, x, name";
constexpr std::string_view SELECT_TABLE =
    "SELECT uuid, floor_plan_uuid, name, seats, shape, x, y, width, height FROM dining_tables WHERE uuid = ?1";

}  // namespace

std::expected<std::vector<FloorPlan>, db::DbError> floor_plans(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT uuid, name, width, height, sort_order FROM floor_plans WHERE is_active = 1 ORDER BY sort_order, name");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<FloorPlan> plans;
  plans.reserve(rows->size());
  // The names bind to the columns by position, so they must follow the SELECT above; swapping
  // width and height would still compile.
  for (auto& [uuid, name, width, height, sort_order] : *rows)
    plans.push_back(FloorPlan{std::move(uuid), std::move(name), width, height, sort_order});
  return plans;
}

std::expected<DiningTable, db::DbError> dining_table_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using Int = std::int64_t;
  // seats stands between two texts, name and shape, so the types are not simply texts first and
  // numbers after. Each type must match the column at its place.
  auto row = db::read_row<Text, Text, Text, Int, Text, Int, Int, Int, Int>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, plan, name, seats, shape, x, y, width, height] = *row;
  return DiningTable{std::move(uuid), std::move(plan), std::move(name), seats, std::move(shape), x, y, width, height};
}

std::expected<std::vector<DiningTable>, db::DbError> dining_tables(db::Connection& conn) {
  return repo::query_rows(conn, SELECT_ACTIVE_TABLES, dining_table_from_row);
}

std::expected<std::optional<DiningTable>, db::DbError> dining_table(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, SELECT_TABLE, dining_table_from_row, uuid);
}

}  // namespace repo::restaurant
