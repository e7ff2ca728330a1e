/*
 * Reads loyalty rewards either as the list a given number of points can buy or singly by uuid.
 * Both queries select the same seven columns in the order of RewardRow, and both build their
 * result with to_reward.
 */
#include "db/catalogue_rewards.hpp"

#include <tuple>
#include <utility>

#include "db/rows.hpp"

namespace repo::catalogue {
namespace {

using RewardRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
                             std::optional<std::string>, std::int64_t>;

// Takes the row by rvalue because its strings are moved out. The last two fields of Reward have no
// column in these queries and start as none and 0.
Reward to_reward(RewardRow&& row) {
  auto& [uuid, name, type, value, value_type, item, points] = row;
  return Reward{std::move(uuid), std::move(name), std::move(type), value, std::move(value_type), std::move(item),
                points, std::nullopt, 0};
}

std::expected<RewardRow, db::DbError> read_reward_row(const db::Statement& s) {
  return db::read_row<std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
                      std::optional<std::string>, std::int64_t>(s);
}

}  // namespace

std::expected<std::vector<Reward>, db::DbError> redeemable_rewards(db::Connection& conn, std::int64_t points,
                                                                   std::string_view branch_uuid,
                                                                   std::string_view today) {
  // With 100 points a reward costing 100 is listed and one costing 101 is not; with 0 points
  // nothing can match. Expiry is compared as text, which follows the calendar only because the
  // year comes first and the parts have fixed widths; a reward expiring today still counts. A NULL
  // qualification_type or reward_type fails its comparison and leaves the row out.
  auto stmt = conn.prepare(
      "SELECT uuid, name, reward_type, reward_value, reward_value_type, item_uuid, points_required FROM rewards "
      "WHERE is_active = 1 AND qualification_type <> 'visits' AND reward_type <> 'stamp_card' "
      "AND points_required > 0 AND points_required <= ?1 "
      "AND (branch_uuid IS NULL OR branch_uuid = ?2) AND (expires_on IS NULL OR expires_on >= ?3) "
      "ORDER BY points_required");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(points, branch_uuid, today); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
                               std::optional<std::string>, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Reward> rewards;
  rewards.reserve(rows->size());
  for (auto& row : *rows) rewards.push_back(to_reward(std::move(row)));
  return rewards;
}

std::expected<std::optional<Reward>, db::DbError> load_reward(db::Connection& conn, std::string_view reward_uuid) {
  return repo::query_one_row(
      conn,
      "SELECT uuid, name, reward_type, reward_value, reward_value_type, item_uuid, points_required FROM rewards "
      "WHERE uuid = ?1",
      [](const db::Statement& s) -> std::expected<Reward, db::DbError> {
        auto row = read_reward_row(s);
        // A row that cannot be read is an error, kept apart from a reward that does not exist.
        if (!row) return std::unexpected(row.error());
        return to_reward(std::move(*row));
      },
      reward_uuid);
}

}  // namespace repo::catalogue
