#pragma once
// The place label of a bill, as notices and kitchen tickets name it.
#include <expected>
#include <string>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"

namespace restaurant_ops {

// "Takeaway" or "Delivery", followed by ": " and the bill's trimmed name when it has one that is not blank;
// otherwise "Table " and the name of the bill's dining table, "?" when it has none or the table is gone.
std::expected<std::string, errors::PosError> tab_place(db::Connection& conn, const repo::restaurant::Tab& tab);

}  // namespace restaurant_ops
