#pragma once
// The back office's membership and reward changes, each turned into one row of customer_memberships or
// rewards. A delete never comes here: it only switches the row off.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// Upserts one membership inside the caller's write transaction. Every column but the till's own usage
// counters (uses_today, uses_counted_on, last_used_at) is replaced; received_at is stamped with the
// current time and is_frozen cleared.
std::expected<void, db::DbError> apply_membership(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// Upserts one reward inside the caller's write transaction, keeping the whole record in payload.
std::expected<void, db::DbError> apply_reward(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

}  // namespace repo::changes
