#pragma once
// The back office's promotion changes: a flat data object turned into a Promotion definition and
// stored in promotions. A delete never comes here; it only switches the row off.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/promotions.hpp"

namespace repo::changes {

// Upserts one promotion inside the caller's write transaction. A kind this till does not know is logged
// and skipped (success). Rules or tiers that do not read are the JSON error, before any statement runs.
std::expected<void, db::DbError> apply_promotion(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// The field as json_text reads it, parsed as a quantity (more than three decimals rounded); none when
// it is missing or no number.
std::optional<pricing::Quantity> json_optional_quantity(const nlohmann::json& data, std::string_view key);

// The members of a group object {"items": [...]}, in order, skipping elements without an item; none
// unless `value` is an object whose "items" is an array. Pass null for a missing key.
std::optional<std::vector<PromotionGroupItem>> json_group_items(const nlohmann::json& value);

}  // namespace repo::changes
