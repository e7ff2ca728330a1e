#pragma once
// The back office's restaurant change records: floor plans, dining tables, kitchen stations, option
// groups, sold-out marks and bills ("tab").
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// Applies one record inside the caller's write transaction; the data is an empty object when the
// record carries none.
std::expected<void, db::DbError> apply_change(db::Connection& conn, std::string_view entity, bool is_upsert,
                                              std::string_view key, const nlohmann::json& data, std::int64_t seq);

}  // namespace repo::restaurant
