/*
 * Checks what a single promotion saves on a set of lines, and the selection of units beneath it.
 * Small builders make lines and promotions, and evaluate_promotion returns the number of
 * applications, the total saving, the discount per line index and the units used afterwards, or
 * nothing when the promotion does not apply. The later tests call group_lines and take_units
 * directly to pin ordering, eligibility and rounding. Quantities are in thousandths of a unit and
 * amounts in cents for the whole line, so line("a", 2000, 300) is two units at 150 each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pricing/promotions.hpp"
#include "tests/pricing/largest_amount.hpp"

namespace promotion_kinds_test {

namespace {

using pricing::Quantity;
using pricing::promotions::evaluate_promotion;
using pricing::promotions::group_lines;
using pricing::promotions::PromotionEvaluation;
using pricing::promotions::PromotionLineInput;
using pricing::promotions::take_units;
using pricing::promotions::UnitTake;

using LineDiscounts = std::vector<std::pair<std::size_t, std::int64_t>>;

PromotionLineInput line(std::string item, std::int64_t quantity, std::int64_t amount_cents,
                        std::optional<std::string> variant = std::nullopt, bool allows_decimals = false) {
  // The literal true lets the line count units; the eligibility test builds its own input to
  // switch that off.
  return PromotionLineInput{std::move(item), std::move(variant), true, Quantity{quantity}, amount_cents,
                            allows_decimals};
}

std::vector<PromotionGroupItem> items(std::initializer_list<const char*> uuids) {
  std::vector<PromotionGroupItem> group;
  // Entries without a variant match every variant of the item, so these groups select by item
  // alone.
  for (const char* uuid : uuids) group.push_back(PromotionGroupItem{uuid, std::nullopt});
  return group;
}

Promotion mix_and_match(std::vector<PromotionGroupItem> group, std::int64_t buy, std::optional<std::int64_t> bundle) {
  Promotion p;
  p.uuid = "mm";
  p.kind = PromotionKind::MixAndMatch;
  p.is_active = true;
  p.group = std::move(group);
  p.buy_quantity = Quantity{buy};
  // An empty bundle price is passed on as it is and acts like a price of zero: the bundled units
  // are free.
  p.bundle_price_cents = bundle;
  return p;
}

Promotion buy_get(std::vector<PromotionGroupItem> group, std::int64_t buy, std::int64_t get,
                  std::optional<std::int64_t> percent,
                  std::optional<std::vector<PromotionGroupItem>> get_group = std::nullopt) {
  Promotion p;
  p.uuid = "bg";
  p.kind = PromotionKind::BuyGet;
  p.is_active = true;
  p.group = std::move(group);
  // Without a get group, bought and given units come from the same selection. With one, the units
  // to give are picked separately, in the opposite price order.
  p.get_group = std::move(get_group);
  p.buy_quantity = Quantity{buy};
  p.get_quantity = Quantity{get};
  p.percent_off = percent;
  return p;
}

Promotion tiered(std::vector<PromotionGroupItem> group, std::vector<PromotionTier> tiers) {
  Promotion p;
  p.uuid = "tr";
  p.kind = PromotionKind::Tiered;
  p.is_active = true;
  p.group = std::move(group);
  p.tiers = std::move(tiers);
  return p;
}

// One entry per line, at the same index as the line, each starting at zero.
std::vector<Quantity> nothing_used(std::size_t lines) { return std::vector<Quantity>(lines); }

std::vector<Quantity> used(std::initializer_list<std::int64_t> thousandths) {
  std::vector<Quantity> out;
  for (auto t : thousandths) out.push_back(Quantity{t});
  return out;
}

// One row of a table test. An empty want means the promotion must not apply at all, which differs
// from an evaluation with a zero saving.
struct KindCase {
  const char* name;
  Promotion promotion;
  std::vector<PromotionLineInput> lines;
  bool whole_shillings;
  std::optional<PromotionEvaluation> want;
};

void check(const std::vector<KindCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no units used, so the used list in want is exactly what this promotion
    // took. Comparing the whole evaluation also catches a right total with a wrong split.
    EXPECT_EQ(evaluate_promotion(c.promotion, c.lines, nothing_used(c.lines.size()), c.whole_shillings), c.want);
  }
}

TEST(MixAndMatch, BundlesTheDearestUnitsAndSpreadsTheSavingByCumulativeShares) {
  const auto abc = items({"a", "b", "c"});
  // In the first case the units are worth 1350 and save 350. Shares are differences of floored
  // running totals, dearest first: 350 x 500 / 1350 = 129, 350 x 950 / 1350 = 246, so 117, then
  // 350 - 246 = 104. The parts therefore add up to the saving with no cent lost. Discounts are
  // listed by line index, not in that price order.
  check({
      {"3 for 1000 over 400, 450 and 500: 129, 117, 104 in price order",
       mix_and_match(abc, 3000, 1000),
       {line("a", 1000, 400), line("b", 1000, 450), line("c", 1000, 500)},
       false,
       PromotionEvaluation{1, 350, LineDiscounts{{0, 104}, {1, 117}, {2, 129}}, used({1000, 1000, 1000})}},
      {"buy 3 of 5 units: the 2 cheapest stay unused",
       mix_and_match(items({"a", "b", "c", "d", "e"}), 3000, 1000),
       {line("a", 1000, 100), line("b", 1000, 200), line("c", 1000, 300), line("d", 1000, 400), line("e", 1000, 500)},
       false,
       PromotionEvaluation{1, 200, LineDiscounts{{2, 50}, {3, 67}, {4, 83}}, used({0, 0, 1000, 1000, 1000})}},
      {"bundle price equal to the units' worth saves nothing",
       mix_and_match(abc, 3000, 1350),
       {line("a", 1000, 400), line("b", 1000, 450), line("c", 1000, 500)},
       false,
       std::nullopt},
      {"one line bundled twice",
       mix_and_match(items({"a"}), 2000, 300),
       {line("a", 4000, 1000)},
       false,
       PromotionEvaluation{2, 400, LineDiscounts{{0, 400}}, used({4000})}},
      {"stops at the first bundle that costs no less than its units",
       mix_and_match(items({"a", "b"}), 3000, 1000),
       {line("a", 3000, 1500), line("b", 3000, 300)},
       false,
       PromotionEvaluation{1, 500, LineDiscounts{{0, 500}}, used({3000, 0})}},
      {"no bundle price gives the units away",
       mix_and_match(items({"a"}), 1000, std::nullopt),
       {line("a", 2000, 301)},
       false,
       PromotionEvaluation{2, 301, LineDiscounts{{0, 301}}, used({2000})}},
      {"too few units", mix_and_match(abc, 3000, 100), {line("a", 1000, 400), line("b", 1000, 450)}, false,
       std::nullopt},
  });
  Promotion no_buy = mix_and_match(items({"a"}), 1000, 0);
  // A missing buy quantity must make the promotion inapplicable, as there is no bundle size to
  // work with.
  no_buy.buy_quantity.reset();
  EXPECT_FALSE(evaluate_promotion(no_buy, std::vector{line("a", 1000, 500)}, nothing_used(1), false));
}

TEST(BuyGet, GivesTheCheapestOfTheSelectedUnitsAtItsPercentOff) {
  const auto ab = items({"a", "b"});
  // Without a get group, buy + get units are taken dearest first, and the cheapest of those taken
  // are the ones given. That is why the first case gives a 100-cent unit although a 50-cent one is
  // in the cart. Half of 333 is 166.5: 167 in cents, 200 to the nearest 100. At 99% of 60 the
  // rounding would reach 100, so the saving is capped at 60. With five units and a set size of
  // two, the fifth stays unused.
  check({
      {"buy 2 get 1 free: three 100-cent units selected, the 50-cent unit remains",
       buy_get(ab, 2000, 1000, 100),
       {line("a", 3000, 300), line("b", 1000, 50)},
       false,
       PromotionEvaluation{1, 100, LineDiscounts{{0, 100}}, used({3000, 0})}},
      {"half off a given worth of 333 cents rounds half up to 167",
       buy_get(ab, 1000, 1000, 50),
       {line("a", 1000, 1000), line("b", 1000, 333)},
       false,
       PromotionEvaluation{1, 167, LineDiscounts{{1, 167}}, used({1000, 1000})}},
      {"the same in whole shillings is 200",
       buy_get(ab, 1000, 1000, 50),
       {line("a", 1000, 1000), line("b", 1000, 333)},
       true,
       PromotionEvaluation{1, 200, LineDiscounts{{1, 200}}, used({1000, 1000})}},
      {"whole shillings never give more than the given units' worth",
       buy_get(ab, 1000, 1000, 99),
       {line("a", 1000, 1000), line("b", 1000, 60)},
       true,
       PromotionEvaluation{1, 60, LineDiscounts{{1, 60}}, used({1000, 1000})}},
      {"a take across the boundary is split by cumulative floors: 150 bought, 151 given",
       buy_get(items({"a"}), 1000, 1000, 100),
       {line("a", 2000, 301)},
       false,
       PromotionEvaluation{1, 151, LineDiscounts{{0, 151}}, used({2000})}},
      {"applies once per buy and get",
       buy_get(items({"a"}), 1000, 1000, 100),
       {line("a", 5000, 500)},
       false,
       PromotionEvaluation{2, 200, LineDiscounts{{0, 200}}, used({4000})}},
      {"more than 100 percent gives the units free",
       buy_get(ab, 1000, 1000, 150),
       {line("a", 1000, 1000), line("b", 1000, 333)},
       false,
       PromotionEvaluation{1, 333, LineDiscounts{{1, 333}}, used({1000, 1000})}},
      {"0 percent never applies", buy_get(ab, 1000, 1000, 0), {line("a", 1000, 1000), line("b", 1000, 333)}, false,
       std::nullopt},
      {"no percent never applies", buy_get(ab, 1000, 1000, std::nullopt),
       {line("a", 1000, 1000), line("b", 1000, 333)}, false, std::nullopt},
      {"no get quantity never applies", buy_get(ab, 1000, 0, 100), {line("a", 1000, 1000), line("b", 1000, 333)},
       false, std::nullopt},
  });
}

TEST(BuyGet, SeparateGetGroupGivesItsDearestForTheCheapestBought) {
  // Every line holds one unit, so each amount is also its unit price and the pairing can be read
  // from the discounts.
  const std::vector<PromotionLineInput> lines{line("a", 1000, 100), line("a2", 1000, 300), line("g", 1000, 200),
                                              line("g2", 1000, 400)};
  // Here the bought units are taken cheapest first and the given units dearest first, which
  // favours the customer. In the second case g3 holds 1.500 of a whole-unit item and so is not
  // eligible. In the last case the single unit is spent on the buy side, leaving none to give.
  check({
      {"first the 400 given for the 100 bought, then the 200 for the 300",
       buy_get(items({"a", "a2"}), 1000, 1000, 100, items({"g", "g2"})),
       lines,
       false,
       PromotionEvaluation{2, 600, LineDiscounts{{2, 200}, {3, 400}}, used({1000, 1000, 1000, 1000})}},
      {"get group without eligible units: nothing although the buy group has units",
       buy_get(items({"a", "a2"}), 1000, 1000, 100, items({"g3"})),
       {line("a", 1000, 100), line("a2", 1000, 300), line("g3", 1500, 200)},
       false,
       std::nullopt},
      {"units given are not bought again when the groups overlap",
       buy_get(items({"a"}), 1000, 1000, 100, items({"a"})),
       {line("a", 1000, 500)},
       false,
       std::nullopt},
  });
}

TEST(Tiered, PricesEveryUnitOfTheGroupAtTheReachedTier) {
  // Thresholds are in thousandths and prices are per whole unit: from 2 units 90 cents each, from
  // 5 units 80 cents each.
  const std::vector<PromotionTier> tiers{{{2000}, 90}, {{5000}, 80}};
  // Each line saves its amount less quantity x tier price. With 4 units that is 400 - 360 = 40;
  // with 3 + 2 units the group reaches 5 and saves 60 and 40. The group's total picks the tier,
  // but the saving is worked out line by line, so a line of 70 against a tier price of 80 adds
  // nothing instead of lowering the saving of the others. The evaluation counts one application
  // however many units it covers.
  check({
      {"4 units reach the 2.000 tier", tiered(items({"a"}), tiers), {line("a", 4000, 400)}, false,
       PromotionEvaluation{1, 40, LineDiscounts{{0, 40}}, used({4000})}},
      {"5 units reach the 5.000 tier for all 5", tiered(items({"a", "b"}), tiers),
       {line("a", 3000, 300), line("b", 2000, 200)}, false,
       PromotionEvaluation{1, 100, LineDiscounts{{0, 60}, {1, 40}}, used({3000, 2000})}},
      {"1 unit reaches no tier", tiered(items({"a"}), tiers), {line("a", 1000, 100)}, false, std::nullopt},
      {"a line already below the tier price gets nothing but its units are used",
       tiered(items({"a", "b"}), {{{2000}, 80}}),
       {line("a", 3000, 300), line("b", 1000, 70)},
       false,
       PromotionEvaluation{1, 60, LineDiscounts{{0, 60}}, used({3000, 1000})}},
      {"of tiers with equal thresholds the later one counts", tiered(items({"a"}), {{{2000}, 90}, {{2000}, 80}}),
       {line("a", 2000, 200)}, false, PromotionEvaluation{1, 40, LineDiscounts{{0, 40}}, used({2000})}},
      {"every line already at or below the tier: nothing", tiered(items({"a"}), tiers), {line("a", 2000, 180)},
       false, std::nullopt},
      {"no tiers: nothing", tiered(items({"a"}), {}), {line("a", 2000, 200)}, false, std::nullopt},
  });
}

TEST(Tiered, TargetOfPartUnitsRoundsHalfAwayFromZero) {
  Promotion by_measure = tiered(items({"a"}), {{{1000}, 81}});
  // Needed for 1.500 to take part at all, along with the decimals flag on the line.
  by_measure.counts_by_measure = true;
  // 1.500 x 81 = 121.5, rounded to 122.
  EXPECT_EQ(evaluate_promotion(by_measure, std::vector{line("a", 1500, 150, std::nullopt, true)}, nothing_used(1),
                               false),
            (PromotionEvaluation{1, 28, LineDiscounts{{0, 28}}, used({1500})}));
}

TEST(PromotionEligibility, PartUnitsTakePartOnlyByMeasureAndOnlyForDecimalItems) {
  // A zero-price tier from nothing up: an eligible line gets its whole worth off.
  const struct {
    const char* name;
    PromotionLineInput line;
    bool counts_by_measure;
    bool takes_part;
  } cases[] = {
      {"whole units of a whole-unit item", line("a", 2000, 200), false, true},
      {"1.500 of a whole-unit item", line("a", 1500, 200), false, false},
      {"1.500 of a whole-unit item, by measure", line("a", 1500, 200), true, false},
      {"1.500 of a decimal item, by measure", line("a", 1500, 200, std::nullopt, true), true, true},
      {"whole units of a decimal item", line("a", 2000, 200, std::nullopt, true), false, false},
      {"whole units of a whole-unit item, by measure", line("a", 2000, 200), true, true},
      {"a line that may not count units",
       PromotionLineInput{"a", std::nullopt, false, Quantity{2000}, 200, false}, false, false},
      {"nothing to take off", line("a", 2000, 0), false, false},
      {"negative amount", line("a", 2000, -200), false, false},
      {"no quantity", line("a", 0, 200), false, false},
      {"negative quantity", line("a", -2000, 200), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Since the threshold is zero and the price is zero, neither the quantity nor the price can
    // hold an eligible line back. A missing result therefore means the line itself was refused.
    Promotion free_from_nothing = tiered(items({"a"}), {{{0}, 0}});
    // Decimal items need this flag even for whole quantities, while whole-unit items take part
    // with or without it as long as their quantity is whole.
    free_from_nothing.counts_by_measure = c.counts_by_measure;
    const auto evaluation = evaluate_promotion(free_from_nothing, std::vector{c.line}, nothing_used(1), false);
    EXPECT_EQ(evaluation.has_value(), c.takes_part);
  }
}

TEST(PromotionEligibility, PartUnitQuantitiesInTheDealNeedCountingByMeasure) {
  // Three whole units of a whole-unit item are eligible in either mode, so only the deal's own
  // quantity can decide the outcome.
  const std::vector lines{line("a", 3000, 300)};
  // By measure, 1.500 units are worth 150 and cost 100, so the deal does save something once it is
  // allowed.
  Promotion part_bundle = mix_and_match(items({"a"}), 1500, 100);
  Promotion part_get = buy_get(items({"a"}), 1000, 500, 100);
  Promotion part_tier = tiered(items({"a"}), {{{1500}, 50}});
  for (Promotion* p : {&part_bundle, &part_get, &part_tier}) {
    SCOPED_TRACE(p->uuid);
    // Has to run before the flag is set below, because the loop changes the promotions through
    // pointers.
    EXPECT_FALSE(evaluate_promotion(*p, lines, nothing_used(1), false));
    p->counts_by_measure = true;
    EXPECT_TRUE(evaluate_promotion(*p, lines, nothing_used(1), false));
  }
}

TEST(PromotionGroups, VariantEntriesMatchOnlyTheirVariant) {
  // All unit prices are equal, so the matches come back in line order and the expected lists
  // depend on matching alone.
  const std::vector lines{line("a", 1000, 100, "red"), line("a", 1000, 100, "blue"), line("a", 1000, 100),
                          line("b", 1000, 100, "red")};
  // Marks each line as eligible, which keeps the eligibility rules out of this test.
  const std::vector<bool> all(lines.size(), true);
  using Listed = std::vector<std::pair<std::size_t, Quantity>>;
  const Quantity one{1000};
  const struct {
    const char* name;
    std::vector<PromotionGroupItem> group;
    Listed want;
  } cases[] = {
      {"item without variant matches every variant and the plain line", {{"a", std::nullopt}},
       {{0, one}, {1, one}, {2, one}}},
      {"item with variant matches that variant only", {{"a", "red"}}, {{0, one}}},
      {"a variant of another item does not match", {{"b", "blue"}}, {}},
      {"entries add up", {{"a", "blue"}, {"b", std::nullopt}}, {{1, one}, {3, one}}},
      {"empty group matches nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each result pairs a line index with the quantity still available on it. The true asks for
    // dearest first.
    EXPECT_EQ(group_lines(c.group, true, all, lines, nothing_used(lines.size())), c.want);
  }
}

TEST(PromotionGroups, OrderByExactUnitPriceWithLineOrderOnTies) {
  // Unit prices 150, 100, 150 and 333.33; the last line is not eligible.
  const std::vector lines{line("a", 2000, 300), line("a", 3000, 300), line("a", 1000, 150), line("a", 3000, 1000),
                          line("a", 1000, 900)};
  // The last line would be the dearest at 900 a unit, so it would lead the first list if the flag
  // were ignored.
  const std::vector<bool> eligible{true, true, true, true, false};
  using Listed = std::vector<std::pair<std::size_t, Quantity>>;
  EXPECT_EQ(group_lines(items({"a"}), true, eligible, lines, nothing_used(5)),
            (Listed{{3, {3000}}, {0, {2000}}, {2, {1000}}, {1, {3000}}}));
  EXPECT_EQ(group_lines(items({"a"}), false, eligible, lines, nothing_used(5)),
            (Listed{{1, {3000}}, {0, {2000}}, {2, {1000}}, {3, {3000}}}));
  // Used units are not available; a fully used line drops out.
  EXPECT_EQ(group_lines(items({"a"}), true, eligible, lines, used({500, 0, 1000, 2999, 0})),
            (Listed{{3, {1}}, {0, {1500}}, {1, {3000}}}));
}

TEST(UnitTaking, SharesAreCumulativeFloorsOfTheLineAmount) {
  // Line a costs 333.33 a unit, which does not divide evenly and so shows how the cents are shared
  // out.
  const std::vector lines{line("a", 3000, 1000), line("b", 1000, 200)};
  const std::vector<bool> all(2, true);
  const auto group = items({"a", "b"});
  // Dearest first: a (333.33 a unit) then b.
  EXPECT_EQ(take_units(group, Quantity{4000}, true, all, lines, nothing_used(2)),
            (std::vector<UnitTake>{{0, {0}, {3000}, 1000}, {1, {0}, {1000}, 200}}));
  // One unit, then the other two of the same line: 333 + 667 is the whole amount.
  EXPECT_EQ(take_units(group, Quantity{1000}, true, all, lines, nothing_used(2)),
            (std::vector<UnitTake>{{0, {0}, {1000}, 333}}));
  // The worth is the floored total after the take less the floored total before it: 1000 - 333 =
  // 667. Pricing the two units on their own would give 666 and lose a cent over the whole line.
  EXPECT_EQ(take_units(group, Quantity{2000}, true, all, lines, used({1000, 1000})),
            (std::vector<UnitTake>{{0, {1000}, {2000}, 667}}));
  // Cheapest first takes b whole and part of a.
  EXPECT_EQ(take_units(group, Quantity{2000}, false, all, lines, nothing_used(2)),
            (std::vector<UnitTake>{{1, {0}, {1000}, 200}, {0, {0}, {1000}, 333}}));
  // Only 4000 are available, so asking for one thousandth more returns nothing instead of a
  // partial take.
  EXPECT_FALSE(take_units(group, Quantity{4001}, true, all, lines, nothing_used(2)));
  // Both lines are fully used, so even one unit cannot be found.
  EXPECT_FALSE(take_units(group, Quantity{1000}, true, all, lines, used({3000, 1000})));
}

TEST(PromotionEvaluation, StartsFromTheUnitsUsedBefore) {
  // 2 of the 4 units already taken by an earlier pick: one bundle of the 2 left, priced pro rata.
  const std::vector lines{line("a", 4000, 1000)};
  // The two units left are worth 1000 - 500 = 500 and cost 300, saving 200. The used list in the
  // result includes the 2000 that were passed in, so it can feed the next evaluation directly.
  EXPECT_EQ(evaluate_promotion(mix_and_match(items({"a"}), 2000, 300), lines, used({2000}), false),
            (PromotionEvaluation{1, 200, LineDiscounts{{0, 200}}, used({4000})}));
}

TEST(PromotionEvaluation, SavingsBeyondSixtyFourBitsAreNotApplied) {
  // Each line is worth the largest amount; a bundle of two would save more than 64 bits hold.
  const std::vector lines{line("a", 1000, kLargest), line("b", 1000, kLargest)};
  // The very first bundle overflows, so there is no earlier saving to keep and the result is
  // empty.
  EXPECT_FALSE(evaluate_promotion(mix_and_match(items({"a", "b"}), 2000, 0), lines, nothing_used(2), false));
  // One unit at a time: the first bundle fits, the second would take the total past it.
  EXPECT_EQ(evaluate_promotion(mix_and_match(items({"a", "b"}), 1000, 0), lines, nothing_used(2), false),
            (PromotionEvaluation{1, kLargest, LineDiscounts{{0, kLargest}}, used({1000, 0})}));
  // A tiered promotion covers its group in one application, so an overflowing total drops it as a
  // whole. The bundles above keep what was reached before the overflow.
  EXPECT_FALSE(evaluate_promotion(tiered(items({"a", "b"}), {{{0}, 0}}), lines, nothing_used(2), false));
}

}  // namespace

}  // namespace promotion_kinds_test
