/*
 * Checks which rewards a customer can redeem with a number of points, and that a single reward can
 * be loaded by uuid whatever its state. Rows go in through add_reward, whose defaults describe a
 * redeemable reward, so a test case names just the fields that set it apart. The redeemable helper
 * fixes the branch and the day, which leaves the points as the one input that varies.
 */
#include "db/catalogue_rewards.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.hpp"

namespace {

namespace cat = repo::catalogue;

// As it stands, a row with only a uuid is an active reward for every branch, without an end date,
// that costs 100 points.
struct RewardRow {
  std::string uuid;
  std::int64_t points_required = 100;
  std::string reward_type = "discount_fixed";
  std::string qualification_type = "points";
  std::optional<std::string> branch_uuid{};
  std::optional<std::string> expires_on{};
  bool is_active = true;
};

class Rewards : public testing_support::CatalogueDb {
 protected:
  // The uuid doubles as the name through ?1, and the value is fixed at 50 with no item.
  void add_reward(const RewardRow& r) {
    auto stored = conn.execute(
        "INSERT INTO rewards (uuid, name, reward_type, reward_value, reward_value_type, item_uuid, points_required, "
        "qualification_type, branch_uuid, expires_on, is_active, payload, updated_seq) "
        "VALUES (?1, ?1, ?2, 50, 'amount', NULL, ?3, ?4, ?5, ?6, ?7, '{}', 1)",
        r.uuid, r.reward_type, r.points_required, r.qualification_type, r.branch_uuid, r.expires_on, r.is_active);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Gives the uuids in the order the query returned them, so comparisons also check the sorting.
  // After a failed read it records the failure and returns an empty list.
  std::vector<std::string> redeemable(std::int64_t points) {
    auto rewards = cat::redeemable_rewards(conn, points, "branch-1", "2024-05-10");
    EXPECT_TRUE(rewards.has_value()) << rewards.error().message();
    std::vector<std::string> uuids;
    for (const auto& r : rewards.value_or(std::vector<Reward>{})) uuids.push_back(r.uuid);
    return uuids;
  }
};

// Results come cheapest first: 10, 60, 70, 80, 100. Both limits are inclusive: a reward costing
// exactly the points held counts, and so does one that expires on the day asked about.
TEST_F(Rewards, RedeemableAreActivePointRewardsWithinReachHereAndNow) {
  add_reward({.uuid = "exact", .points_required = 100});
  add_reward({.uuid = "free", .points_required = 0});
  add_reward({.uuid = "too-dear", .points_required = 101});
  add_reward({.uuid = "own-branch", .points_required = 70, .branch_uuid = "branch-1"});
  add_reward({.uuid = "other-branch", .points_required = 10, .branch_uuid = "branch-2"});
  add_reward({.uuid = "last-day", .points_required = 60, .expires_on = "2024-05-10"});
  add_reward({.uuid = "expired", .points_required = 10, .expires_on = "2024-05-09"});
  add_reward({.uuid = "later", .points_required = 80, .expires_on = "2025-01-01"});
  add_reward({.uuid = "off", .points_required = 10, .is_active = false});
  add_reward({.uuid = "visits", .points_required = 10, .qualification_type = "visits"});
  add_reward({.uuid = "stamps", .points_required = 10, .reward_type = "stamp_card"});
  add_reward({.uuid = "cheap", .points_required = 10, .reward_type = "free_item"});

  EXPECT_EQ(redeemable(100), (std::vector<std::string>{"cheap", "last-day", "own-branch", "later", "exact"}));
  // With ample points only "too-dear" joins, so the other rows are kept out by something other
  // than their cost.
  EXPECT_EQ(redeemable(1'000'000), (std::vector<std::string>{"cheap", "last-day", "own-branch", "later", "exact",
                                                             "too-dear"}));
  // "free" costs 0 points and is still not offered, even to a customer who has 0.
  EXPECT_TRUE(redeemable(0).empty());
}

// This row breaks each rule of the redeemable list at once: cost, type, qualification, branch,
// expiry and active flag. Loading by uuid applies none of them.
TEST_F(Rewards, LoadRewardReturnsItWhateverItsState) {
  add_reward({.uuid = "old", .points_required = 0, .reward_type = "stamp_card", .qualification_type = "visits",
              .branch_uuid = "branch-2", .expires_on = "2000-01-01", .is_active = false});
  const Reward expected{"old", "old", "stamp_card", 50, "amount", std::nullopt, 0, std::nullopt, 0};
  EXPECT_EQ(cat::load_reward(conn, "old").value(), expected);
  EXPECT_EQ(cat::load_reward(conn, "none").value(), std::nullopt);
}

// A failed read must arrive as an error, since an empty list would look like a customer with
// nothing to redeem.
TEST_F(Rewards, StoreFailureIsReturned) {
  exec("DROP TABLE rewards");
  EXPECT_FALSE(cat::redeemable_rewards(conn, 10, "branch-1", "2024-05-10").has_value());
  EXPECT_FALSE(cat::load_reward(conn, "x").has_value());
}

}  // namespace
