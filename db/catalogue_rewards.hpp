#pragma once
// Loyalty rewards a customer can buy with points (table rewards).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/reward.hpp"

namespace repo::catalogue {

// Active points rewards (neither visit rewards nor stamp cards) that cost more than 0 and at most the
// given points, for this branch or every branch, not expired before today ("%Y-%m-%d"); fewest points first.
std::expected<std::vector<Reward>, db::DbError> redeemable_rewards(db::Connection& conn, std::int64_t points,
                                                                   std::string_view branch_uuid,
                                                                   std::string_view today);

// The reward whatever its state, type, branch or expiry; none when the till does not hold it.
std::expected<std::optional<Reward>, db::DbError> load_reward(db::Connection& conn, std::string_view reward_uuid);

}  // namespace repo::catalogue
