#include "selling/cart_treat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/catalogue_fixture.hpp"

namespace cart_treat_test {
namespace {

using repo::reservations::BirthdayGrant;

// Ms since 1970 of a UTC time on a day of March 2026.
std::int64_t march_2026_utc(unsigned day, int hour, int minute) {
  using namespace std::chrono;
  const sys_days date = year{2026} / March / day;
  return duration_cast<milliseconds>((date + hours{hour} + minutes{minute}).time_since_epoch()).count();
}

BirthdayGrant grant() {
  BirthdayGrant g;
  g.uuid = "grant-1";
  g.customer_uuid = "cust-1";
  g.kind = "free_item";
  g.description = "Free cake";
  g.reward_item_uuid = "cake";
  g.valid_from = "2026-03-01";
  g.valid_to = "2026-03-07";
  return g;
}

// The error's code and its reason or item, or "usable".
std::string outcome(const std::expected<void, errors::PosError>& got) {
  if (got) return "usable";
  if (const auto* not_usable = got.error().get<errors::kinds::BirthdayTreatNotUsable>()) {
    return got.error().code() + ": " + not_usable->reason;
  }
  if (const auto* missing = got.error().get<errors::kinds::BirthdayTreatItemMissing>()) {
    return got.error().code() + ": " + missing->item_uuid;
  }
  if (const auto* permission = got.error().get<errors::kinds::PermissionRequired>()) {
    return got.error().code() + ": " + std::string(permission_text(permission->permission));
  }
  return got.error().code();
}

TEST(GrantUsable, ChecksUseThenDatesThenCustomer) {
  const std::optional<std::string> owner = "cust-1";
  BirthdayGrant used = grant();
  used.used_on_sale_uuid = "sale-0";
  const std::string outside = "birthday_treat_not_usable: it can be used from 2026-03-01 to 2026-03-07";

  const struct {
    std::string label;
    BirthdayGrant grant;
    std::string date;
    std::optional<std::string> customer;
    std::string want;
  } cases[] = {
      {"first day", grant(), "2026-03-01", owner, "usable"},
      {"last day", grant(), "2026-03-07", owner, "usable"},
      {"day after", grant(), "2026-03-08", owner, outside},
      {"day before", grant(), "2026-02-28", owner, outside},
      {"used", used, "2026-03-03", owner, "birthday_treat_not_usable: it was already used"},
      {"used and out of date", used, "2026-03-08", std::nullopt, "birthday_treat_not_usable: it was already used"},
      {"out of date and no customer", grant(), "2026-03-08", std::nullopt, outside},
      {"no customer", grant(), "2026-03-03", std::nullopt, "birthday_treat_other_customer"},
      {"another customer", grant(), "2026-03-03", "cust-2", "birthday_treat_other_customer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(reservation_ops::check_grant_usable(c.grant, c.date, c.customer)), c.want) << c.label;
  }
}

TEST(GrantUsable, KeepsTheStoredDateTextsInTheReason) {
  BirthdayGrant g = grant();
  g.valid_from = "2026-3-1";
  auto got = reservation_ops::check_grant_usable(g, "2026-03-08", "cust-1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "that birthday treat cannot be used: it can be used from 2026-3-1 to 2026-03-07");
}

class CartTreat : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    CatalogueDb::SetUp();
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, reward_item_uuid, valid_from, "
         "valid_to) VALUES ('grant-1', 'cust-1', 'free_item', 'Free cake', 'cake', '2026-03-01', '2026-03-07'), "
         "('grant-2', 'cust-1', 'free_item', 'Free gift', NULL, '2026-03-01', '2026-03-07')");
    permissions.session.insert("tenant.points.redeem.confirm");
    cart.customer_uuid = "cust-1";
    treat.grant_uuid = "grant-1";
    treat.redemption = pricing::RedemptionKind::FreeUnit;
    treat.discount_cents = 30000;
  }

  std::string check(std::int64_t now = march_2026_utc(5, 12, 0)) {
    return outcome(reservation_ops::check_cart_treat(conn, permissions, settings, cart, treat, now));
  }

