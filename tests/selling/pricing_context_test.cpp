/*
 * Checks what selling::pricing_context reads from the database for a cart before the pricing
 * engine runs. Tests write rows through the PricingDb helpers, load a context for a small cart,
 * and compare the customer, rewards, memberships, catalogue and change cursor it holds. Cases that
 * loop over a table delete the rows they reuse at the top of each pass, because one database
 * serves the whole test.
 */
#include "selling/pricing_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "tests/selling/pricing_fixture.hpp"

namespace pricing_context_test {
namespace {

using testing_support::catalogue_line;
using testing_support::custom_line;
using testing_support::redemption;

// Keeps the order in which the context holds the rewards, so comparisons against a list check
// order as well as content.
std::vector<std::string> reward_uuids(const selling::PricingContext& context) {
  std::vector<std::string> out;
  for (const Reward& reward : context.engine.rewards) out.push_back(reward.uuid);
  return out;
}

class PricingContext : public testing_support::PricingDb {
 protected:
  // Turns a failed load into a recorded test failure and an empty context, so the caller can go on
  // without touching a missing value. Tests that expect an error call pricing_context directly
  // instead.
  selling::PricingContext load(const Cart& cart) {
    auto got = selling::pricing_context(conn, cart);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? std::move(*got) : selling::PricingContext{};
  }

