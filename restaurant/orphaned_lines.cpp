/*
 * Turns the stored groups of refused lines into list entries, reading the bill, its place and its
 * lines through one connection, and picks line uuids out of an add-lines payload. The listing is a
 * chain of database reads in which a failed read ends the whole list with an error. The payload
 * function touches no database and passes over malformed entries.
 */
#include "restaurant/orphaned_lines.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "core/tab_place.hpp"
#include "db/orphaned_lines.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "records/decimal.hpp"
#include "records/try.hpp"

namespace shared_bills {

std::expected<std::vector<OrphanedLines>, errors::PosError> orphaned_lines(db::Connection& conn) {
  VORLEK_TRY_AS(auto groups, repo::restaurant::open_orphaned_lines(conn), errors::from_db);
  std::vector<OrphanedLines> listed;
  for (auto& group : groups) {
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, group.sale_uuid), errors::from_db);
    if (!tab) continue;
    OrphanedLines entry;
    entry.sale_uuid = tab->sale_uuid;
    VORLEK_TRY(entry.place, restaurant_ops::tab_place(conn, *tab));
    entry.receipt_number = tab->receipt_number;
    entry.closed_reason = tab->closed_reason;
    for (const std::string& line_uuid : group.line_uuids) {
      VORLEK_TRY_AS(const auto line, repo::restaurant::tab_line(conn, line_uuid), errors::from_db);
      if (line) entry.dishes.push_back(pricing::decimal::quantity_short_text(line->quantity) + " " + line->name);
    }
    // Moved only now because the loop above still reads the uuids. A line without a row adds no
    // dish, so positions in `dishes` and `line_uuids` need not match.
    entry.line_uuids = std::move(group.line_uuids);
    listed.push_back(std::move(entry));
  }
  return listed;
}

std::vector<std::string> orphaned_line_uuids(const nlohmann::json& payload) {
  std::vector<std::string> uuids;
  const auto lines = payload.find("lines");
  if (!payload.is_object() || lines == payload.end() || !lines->is_array()) return uuids;
  for (const auto& line : *lines) {
    if (!line.is_object()) continue;
    // A null deposit_for_line_uuid counts as an ordinary line; a non-null one marks a deposit
    // line.
    if (const auto deposit = line.find("deposit_for_line_uuid"); deposit != line.end() && !deposit->is_null()) continue;
    if (const auto uuid = line.find("uuid"); uuid != line.end() && uuid->is_string()) uuids.push_back(*uuid);
  }
  return uuids;
}

}  // namespace shared_bills
