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

struct Reward {
  std::string uuid;
  std::string name;
  std::string reward_type;  // "discount_fixed" and "discount_percent" are discounts
  std::int64_t reward_value = 0;
  std::optional<std::string> reward_value_type;
  std::optional<std::string> item_uuid;
  std::int64_t points_required = 0;
  // A customer's stamp card; the reads here never set them.
  std::optional<std::string> stamp_progress_uuid;
  std::int64_t ready_count = 0;

  bool operator==(const Reward&) const = default;
};

namespace repo::catalogue {

// Active points rewards (neither visit rewards nor stamp cards) that cost more than 0 and at most the
// given points, for this branch or every branch, not expired before today ("%Y-%m-%d"); fewest points first.
std::expected<std::vector<Reward>, db::DbError> redeemable_rewards(db::Connection& conn, std::int64_t points,
                                                                   std::string_view branch_uuid,
                                                                   std::string_view today);

// The reward whatever its state, type, branch or expiry; none when the till does not hold it.
std::expected<std::optional<Reward>, db::DbError> load_reward(db::Connection& conn, std::string_view reward_uuid);

}  // namespace repo::catalogue
