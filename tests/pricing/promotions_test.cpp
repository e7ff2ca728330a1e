/*
 * Checks how several promotions compete for the same units, and which ones may compete at all.
 * apply_promotions repeatedly picks the promotion with the largest saving on the units still
 * unused, marks its units as used and stops when none saves anything. Its outcome lists discounts
 * and promotion uuids per line, and the applied promotions in picking order. eligible_promotions
 * works before that step, filtering by active flag, dates, weekdays and branch in the time zone it
 * is given.
 */
#include "pricing/promotions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace promotions_test {

namespace {

using namespace std::chrono;
using pricing::Instant;
using pricing::Quantity;
using pricing::TimeZone;
using pricing::promotions::AppliedPromotion;
using pricing::promotions::apply_promotions;
using pricing::promotions::eligible_promotions;
using pricing::promotions::PromotionLineInput;
using pricing::promotions::PromotionOutcome;

using Uuids = std::vector<std::vector<std::string>>;

PromotionLineInput line(std::string item, std::int64_t quantity, std::int64_t amount_cents) {
  return PromotionLineInput{std::move(item), std::nullopt, true, Quantity{quantity}, amount_cents, false};
}

Promotion promotion(std::string uuid, std::int64_t sort_order, std::vector<std::string> group) {
  Promotion p;
  // The uuid is copied, not moved, because the name on the next line still reads it.
  p.uuid = uuid;
  p.name = "Deal " + uuid;
  p.sort_order = sort_order;
  p.is_active = true;
  for (auto& item : group) p.group.push_back(PromotionGroupItem{std::move(item), std::nullopt});
  return p;
}

Promotion bundle(std::string uuid, std::int64_t sort_order, std::vector<std::string> group, std::int64_t buy,
                 std::int64_t price_cents) {
  Promotion p = promotion(std::move(uuid), sort_order, std::move(group));
  p.kind = PromotionKind::MixAndMatch;
  p.buy_quantity = Quantity{buy};
  p.bundle_price_cents = price_cents;
  return p;
}

Promotion tier_price(std::string uuid, std::int64_t sort_order, std::vector<std::string> group,
                     std::int64_t unit_price_cents) {
  Promotion p = promotion(std::move(uuid), sort_order, std::move(group));
  p.kind = PromotionKind::Tiered;
  // One tier from a single unit up, so any whole unit left for the promotion is enough to reach
  // it.
  p.tiers = {PromotionTier{{1000}, unit_price_cents}};
  return p;
}

PromotionOutcome apply(const std::vector<Promotion>& promotions, const std::vector<PromotionLineInput>& lines) {
  // The pointers refer into the caller's vector and keep its load order. The eligibility filter is
  // skipped, so rules play no part in these cases.
  std::vector<const Promotion*> eligible;
  for (const auto& p : promotions) eligible.push_back(&p);
  return apply_promotions(eligible, lines, false);
}

// line_discounts and line_uuids have one entry per line, empty or zero for untouched lines;
// applied follows picking order.
struct ChoiceCase {
  const char* name;
  std::vector<Promotion> promotions;  // in load order
  std::vector<PromotionLineInput> lines;
  std::vector<std::int64_t> line_discounts;
  Uuids line_uuids;
  std::vector<AppliedPromotion> applied;
};

TEST(PromotionChoice, PicksTheLargestSavingOnTheUnitsLeftUntilNoneSaves) {
  // Savings are worked out anew on the units left after each pick. For equal savings, y saves 1000
  // - 750 = 250 and x saves 200 + 50 = 250; y goes first, and x then finds only b and saves 50.
  // For two picks on one line, P1 saves 400 on two units against 300 for P2 on three; the
  // remaining unit then gives P2 500 - 400 = 100, making 500 on the line.
  const ChoiceCase cases[] = {
      {"no promotions", {}, {line("a", 1000, 500)}, {0}, {{}}, {}},
      {"none saves a cent",
       {bundle("p1", 1, {"a", "b"}, 2000, 1000), tier_price("p2", 2, {"a"}, 600)},
       {line("a", 1000, 500), line("b", 1000, 500)},
       {0, 0},
       {{}, {}},
       {}},
      {"equal savings: the lower sort_order wins though loaded later, the other takes what is left",
       {tier_price("x", 2, {"a", "b"}, 400), bundle("y", 1, {"a"}, 2000, 750)},
       {line("a", 2000, 1000), line("b", 1000, 450)},
       {250, 50},
       {{"y"}, {"x"}},
       {{"y", "Deal y", 1, 250}, {"x", "Deal x", 1, 50}}},
      {"500 on every unit beats 400 on a subset, which then finds no units",
       {tier_price("subset", 1, {"a"}, 100), bundle("all", 2, {"a", "b"}, 2000, 500)},
       {line("a", 1000, 500), line("b", 1000, 500)},
       {250, 250},
       {{"all"}, {"all"}},
       {{"all", "Deal all", 1, 500}}},
      {"the larger saving goes first whatever the sort_order",
       {tier_price("A", 1, {"a"}, 200), tier_price("B", 2, {"b"}, 50)},
       {line("a", 1000, 500), line("b", 1000, 500)},
       {300, 450},
       {{"A"}, {"B"}},
       {{"B", "Deal B", 1, 450}, {"A", "Deal A", 1, 300}}},
      {"greedy: 500 on both units, not 300 + 300 on one each",
       {tier_price("B", 1, {"x"}, 700), tier_price("C", 2, {"y"}, 700), bundle("A", 3, {"x", "y"}, 2000, 1500)},
       {line("x", 1000, 1000), line("y", 1000, 1000)},
       {250, 250},
       {{"A"}, {"A"}},
       {{"A", "Deal A", 1, 500}}},
      {"two picks on different units of one line add up, uuids in picking order",
       {tier_price("P2", 1, {"a"}, 400), bundle("P1", 2, {"a"}, 2000, 600)},
       {line("a", 3000, 1500)},
       {500},
       {{"P1", "P2"}},
       {{"P1", "Deal P1", 1, 400}, {"P2", "Deal P2", 1, 100}}},
      {"a line that may not count units never takes part",
       {bundle("p", 1, {"a"}, 1000, 100)},
       {PromotionLineInput{"a", std::nullopt, false, Quantity{}, 500, false}, line("a", 1000, 500)},
       {0, 400},
       {{}, {"p"}},
       {{"p", "Deal p", 1, 400}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = apply(c.promotions, c.lines);
    EXPECT_EQ(outcome.line_discounts, c.line_discounts);
    // The order inside each inner list counts too: uuids appear as the picks were made, not by
    // sort_order.
    EXPECT_EQ(outcome.line_promotion_uuids, c.line_uuids);
    EXPECT_EQ(outcome.applied, c.applied);
  }
}

TEST(PromotionChoice, BuyGetRoundingFollowsWholeShillings) {
  Promotion half_off = promotion("h", 1, {"a"});
  half_off.kind = PromotionKind::BuyGet;
  half_off.buy_quantity = Quantity{1000};
  half_off.get_quantity = Quantity{1000};
  half_off.percent_off = 50;
  // Two units for 666 make the given unit worth 333, and half of it 166.5: 167 in cents, 200 in
  // whole shillings. Both stay under the 333 cap.
  const std::vector lines{line("a", 2000, 666)};
  const std::vector<const Promotion*> eligible{&half_off};
  EXPECT_EQ(apply_promotions(eligible, lines, false).line_discounts, std::vector<std::int64_t>{167});
  EXPECT_EQ(apply_promotions(eligible, lines, true).line_discounts, std::vector<std::int64_t>{200});
}

TEST(PromotionChoice, NoPickTakesALineDiscountPastSixtyFourBits) {
  // Only a negative bundle price can save more on a line than it is worth.
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // One unit is worth about half the largest amount, and a price of minus a quarter adds to that,
  // giving three quarters per bundle. A second bundle, from either promotion, would take the line
  // past the limit.
  const std::vector lines{line("a", 2000, largest)};
  // Each pick alone saves about three quarters of the largest amount on the line.
  const auto outcome =
      apply({bundle("first", 1, {"a"}, 1000, -(largest / 4)), bundle("second", 2, {"a"}, 1000, -(largest / 4))}, lines);
  // Stops the test here on a wrong count, since the next line indexes into the list.
  ASSERT_EQ(outcome.applied.size(), 1u);
  EXPECT_EQ(outcome.applied[0].promotion_uuid, "first");
  // A bound is enough here, as the exact value depends on how the odd amount is split and rounded.
  EXPECT_GT(outcome.line_discounts[0], largest / 2);
}

Instant utc(int y, unsigned m, unsigned d, int h, int min) {
  // sys_days counts from the UTC epoch, so the result is a UTC instant with no local time zone
  // involved.
  return Instant{sys_days{year{y} / m / d} + hours{h} + minutes{min}};
}

TEST(EligiblePromotions, KeepsActiveOnesHoldingNowAtTheBranchInTheGivenOrder) {
  const auto nairobi = TimeZone::named("Africa/Nairobi");
  // The lookup can come back empty, and the value is dereferenced further down.
  ASSERT_TRUE(nairobi);
  // Thursday 17 December 2026, 22:30 UTC: already Friday the 18th in Nairobi.
  const Instant now = utc(2026, 12, 17, 22, 30);
  const year_month_day friday = year{2026} / 12 / 18;

  std::vector<Promotion> promotions;
  // Each promotion starts active and without rules, and the callback changes just the part its
  // name describes.
  const auto add = [&](std::string uuid, auto&& shape) {
    Promotion p = promotion(std::move(uuid), 0, {"a"});
    shape(p);
    promotions.push_back(std::move(p));
  };
  add("plain", [](Promotion&) {});
  add("inactive", [](Promotion& p) { p.is_active = false; });
  // Starts and ends on the current day both count as holding, so "from friday" and "ends friday"
  // are kept.
  add("from friday", [&](Promotion& p) { p.rules.starts_on = friday; });
  add("until thursday", [&](Promotion& p) { p.rules.ends_on = year{2026} / 12 / 17; });
  add("ends friday", [&](Promotion& p) { p.rules.ends_on = friday; });
  // Weekday 5 is Friday and 4 is Thursday. An empty list, as in "plain", allows every day.
  add("fridays", [](Promotion& p) { p.rules.days_of_week = {5}; });
  add("thursdays", [](Promotion& p) { p.rules.days_of_week = {4}; });
  add("branch b1", [](Promotion& p) { p.rules.branch_uuids = {"b0", "b1"}; });
  add("branch b2", [](Promotion& p) { p.rules.branch_uuids = {"b2"}; });
  // Placed in front despite its sort_order of 9, to show that the filter keeps the given order and
  // does not sort. It must happen before the filter runs, because the filter returns pointers into
  // this vector and an insertion would invalidate them.
  promotions.insert(promotions.begin(), promotion("first", 9, {"a"}));

  const auto uuids = [](const std::vector<const Promotion*>& kept) {
    std::vector<std::string> out;
    for (const auto* p : kept) out.push_back(p->uuid);
    return out;
  };
  EXPECT_EQ(uuids(eligible_promotions(promotions, now, *nairobi, "b1")),
            (std::vector<std::string>{"first", "plain", "from friday", "ends friday", "fridays", "branch b1"}));
  // Without a branch, promotions limited to certain branches are dropped and the unrestricted ones
  // stay.
  EXPECT_EQ(uuids(eligible_promotions(promotions, now, *nairobi, std::nullopt)),
            (std::vector<std::string>{"first", "plain", "from friday", "ends friday", "fridays"}));
  // Read in UTC the same instant is still Thursday.
  EXPECT_EQ(uuids(eligible_promotions(promotions, now, TimeZone{}, "b2")),
            (std::vector<std::string>{"first", "plain", "until thursday", "ends friday", "thursdays", "branch b2"}));
}

}  // namespace

}  // namespace promotions_test
