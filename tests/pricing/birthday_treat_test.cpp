/*
 * Checks how a birthday grant becomes a treat and how that treat is laid over the lines of a bill,
 * then how a Reward works out its discount. treat_from_grant decides whether a grant is usable,
 * and allocate_treat turns a usable treat into parts, which are pairs of line index and cents,
 * with a total and a redemption kind. The small builders below make treats, lines and expected
 * allocations, so that each table row shows just the numbers that matter. Amounts are in cents,
 * and the rows with kLargest pin down what happens at the edge of 64 bits.
 */
#include "pricing/birthday_treat.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/reward.hpp"
#include "tests/pricing/largest_amount.hpp"

namespace birthday_treat_test {

namespace {

using pricing::RedemptionKind;
using pricing::engine::TreatAllocation;
using pricing::engine::TreatLine;

BirthdayTreatKind percent_off(std::int64_t percent) { return {BirthdayTreatKind::PercentOff{percent}}; }

BirthdayTreatKind free_item(std::optional<std::string> item) { return {BirthdayTreatKind::FreeItem{std::move(item)}}; }

// The amount is what the line still charges and may differ from the unit price, as when earlier
// discounts have reduced it. Both flags start false; option and service_charge set one each.
TreatLine line(std::optional<std::string> item, std::int64_t unit_price, std::int64_t amount) {
  return TreatLine{std::move(item), unit_price, amount, false, false};
}

TreatLine option(std::string item, std::int64_t unit_price, std::int64_t amount) {
  TreatLine l = line(std::move(item), unit_price, amount);
  l.is_option = true;
  return l;
}

// Has no item, so a search by item passes it over for that reason alone. The test that wants the
// flag itself checked sets item_uuid by hand.
TreatLine service_charge(std::int64_t amount) {
  TreatLine l = line(std::nullopt, amount, amount);
  l.is_service_charge = true;
  return l;
}

TreatAllocation discount(std::vector<std::pair<std::size_t, std::int64_t>> parts, std::int64_t total) {
  return TreatAllocation{std::move(parts), total, std::nullopt, RedemptionKind::Discount, false};
}

// A free unit worth 0 cents still names its line but has no part, because parts of zero are left
// out of an allocation.
TreatAllocation free_unit(std::size_t index, std::int64_t cents) {
  TreatAllocation a{{}, cents, index, RedemptionKind::FreeUnit, false};
  if (cents > 0) a.parts = {{index, cents}};
  return a;
}

// The result when a free item has a name but no usable line on the bill: nothing is allocated, and
// the last flag says that a line must still be added.
const TreatAllocation kNeedsLine{{}, 0, std::nullopt, RedemptionKind::FreeLine, true};

// Kinds compare exactly, so "Free_Item" gives no treat. A percent grant needs a percent above 0,
// while a free item is usable with or without an item and ignores the percent. A percent of 150
// passes through unchanged.
TEST(BirthdayTreat, GrantBecomesATreatOnlyWhenUsable) {
  const struct {
    std::string_view kind;
    std::optional<std::int64_t> percent;
    std::optional<std::string> item;
    std::optional<BirthdayTreatKind> want;
  } cases[] = {
      {"percent_off", 10, "i1", percent_off(10)},
      {"percent_off", 150, std::nullopt, percent_off(150)},  // clamped when spread, not here
      {"percent_off", 0, std::nullopt, std::nullopt},
      {"percent_off", -5, std::nullopt, std::nullopt},
      {"percent_off", std::nullopt, std::nullopt, std::nullopt},
      {"free_item", std::nullopt, "i1", free_item("i1")},
      {"free_item", 10, std::nullopt, free_item(std::nullopt)},
      {"Free_Item", std::nullopt, "i1", std::nullopt},
      {"points", 10, "i1", std::nullopt},
      {"", 10, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pricing::engine::treat_from_grant(c.kind, c.percent, c.item), c.want)
        << c.kind << " " << c.percent.value_or(-1);
  }
}

// Each part is truncated by itself: 10 percent of 999 is 99.9 and gives 99, and 10 percent of 5 is
// 0.5 and is dropped. The percent is held between 0 and 100 when it is applied. Multiplying
// kLargest by 99 does not fit in 64 bits, so the row with 99 percent fails if the product is
// formed in that width. Parts keep the index of the line in the full list, as {1, 150} shows.
TEST(BirthdayTreat, SpreadsAPercentOverTheLinesThatMayTakeIt) {
  const struct {
    std::string_view name;
    std::int64_t percent;
    std::vector<TreatLine> lines;
    TreatAllocation want;
  } cases[] = {
      {"parts truncate, zero parts and free lines dropped", 10,
       {line("a", 999, 999), line("b", 5, 5), line("c", 100, 0)}, discount({{0, 99}}, 99)},
      {"above 100 takes everything", 150, {line("a", 500, 500), line("b", 250, 250)},
       discount({{0, 500}, {1, 250}}, 750)},
      {"below 0 takes nothing", -20, {line("a", 500, 500)}, discount({}, 0)},
      {"service charge never, option line does", 50, {service_charge(1000), option("a", 300, 300), line("b", 0, -40)},
       discount({{1, 150}}, 150)},
      {"no lines", 10, {}, discount({}, 0)},
      {"the largest amount", 100, {line("a", kLargest, kLargest)}, discount({{0, kLargest}}, kLargest)},
      {"truncates the largest amount toward zero", 99, {line("a", kLargest, kLargest)},
       discount({{0, 9'131'138'316'486'228'048}}, 9'131'138'316'486'228'048)},
      // Every part fits, their sum does not.
      {"a total beyond the range is held at the largest", 100, {line("a", kLargest, kLargest), line("b", 1, 1)},
       discount({{0, kLargest}, {1, 1}}, kLargest)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pricing::engine::allocate_treat(percent_off(c.percent), c.lines, std::nullopt), c.want) << c.name;
  }
}

TEST(BirthdayTreat, FindsTheLineThatGivesTheFreeItem) {
  // All three lines carry item x. The search passes index 0, which charges nothing, and index 1,
  // which is an option, and settles on index 2 at min(200, 300) = 200. An explicit pick is less
  // strict: it may name the option, the line charging 0, or a line of another item. An index of 3
  // is one past the end, so the search runs instead.
  const std::vector<TreatLine> bill{line("x", 200, 0), option("x", 200, 200), line("x", 200, 300)};
  const struct {
    std::string_view name;
    std::vector<TreatLine> lines;
    std::optional<std::size_t> picked;
    TreatAllocation want;
  } cases[] = {
      {"skips a line charging 0 and an option line", bill, std::nullopt, free_unit(2, 200)},
      {"a unit price above what the line still charges", {line("x", 500, 120)}, std::nullopt, free_unit(0, 120)},
      {"picked line of another item at min(unit price, amount)", {line("x", 200, 300), line("y", 400, 350)}, 1,
       free_unit(1, 350)},
      {"picked option line is taken as it is", bill, 1, free_unit(1, 200)},
      {"picked line charging 0 gives no part", bill, 0, free_unit(0, 0)},
      {"picked index beyond the list falls back to the search", bill, 3, free_unit(2, 200)},
      {"picked service charge falls back to the search", {service_charge(100), line("x", 200, 200)}, 0,
       free_unit(1, 200)},
      {"item is compared exactly", {line("X", 200, 200)}, std::nullopt, kNeedsLine},
      {"service charge of the item is never found", {[] {
         TreatLine l = service_charge(100);
         l.item_uuid = "x";
         return l;
       }()},
       std::nullopt, kNeedsLine},
      {"no line of the item", {line("y", 200, 200), line(std::nullopt, 100, 100)}, std::nullopt, kNeedsLine},
      {"empty bill", {}, std::nullopt, kNeedsLine},
      {"empty bill with a pick", {}, 0, kNeedsLine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pricing::engine::allocate_treat(free_item("x"), c.lines, c.picked), c.want) << c.name;
  }
}

TEST(BirthdayTreat, FreeItemWithoutAnItemIsHandedOver) {
  const std::vector<TreatLine> bill{line("x", 200, 200)};
  const TreatAllocation want{{}, 0, std::nullopt, RedemptionKind::HandedOver, false};
  EXPECT_EQ(pricing::engine::allocate_treat(free_item(std::nullopt), bill, 0), want);
}

// A percentage applies when the reward type is discount_percent or the value type is "percentage"
// or "percent"; otherwise the value counts as whole shillings of 100 cents. So 15 on 1999 gives
// 299 as a percent, truncated from 299.85, and 1500 as shillings. Both forms stay between 0 and
// the amount. A value of kLargest shillings cannot be turned into cents in 64 bits, yet must still
// end at the amount.
TEST(RewardDiscount, PercentageRewardsTakeAPercentOthersWholeShillingsUpToTheAmount) {
  const struct {
    std::string_view type;
    std::int64_t value;
    std::optional<std::string> value_type;
    std::int64_t amount;
    std::int64_t want;
  } cases[] = {
      {"discount_fixed", 500, std::nullopt, 30000, 30000},  // 500 shillings capped at the amount
      {"discount_fixed", 50, std::nullopt, 30000, 5000},
      {"discount_percent", 15, std::nullopt, 1999, 299},
      {"discount_fixed", 15, "percentage", 1999, 299},
      {"stamp_card", 15, "percent", 1999, 299},
      {"discount_fixed", 15, "Percent", 1999, 1500},  // value types compare exactly
      {"discount_percent", 250, std::nullopt, 1999, 1999},
      {"discount_percent", -10, std::nullopt, 1999, 0},
      {"discount_fixed", -10, std::nullopt, 1999, 0},
      {"discount_fixed", kLargest, std::nullopt, kLargest, kLargest},
      {"discount_percent", 100, std::nullopt, kLargest, kLargest},
  };
  for (const auto& c : cases) {
    Reward reward;
    reward.reward_type = std::string(c.type);
    reward.reward_value = c.value;
    reward.reward_value_type = c.value_type;
    EXPECT_EQ(reward.discount_for(c.amount), c.want) << c.type << " " << c.value << " on " << c.amount;
  }
}

}  // namespace

}  // namespace birthday_treat_test
