#pragma once
// The lists of a bill's top-level lines (every line but dish options) that payment holds send, paid shared
// bills record and the till compares with the back office's copy. Sorted by uuid, so two copies compare
// whatever order their lines were added in.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/tab_line.hpp"

namespace shared_bills {

// (uuid, quantity with exactly three decimals) of one top-level line.
using LineQuantity = std::pair<std::string, std::string>;

std::vector<std::string> top_level_line_uuids(const std::vector<TabLine>& lines);
std::vector<LineQuantity> top_level_line_quantities(const std::vector<TabLine>& lines);
bool line_quantities_differ(const std::vector<LineQuantity>& a, const std::vector<LineQuantity>& b);

// The bill's top-level lines as a payment records them: plain uuids, or {"quantity", "uuid"} objects when
// the restaurant counts line quantities.
std::expected<nlohmann::json, errors::PosError> hold_line_uuids(db::Connection& conn, std::string_view sale_uuid);

}  // namespace shared_bills