  pricing::PermissionSet permissions;
  settings::Settings settings;  // Africa/Nairobi, three hours ahead of UTC
  Cart cart;
  pricing::BirthdayTreatResult treat;
};

TEST_F(CartTreat, TreatThatTakesSomethingOffPasses) {
  EXPECT_EQ(check(), "usable");
  EXPECT_EQ(value("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = 'grant-1'"), "null");
}

TEST_F(CartTreat, CartWithoutATreatReadsNothing) {
  exec("DROP TABLE birthday_grants");
  permissions.session.clear();
  EXPECT_EQ(outcome(reservation_ops::check_cart_treat(conn, permissions, settings, cart, std::nullopt, 0)), "usable");
}

TEST_F(CartTreat, PermissionIsCheckedBeforeTheGrant) {
  permissions.session.clear();
  treat.grant_uuid = "missing";
  EXPECT_EQ(check(), "permission_required: tenant.points.redeem.confirm");

  permissions.approvals.insert("tenant.points.redeem.confirm");
  EXPECT_EQ(check(), "birthday_treat_not_found");
}

TEST_F(CartTreat, GrantIsJudgedOnTheBusinessesLocalDate) {
  // 20:59 UTC on the 7th is 23:59 in Nairobi; 21:00 UTC is already the 8th there.
  EXPECT_EQ(check(march_2026_utc(7, 20, 59)), "usable");
  EXPECT_EQ(check(march_2026_utc(7, 21, 0)),
            "birthday_treat_not_usable: it can be used from 2026-03-01 to 2026-03-07");
}

TEST_F(CartTreat, GrantRefusals) {
  exec("UPDATE birthday_grants SET used_on_sale_uuid = 'sale-0', used_at = 1 WHERE uuid = 'grant-1'");
  EXPECT_EQ(check(), "birthday_treat_not_usable: it was already used");

  treat.grant_uuid = "grant-2";
  cart.customer_uuid = "cust-2";
  EXPECT_EQ(check(), "birthday_treat_other_customer");
  cart.customer_uuid.reset();
  EXPECT_EQ(check(), "birthday_treat_other_customer");
}

TEST_F(CartTreat, WhatTheTreatTakesOff) {
  using pricing::RedemptionKind;
  const struct {
    std::string label;
    std::string grant_uuid;
    RedemptionKind redemption;
    bool needs_line;
    std::int64_t discount_cents;
    std::string want;
  } cases[] = {
      {"reward item not in the cart", "grant-1", RedemptionKind::FreeLine, true, 0,
       "birthday_treat_item_missing: cake"},
      {"grant without a reward item needing a line", "grant-2", RedemptionKind::FreeLine, true, 0,
       "birthday_treat_item_missing: "},
      {"handed over takes nothing off", "grant-2", RedemptionKind::HandedOver, false, 0, "usable"},
      {"percent off of nothing", "grant-1", RedemptionKind::Discount, false, 0, "birthday_treat_nothing_to_take_off"},
      {"free unit of a free line", "grant-1", RedemptionKind::FreeUnit, false, 0,
       "birthday_treat_nothing_to_take_off"},
      {"one cent off", "grant-1", RedemptionKind::Discount, false, 1, "usable"},
  };
  for (const auto& c : cases) {
    treat.grant_uuid = c.grant_uuid;
    treat.redemption = c.redemption;
    treat.needs_line = c.needs_line;
    treat.discount_cents = c.discount_cents;
    EXPECT_EQ(check(), c.want) << c.label;
  }
}

TEST_F(CartTreat, NothingTakenOffIsThePricingError) {
  treat.discount_cents = 0;
  auto got = reservation_ops::check_cart_treat(conn, permissions, settings, cart, treat, march_2026_utc(5, 12, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<errors::kinds::Pricing>());
  EXPECT_EQ(got.error().message(), "pricing: the birthday treat has nothing to take off this bill");
}

TEST_F(CartTreat, StoreFailureIsTheAnswer) {
  exec("DROP TABLE birthday_grants");
  auto got = reservation_ops::check_cart_treat(conn, permissions, settings, cart, treat, march_2026_utc(5, 12, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<errors::kinds::Database>()) << got.error().message();
}

}  // namespace
}  // namespace cart_treat_test
