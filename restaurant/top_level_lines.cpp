/*
 * Reduces a bill's lines to sorted lists of those without a parent, as uuids alone or paired with
 * quantities. hold_line_uuids reads the stored lines and picks between the two forms by the
 * restaurant setting.
 */
#include "restaurant/top_level_lines.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/tab_lines.hpp"
#include "records/decimal.hpp"
#include "records/try.hpp"

namespace shared_bills {

std::vector<std::string> top_level_line_uuids(const std::vector<TabLine>& lines) {
  std::vector<std::string> uuids;
  for (const TabLine& line : lines) {
    if (!line.parent_line_uuid) uuids.push_back(line.uuid);
  }
  std::ranges::sort(uuids);
  return uuids;
}

std::vector<LineQuantity> top_level_line_quantities(const std::vector<TabLine>& lines) {
  std::vector<LineQuantity> pairs;
  for (const TabLine& line : lines) {
    if (!line.parent_line_uuid) pairs.emplace_back(line.uuid, pricing::decimal::quantity_text(line.quantity));
  }
  // Pairs sort by uuid first and by quantity text only between equal uuids; duplicates are kept.
  std::ranges::sort(pairs);
  return pairs;
}

// Compares position by position, so both lists must already be sorted. The same uuid with "2.000"
// and "3.000" differs, as does a line missing from one side.
bool line_quantities_differ(const std::vector<LineQuantity>& a, const std::vector<LineQuantity>& b) { return a != b; }

std::expected<nlohmann::json, errors::PosError> hold_line_uuids(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
  VORLEK_TRY(const auto loaded, settings::Settings::load(conn));
  nlohmann::json out = nlohmann::json::array();
  // The setting changes the element type of the array, not just its content; an empty bill gives
  // an empty array either way.
  if (!loaded.restaurant.line_quantities) {
    for (std::string& uuid : top_level_line_uuids(lines)) out.push_back(std::move(uuid));
    return out;
  }
  for (auto& [uuid, quantity] : top_level_line_quantities(lines)) {
    out.push_back(nlohmann::json{{"quantity", std::move(quantity)}, {"uuid", std::move(uuid)}});
  }
  return out;
}

}  // namespace shared_bills
