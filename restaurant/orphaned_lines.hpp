#pragma once
// The lines of shared bills closed elsewhere that this till had added and the back office refused, as
// the restaurant view lists them until staff reopen or leave them.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/tab_views.hpp"

namespace shared_bills {

// One entry per bill still on this till, in the order the bills first had orphaned lines; a line gone from
// this till keeps its uuid but shows no dish.
std::expected<std::vector<OrphanedLines>, errors::PosError> orphaned_lines(db::Connection& conn);

// The uuids of the lines a "tab.lines_added" payload adds, deposit lines left out, in payload order.
std::vector<std::string> orphaned_line_uuids(const nlohmann::json& payload);

}  // namespace shared_bills