  Cart cart_of(std::optional<std::string> customer_uuid) {
    Cart cart;
    cart.customer_uuid = std::move(customer_uuid);
    return cart;
  }
};

TEST_F(PricingContext, WithoutCustomerLoadsNoRewardsNorMembershipsButOffersAndPromotions) {
  // This reward is cheap and active, so the missing customer is what keeps it out of the context.
  add_reward({.uuid = "free-tea", .points_required = 10});
  exec("INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) "
       "VALUES ('o-off', 'Off', 'percent_off', '10', '{}', 0, 1)");
  exec("INSERT INTO promotions (uuid, name, kind, definition, is_active, updated_seq) "
       "VALUES ('p-1', 'Deal', 'buy_get', "
       "'{\"uuid\":\"p-1\",\"name\":\"Deal\",\"kind\":\"buy_get\",\"sort_order\":0,\"is_active\":true}', 1, 1)");

  const auto context = load(cart_of(std::nullopt));
  EXPECT_FALSE(context.customer);
  EXPECT_TRUE(context.engine.rewards.empty());
  EXPECT_TRUE(context.engine.memberships.empty());
  ASSERT_EQ(context.engine.offers.size(), 1u);  // inactive offers too
  EXPECT_EQ(context.engine.promotions.size(), 1u);
  EXPECT_EQ(context.engine.branch_uuid, "branch-1");
  // No cursor has been set in this test, and the sequence then reads as 0 rather than failing the
  // load.
  EXPECT_EQ(context.catalogue_seq, 0);
}

TEST_F(PricingContext, CartNamingUnknownCustomerFails) {
  auto got = selling::pricing_context(conn, cart_of("nobody"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "customer_not_found");
}

TEST_F(PricingContext, WithoutDeviceRowFails) {
  // Removes the row that the fixture's SetUp stored. The load must then fail with a message naming
  // the table, even for an empty cart.
  exec("DELETE FROM device_state");
  auto got = selling::pricing_context(conn, Cart{});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("device_state"), std::string::npos) << got.error().message();
}

TEST_F(PricingContext, RewardsAreSoughtWithPointsLessUnsyncedSpending) {
  // Points available are the balance less unsynced spending. With 40 of 100 spent, 60 remain: r-60
  // is affordable exactly and r-61 misses by one. Spending 130 leaves less than zero, which gives
  // no rewards and no error. The reward costing 0 points is expected in none of the cases.
  const struct {
    const char* label;
    std::int64_t spent;
    std::vector<std::string> rewards;
  } cases[] = {
      {"nothing spent", 0, {"r-60", "r-61", "r-100"}},
      {"40 of 100 spent", 40, {"r-60"}},
      {"more than the balance spent", 130, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Sales go too, because the cases that spend points reuse one sale uuid. The shift stays,
    // since the fixture inserts it just once per test.
    exec("DELETE FROM rewards; DELETE FROM customers; DELETE FROM sales");
    add_customer({.uuid = "c-1", .points_balance = 100});
    add_reward({.uuid = "r-60", .points_required = 60});
    add_reward({.uuid = "r-61", .points_required = 61});
    add_reward({.uuid = "r-100", .points_required = 100});
    add_reward({.uuid = "r-free", .points_required = 0});
    if (c.spent > 0) spend_points("0192f0a0-0000-7000-8000-0000000000s1", "c-1", c.spent);
    EXPECT_EQ(reward_uuids(load(cart_of("c-1"))), c.rewards);
  }
}

TEST_F(PricingContext, SyncedSalesAndOtherCustomersDoNotLowerThePoints) {
  add_customer({.uuid = "c-1", .points_balance = 100});
  add_reward({.uuid = "r-100", .points_required = 100});
  // Either sale would leave 50 points if it were counted, too few for r-100. This one belongs to
  // another customer; the next one is marked synced below, so its points must not be taken off the
  // stored balance a second time.
  spend_points("0192f0a0-0000-7000-8000-0000000000s1", "c-2", 50);
  spend_points("0192f0a0-0000-7000-8000-0000000000s2", "c-1", 50);
  exec("UPDATE sales SET synced_at = 5 WHERE customer_uuid = 'c-1'");
  EXPECT_EQ(reward_uuids(load(cart_of("c-1"))), std::vector<std::string>{"r-100"});
}

TEST_F(PricingContext, RewardsExpireByTheUtcDate) {
  add_customer({.uuid = "c-1", .points_balance = 100});
  // A reward is still offered on its expiry date itself. All three rewards here are affordable, so
  // date and branch alone decide which remain.
  add_reward({.uuid = "r-today", .points_required = 10, .expires_on = time_util::today()});
  add_reward({.uuid = "r-gone", .points_required = 10, .expires_on = "2000-01-01"});
  add_reward({.uuid = "r-other-branch", .points_required = 10, .branch_uuid = "branch-2"});
  EXPECT_EQ(reward_uuids(load(cart_of("c-1"))), std::vector<std::string>{"r-today"});
}

TEST_F(PricingContext, RedeemedRewardsStayWhenNoLongerAffordable) {
  add_customer({.uuid = "c-1", .points_balance = 50});
  add_reward({.uuid = "r-20", .points_required = 20});
  add_reward({.uuid = "r-500", .points_required = 500});
  Cart cart = cart_of("c-1");
  // With 50 points just r-20 is affordable, yet r-500 must stay because the cart already redeems
  // it. Its second redemption adds no second copy, the unknown r-missing is passed over without an
  // error, and the stamp redemption names no reward. The affordable reward comes first in the
  // result although r-500 is redeemed first.
  cart.redemptions = {
      redemption("r-500"), redemption("r-20"),
      redemption("r-missing"), redemption("r-500"),
      redemption(std::nullopt, std::nullopt, "stamp-1"),
  };
  EXPECT_EQ(reward_uuids(load(cart)), (std::vector<std::string>{"r-20", "r-500"}));
}

TEST_F(PricingContext, CatalogueHoldsLineRewardAndDepositItemsOnce) {
  // The deposits form a chain, soda to bottle to crate, so the loader has to follow deposits of
  // deposits and not stop at the first.
  add_item({.uuid = "crate", .is_deposit = true});
  add_item({.uuid = "bottle", .is_deposit = true, .deposit_item_uuid = "crate"});
  add_item({.uuid = "soda", .deposit_item_uuid = "bottle"});
  add_item({.uuid = "tea"});
  add_item({.uuid = "unrelated"});
  add_customer({.uuid = "c-1", .points_balance = 100});
  // No cart line names tea; it enters the catalogue through this reward alone.
  add_reward({.uuid = "free-tea", .points_required = 10, .item_uuid = "tea"});

  Cart cart = cart_of("c-1");
  cart.lines = {catalogue_line("l1", "soda"), custom_line("l2", 500), catalogue_line("l3", "soda"),
                catalogue_line("l4", "deleted-item")};
  const auto context = load(cart);
  // The four are soda, bottle, crate and tea. Soda counts once despite its two lines, the custom
  // line has no catalogue item, and the line for a deleted item neither adds an entry nor fails
  // the load.
  EXPECT_EQ(context.engine.catalogue.size(), 4u);
  for (const char* uuid : {"soda", "bottle", "crate", "tea"}) EXPECT_TRUE(context.engine.catalogue.item(uuid)) << uuid;
  EXPECT_FALSE(context.engine.catalogue.item("deleted-item"));
  EXPECT_FALSE(context.engine.catalogue.item("unrelated"));
}

TEST_F(PricingContext, DepositLoopEndsOnceEveryItemIsLoaded) {
  // Each item is the other's deposit. A loader that followed deposits without remembering what it
  // had already loaded would never finish here.
  add_item({.uuid = "a", .deposit_item_uuid = "b"});
  add_item({.uuid = "b", .deposit_item_uuid = "a"});
  Cart cart;
  cart.lines = {catalogue_line("l1", "a")};
  EXPECT_EQ(load(cart).engine.catalogue.size(), 2u);
}

TEST_F(PricingContext, CatalogueSeqComesFromTheChangesCursor) {
  set_changes_cursor(1200);
  EXPECT_EQ(load(Cart{}).catalogue_seq, 1200);
}

TEST_F(PricingContext, MembershipsRaiseTheMemberMultiplier) {
  // The higher of the stored and the membership multiplier wins: stored 1.2 with membership 1.5
  // gives 1.5, while stored 2.0 stays 2.0. A membership without a multiplier leaves the stored one
  // as it is.
  const struct {
    const char* label;
    std::optional<double> stored;
    std::optional<double> membership;
    std::optional<double> want;
  } cases[] = {
      {"unset takes the membership's", std::nullopt, 1.5, 1.5},
      {"lower stored is raised", 1.2, 1.5, 1.5},
      {"higher stored is kept", 2.0, 1.5, 2.0},
      {"membership without a multiplier", 1.2, std::nullopt, 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exec("DELETE FROM customers; DELETE FROM customer_memberships");
    add_customer({.uuid = "c-1", .member_multiplier = c.stored});
    add_membership("m-1", "c-1", c.membership);
    // Another customer's membership at 3.0, above every expected value, so it would show in the
    // multiplier if memberships were not limited to the cart's customer.
    add_membership("m-other", "c-2", 3.0);
    const auto context = load(cart_of("c-1"));
    // Must be fatal, because the next check dereferences the customer.
    ASSERT_TRUE(context.customer);
    EXPECT_EQ(context.customer->member_multiplier, c.want);
    EXPECT_EQ(context.engine.memberships.size(), 1u);
  }
}

TEST_F(PricingContext, WalkInCustomerGetsRewardsButNoMemberships) {
  // The stored 1.1 has to survive: the 2.0 membership below would raise it for an ordinary
  // customer, but memberships are not loaded for a walk-in.
  add_customer({.uuid = "walk-in", .points_balance = 100, .member_multiplier = 1.1, .is_walk_in = true});
  add_membership("m-1", "walk-in", 2.0);
  add_reward({.uuid = "r-10", .points_required = 10});
  const auto context = load(cart_of("walk-in"));
  ASSERT_TRUE(context.customer);
  EXPECT_EQ(context.customer->member_multiplier, 1.1);
  EXPECT_TRUE(context.engine.memberships.empty());
  EXPECT_EQ(reward_uuids(context), std::vector<std::string>{"r-10"});
}

}  // namespace
}  // namespace pricing_context_test
