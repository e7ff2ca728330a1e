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
// record carries none. Entity names are matched exactly; any other name changes nothing and succeeds.
// Missing or ill-typed fields take their defaults, so only a failing statement fails a record.
std::expected<void, db::DbError> apply_change(db::Connection& conn, std::string_view entity, bool is_upsert,
                                              std::string_view key, const nlohmann::json& data, std::int64_t seq);

// The copies of the back office's rows that a delete switches off rather than removes.
enum class RestaurantTable { FloorPlans, DiningTables, KitchenStations, ModifierGroups };

// Sets is_active = 0 and updated_seq = seq on the row with that uuid; no such row is no error.
std::expected<void, db::DbError> switch_off(db::Connection& conn, RestaurantTable table, std::string_view uuid,
                                            std::int64_t seq);

}  // namespace repo::restaurant
