#pragma once
// The back office's catalogue item and variant changes: flat data objects turned into whole rows of
// catalogue_items and catalogue_variants, with the item's search rows kept in step. Every field is read
// leniently (records/change_values.hpp): a missing or odd value takes its column's default.
//
// All of these run inside the caller's write transaction; an error means the caller rolls back, so an
// item's row, restaurant fields and search rows are written together or not at all.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// Replaces the whole item row, then its kitchen station and modifier groups, then its search rows
// (none when the item is switched off). A built JSON column that cannot be written is the JSON error.
std::expected<void, db::DbError> apply_catalogue_item(db::Connection& conn, const nlohmann::json& data,
                                                      std::int64_t seq);

// Replaces the whole variant row, then rewrites the search rows of the item it names.
std::expected<void, db::DbError> apply_catalogue_variant(db::Connection& conn, const nlohmann::json& data,
                                                         std::int64_t seq);

// Switches the item off and drops its search rows; its variants' rows stay as they are.
std::expected<void, db::DbError> delete_catalogue_item(db::Connection& conn, std::string_view key, std::int64_t seq);

// Switches the variant off and drops its search row from its item's (a variant not held changes nothing).
std::expected<void, db::DbError> delete_catalogue_variant(db::Connection& conn, std::string_view key,
                                                          std::int64_t seq);

// An item's search_text: the name, then each of "sku", "barcode" and "plu_code" that the data carries,
// each lower-cased, joined with single spaces.
std::string item_search_text(const nlohmann::json& data);

}  // namespace repo::changes
