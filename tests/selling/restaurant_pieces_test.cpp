/*
 * Checks two rules for a business that serves at tables: how a pricing context is stripped down to
 * price a bill as it stands, and who may act while a shift is open. The first test works on a
 * plain in-memory context. The others set up a till with shift and settings rows, then pass
 * different staff sessions to require_shift_owner_or_manager.
 */
#include "selling/restaurant_pieces.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/selling/counter_fixture.hpp"

namespace restaurant_pieces_test {
namespace {

TEST(ResetPricingContext, PricesABillAsItStands) {
  pricing::PricingContext context;
  // with() returns the extended set, so the result has to be assigned back.
  context.settings.features = context.settings.features.with(BusinessFeature::Tables);
  context.settings.staff_max_discount_percent = 10;
  context.offers.emplace_back();
  context.promotions.emplace_back();
  context.rewards.emplace_back().uuid = "r-1";
  context.memberships.emplace_back();
  context.branch_uuid = "branch-1";

  restaurant_ops::reset_pricing_context(context);
  EXPECT_TRUE(context.offers.empty());
  EXPECT_TRUE(context.promotions.empty());
  EXPECT_TRUE(context.rewards.empty());
  // Features already on are kept and exactly two are added. Comparing whole sets also catches an
  // extra one.
  EXPECT_EQ(context.settings.features, pricing::features::FeatureSet{}
                                          .with(BusinessFeature::Tables)
                                          .with(BusinessFeature::CustomItems)
                                          .with(BusinessFeature::QuantityOnAnyItem));
  EXPECT_TRUE(context.settings.bill_mode);
  // Staff discount limit, memberships and branch must survive the reset; clearing the context
  // wholesale would lose them.
  EXPECT_EQ(context.settings.staff_max_discount_percent, 10);
  EXPECT_EQ(context.memberships.size(), 1U);
  EXPECT_EQ(context.branch_uuid, "branch-1");
}

class ShiftOwnerRule : public ::testing::Test {
 protected:
  // Replaces the whole tenant_settings row, so a test can switch tables on and off again.
  void with_tables(bool on) {
    t.exec(std::string("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '") +
           (on ? R"({"capabilities": ["tables"]})" : R"({"capabilities": []})") + "', 1)");
  }
  // Reduces the outcome to one string: "pass", or the code of the refusal.
  std::string decide(const auth::Session& session) {
    auto conn = t.connection();
    auto passed = restaurant_ops::require_shift_owner_or_manager(conn, session);
    return passed ? "pass" : passed.error().code();
  }

  testing_support::CounterTill t;
};

TEST_F(ShiftOwnerRule, OnlyTheShiftsCashierOrAManagerInABusinessWithTables) {
  t.open_shift("shift-1", "staff-1");
  const auth::Session owner = t.cashier();
  const auth::Session other = t.sign_in("staff-2", "Juma");
  const auth::Session manager = t.sign_in("staff-3", "Achieng", {"tenant.pos.shifts.manage"});

  // The same session is refused further down, so this pass comes from the missing tables feature
  // alone.
  with_tables(false);
  EXPECT_EQ(decide(other), "pass");

  with_tables(true);
  EXPECT_EQ(decide(owner), "pass");
  EXPECT_EQ(decide(manager), "pass");
  EXPECT_EQ(decide(other), "shift_owner_only");

  // Has no WHERE, so it closes every shift. With none open there is no owner to protect and the
  // other cashier passes again.
  t.exec("UPDATE shifts SET closed_at = 9");
  EXPECT_EQ(decide(other), "pass");
}

TEST_F(ShiftOwnerRule, RefusalMessageNamesWhoMayDoIt) {
  t.open_shift("shift-1", "staff-1");
  with_tables(true);
  auto conn = t.connection();
  auto refused = restaurant_ops::require_shift_owner_or_manager(conn, t.sign_in("staff-2", "Juma"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "only the shift's cashier or a manager can do this");
}

}  // namespace
}  // namespace restaurant_pieces_test
