#pragma once
// The back office's changes to the structure around the items: categories, units, sale units, scale
// barcode formats and the quick-key grid. Each upsert turns the flat data object into one whole row of
// its table, reading every field leniently (records/change_values.hpp).
//
// All of these run inside the caller's write transaction; an error means the caller rolls back.
// Categories, units, sale units and formats are deleted by switching them off (`deactivate`).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// The category row, then its kitchen station (cleared when the data names none), then the search rows of
// every item of the category, active or not, since those rows carry the category's name.
std::expected<void, db::DbError> apply_category(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

std::expected<void, db::DbError> apply_unit(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// A sale unit is always stored active, whatever its "is_active" says: only a delete switches it off.
std::expected<void, db::DbError> apply_item_unit(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

std::expected<void, db::DbError> apply_scale_barcode_format(db::Connection& conn, const nlohmann::json& data,
                                                            std::int64_t seq);

// The layout's keys are left as they are.
std::expected<void, db::DbError> apply_quick_key_layout(db::Connection& conn, const nlohmann::json& data,
                                                        std::int64_t seq);

std::expected<void, db::DbError> apply_quick_key(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// Removes the layout and all its keys, the keys first.
std::expected<void, db::DbError> delete_quick_key_layout(db::Connection& conn, std::string_view key);

std::expected<void, db::DbError> delete_quick_key(db::Connection& conn, std::string_view key);

// A sale unit's factor in thousandths of the base unit: "factor_milli" as an integer, unchanged; else
// "factor" (text or number) as a quantity above zero, more than three decimals rounded; else 1000.
std::int64_t item_unit_factor_milli(const nlohmann::json& data);

}  // namespace repo::changes
