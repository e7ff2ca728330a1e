/*
 * Checks discount_lines, the step that takes already priced lines and settles membership cover,
 * offers, promotions and staff discounts on them. Lines builds a cart and its matching priced
 * lines side by side, and discount runs the step on a copy and returns both the changed lines and
 * the sums. The order matters to the amounts: offers take from the price first, promotions from
 * what offers left, and the staff discount must fit in the room that remains. The first tests keep
 * offers and promotions out of the way, and the integrated ones at the end switch them on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pricing/context.hpp"
#include "pricing/engine_steps.hpp"
#include "tests/pricing/largest_amount.hpp"
#include "tests/pricing/reward_lines.hpp"

namespace line_discounts_test {

namespace {

using pricing::PricedLine;
using pricing::PricingContext;
using pricing::PricingError;
using pricing::Quantity;
using pricing::engine::DiscountSums;
using pricing::engine::LinePricing;
namespace perr = pricing::perr;

// Lines as line pricing leaves them: amounts set, discounts still 0, the typed discount carried along.
class Lines {
 public:
  // Keeps both lists in step, with the same uuid and index in each, since the step reads the cart
  // line that belongs to a priced line. The uuids run from "l0", the one that deposit links to.
  // The modifiers below change the last line added, so line must be called before them.
  Lines& line(std::int64_t price_cents, std::string item = "tea") {
    const std::string uuid = "l" + std::to_string(pricing_.lines.size());
    CartLine cart_line;
    cart_line.line_uuid = uuid;
    cart_line.item.source = CartLineItem::Catalogue{item, std::nullopt, std::nullopt};
    cart_line.quantity = Quantity{1000};
    cart_.lines.push_back(std::move(cart_line));
    PricedLine priced;
    priced.index = pricing_.lines.size();
    priced.line_uuid = uuid;
    priced.item_uuid = std::move(item);
    priced.quantity = Quantity{1000};
    priced.unit_price_cents = price_cents;
    priced.price_cents = price_cents;
    pricing_.lines.push_back(std::move(priced));
    return *this;
  }
  // Sets both sides, because line pricing has already copied the typed cents to the priced line
  // when this step begins.
  Lines& typed(std::int64_t cents) {
    cart_.lines.back().discount_cents = cents;
    pricing_.lines.back().staff_discount_cents = cents;
    return *this;
  }
  // Set on the cart line alone: the percentage has not become cents yet, and the step must work it
  // out. 1250 basis points are 12.5 percent.
  Lines& percent(std::int64_t basis_points) {
    cart_.lines.back().discount_basis_points = basis_points;
    return *this;
  }
  Lines& deposit() {
    pricing_.lines.back().is_deposit = true;
    cart_.lines.back().deposit_for_line_uuid = "l0";
    return *this;
  }
  // Leaves the price as it is, so line(2000).units(2000) is two units for 2000 cents together, not
  // 4000.
  Lines& units(std::int64_t thousandths) {
    cart_.lines.back().quantity = Quantity{thousandths};
    pricing_.lines.back().quantity = Quantity{thousandths};
    return *this;
  }
  // A free-item reward's line, after the cart's own.
  Lines& reward_line(std::int64_t price_cents) {
    // Goes to the priced lines alone, so from here on they outnumber the cart lines. Calling line
    // after this would put the two lists out of step.
    testing_support::append_reward_line(pricing_, "reward-0", "cake", price_cents);
    return *this;
  }

  const Cart& cart() const { return cart_; }
  // Returned by value, so that running the step does not change the builder's own lines.
  LinePricing pricing() const { return pricing_; }

 private:
  Cart cart_;
  LinePricing pricing_;
};

// Promotions are switched off, but offers keep their default setting, which the integrated tests
// depend on being on.
PricingContext shop(bool whole_shillings = false) {
  PricingContext context;
  context.settings.whole_shillings = whole_shillings;
  context.settings.promotions_at_till = false;
  return context;
}

struct Discounted {
  LinePricing pricing;
  std::expected<DiscountSums, PricingError> sums;
};

// The step changes out.pricing in place and returns the sums apart from it. The instant is a fixed
// default value, so results do not depend on the clock.
Discounted discount(const PricingContext& context, const Lines& lines) {
  Discounted out{lines.pricing(), {}};
  out.sums = pricing::engine::discount_lines(context, pricing::Instant{}, lines.cart(), out.pricing);
  return out;
}

// max_cents is the room the line had left, and after_offer tells whether an offer had already used
// part of it.
PricingError line_out_of_range(std::uint64_t line, std::int64_t max_cents, bool after_offer = false) {
  return PricingError{perr::LineDiscountOutOfRange{line, max_cents, after_offer}};
}

const PricingError kPercentOutOfRange{perr::DiscountPercentOutOfRange{}};

TEST(LineDiscounts, StaffDiscountIsSettledAgainstTheRoomLeft) {
  // The staff value is not read in rows that expect an error. In whole shillings 12.5 percent of
  // 1000 is 125 cents and drops to 100. A percentage replaces typed cents instead of adding to
  // them, so 900 typed with 10 percent gives 100. A deposit line skips even the range check on its
  // percentage. With two faulty lines the error names the one that comes first.
  const struct {
    const char* name;
    Lines lines;
    bool whole_shillings;
    std::int64_t staff;  // of the last line
    std::optional<PricingError> error;
  } cases[] = {
      {"typed cents", Lines{}.line(1000).typed(300), false, 300, {}},
      {"typed the whole line", Lines{}.line(1000).typed(1000), false, 1000, {}},
      {"typed above the line", Lines{}.line(1000).typed(1001), false, 0, line_out_of_range(0, 1000)},
      {"typed below zero", Lines{}.line(1000).typed(-1), false, 0, line_out_of_range(0, 1000)},
      {"12.5 percent", Lines{}.line(1000).percent(1250), false, 125, {}},
      {"12.5 percent in whole shillings", Lines{}.line(1000).percent(1250), true, 100, {}},
      {"percent wins over typed cents", Lines{}.line(1000).typed(900).percent(1000), false, 100, {}},
      {"100 percent takes the whole line", Lines{}.line(1000).percent(10000), false, 1000, {}},
      {"above 100 percent", Lines{}.line(1000).percent(10001), false, 0, kPercentOutOfRange},
      {"below 0 percent", Lines{}.line(1000).percent(-1), false, 0, kPercentOutOfRange},
      {"deposit ignores typed cents", Lines{}.line(1000).line(500).deposit().typed(100), false, 0, {}},
      {"deposit ignores a bad percent", Lines{}.line(1000).line(500).deposit().percent(10001), false, 0, {}},
      {"first faulty line is named", Lines{}.line(1000).typed(2000).line(500).percent(10001), false, 0,
       line_out_of_range(0, 1000)},
      {"later line named by its index", Lines{}.line(1000).line(500).typed(600), false, 0, line_out_of_range(1, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = discount(shop(c.whole_shillings), c.lines);
    if (c.error) {
      ASSERT_FALSE(got.sums.has_value());
      EXPECT_EQ(got.sums.error(), *c.error) << got.sums.error().message();
      continue;
    }
    ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
    const PricedLine& line = got.pricing.lines.back();
    EXPECT_EQ(line.staff_discount_cents, c.staff);
    EXPECT_EQ(line.discount_cents, c.staff);
    EXPECT_EQ(line.charged_cents, line.price_cents - c.staff);
  }
}

// Looking up a cart line by the reward line's index would read past the end of the cart's single
// line.
TEST(LineDiscounts, RewardLineTakesNoPercentageMeantForACartLine) {
  // The cart has one line; the cart's percentage belongs to it, not to the reward line at index 1.
  const auto got = discount(shop(), Lines{}.line(1000).percent(5000).reward_line(400));
  ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
  EXPECT_EQ(got.pricing.lines[0].staff_discount_cents, 500);
  EXPECT_EQ(got.pricing.lines[1].staff_discount_cents, 0);
  EXPECT_EQ(got.pricing.lines[1].charged_cents, 400);
}

TEST(LineDiscounts, SumsKeepDepositsApartForTheSaleSteps) {
  // The charged sum covers deposits too, and charged_of_deposits repeats their share so that later
  // steps can take it out: 3200 in all, 300 of it deposits. The 2000 of the second line stays 2000
  // although its quantity is two.
  const auto got = discount(shop(), Lines{}.line(1000).typed(100).line(2000).units(2000).line(300).deposit());
  ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
  EXPECT_EQ(got.sums->staff, 100);
  EXPECT_EQ(got.sums->charged, 900 + 2000 + 300);
  EXPECT_EQ(got.sums->charged_of_deposits, 300);
  EXPECT_EQ(got.sums->offers, 0);
  EXPECT_EQ(got.sums->promotions, 0);
  EXPECT_FALSE(got.sums->bonus_offer);
  EXPECT_TRUE(got.sums->applied_promotions.empty());
  for (const auto& line : got.pricing.lines) EXPECT_FALSE(line.membership_covered);
}

TEST(LineDiscounts, OffersSwitchedOffGiveNoOfferAndNoBonus) {
  PricingContext context = shop();
  context.settings.offers_at_till = false;
  Offer half_off{"o1", "Half off", OfferKind::PercentOff, {50, 0}, 0, {}, true};
  Offer double_points{"o2", "Double points", OfferKind::BonusPoints, {2, 0}, 1, {}, true};
  context.offers = {half_off, double_points};
  // Typing the full 1000 is the proof: had the half-price offer taken 500 first, the room would be
  // 500 and the line would be refused.
  const auto got = discount(context, Lines{}.line(1000).typed(1000));
  ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
  EXPECT_EQ(got.pricing.lines[0].offer_discount_cents, 0);
  EXPECT_FALSE(got.pricing.lines[0].offer_uuid);
  EXPECT_EQ(got.pricing.lines[0].charged_cents, 0);  // the typed discount had the whole line as room
  EXPECT_FALSE(got.sums->bonus_offer);
}

TEST(LineDiscounts, ChargedSumBeyondTheRangeIsOverflowNotAWrappedTotal) {
    const auto got = discount(shop(), Lines{}.line(kLargest).line(1));
  // Both lines are valid by themselves; adding 1 to kLargest is what fails.
  ASSERT_FALSE(got.sums.has_value());
  EXPECT_EQ(got.sums.error(), PricingError{perr::Overflow{}});
}

// These need the real membership, offers and promotions passes.

CustomerMembership tea_membership() {
  CustomerMembership membership;
  membership.uuid = "m1";
  membership.covered_items = {{"tea", std::nullopt}};
  return membership;
}

// Despite its name the offer is not tied to tea, and the membership test relies on it reaching the
// cake line as well.
Offer amount_off(std::int64_t cents) { return Offer{"o1", "Tea 2 off", OfferKind::AmountOff, {cents, 0}, 0, {}, true}; }

// The bundle needs two units from the group, so two tea lines of one unit fill it exactly once.
Promotion two_for(std::int64_t bundle_cents) {
  Promotion promotion;
  promotion.uuid = "p1";
  promotion.name = "Two teas";
  promotion.kind = PromotionKind::MixAndMatch;
  promotion.is_active = true;
  promotion.group = {{"tea", std::nullopt}};
  promotion.buy_quantity = Quantity{2000};
  promotion.bundle_price_cents = bundle_cents;
  return promotion;
}

TEST(LineDiscountsIntegrated, MembershipCoveredLineIsChargedNothingAndTakesNoDiscount) {
  PricingContext context = shop();
  context.memberships = {tea_membership()};
  context.offers = {amount_off(200)};
  // The typed 300 on the covered tea is dropped without an error. The cake takes the offer of 200
  // and is charged 300.
  const auto got = discount(context, Lines{}.line(1000).typed(300).line(500, "cake"));
  ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
  const PricedLine& tea = got.pricing.lines[0];
  EXPECT_TRUE(tea.membership_covered);
  EXPECT_EQ(tea.membership_uuid, "m1");
  EXPECT_EQ(tea.offer_discount_cents, 0);
  EXPECT_FALSE(tea.offer_uuid);
  EXPECT_EQ(tea.promotion_discount_cents, 0);
  EXPECT_EQ(tea.staff_discount_cents, 0);
  EXPECT_EQ(tea.charged_cents, 0);
  EXPECT_EQ(got.pricing.lines[1].offer_discount_cents, 200);
  EXPECT_EQ(got.sums->charged, 300);
  // The sums add up to the price of the uncovered line, 500; the covered tea appears in none of
  // them.
  EXPECT_EQ(got.sums->offers + got.sums->promotions + got.sums->staff + got.sums->charged, 500);
}

TEST(LineDiscountsIntegrated, OfferLeavesLessRoomForTheTypedDiscount) {
  PricingContext context = shop();
  context.offers = {amount_off(200)};
  // The offer leaves 1000 - 200 = 800, so 900 is refused and the error gives 800 as the limit. A
  // typed 800 then uses the room up exactly.
  const auto refused = discount(context, Lines{}.line(1000).typed(900));
  ASSERT_FALSE(refused.sums.has_value());
  EXPECT_EQ(refused.sums.error(), line_out_of_range(0, 800, true));

  const auto fits = discount(context, Lines{}.line(1000).typed(800));
  ASSERT_TRUE(fits.sums.has_value()) << fits.sums.error().message();
  EXPECT_EQ(fits.pricing.lines[0].offer_uuid, "o1");
  EXPECT_EQ(fits.pricing.lines[0].discount_cents, 1000);
  EXPECT_EQ(fits.pricing.lines[0].charged_cents, 0);
  EXPECT_EQ(fits.sums->offers, 200);
}

TEST(LineDiscountsIntegrated, PromotionsTakeFromWhatOffersLeft) {
  // With offers on, two lines at 800 make 1600, and a bundle of 1500 saves 100, or 50 a line. With
  // offers off, 2000 - 1500 = 500 gives 250 a line. The customer pays 750 a line both ways, so the
  // split between offer and promotion is what tells the cases apart.
  const struct {
    bool offers_at_till;
    std::int64_t offer_each;
    std::int64_t promotion_each;
  } cases[] = {
      {true, 200, 50},   // 800 + 800 for 1500
      {false, 0, 250},   // offers off: 1000 + 1000 for 1500
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offers_at_till);
    PricingContext context = shop();
    context.settings.offers_at_till = c.offers_at_till;
    context.settings.promotions_at_till = true;
    context.offers = {amount_off(200)};
    context.promotions = {two_for(1500)};
    const auto got = discount(context, Lines{}.line(1000).line(1000));
    ASSERT_TRUE(got.sums.has_value()) << got.sums.error().message();
    for (const auto& line : got.pricing.lines) {
      EXPECT_EQ(line.offer_discount_cents, c.offer_each);
      EXPECT_EQ(line.promotion_discount_cents, c.promotion_each);
      EXPECT_EQ(line.promotion_uuids, std::vector<std::string>{"p1"});
      EXPECT_EQ(line.charged_cents, 1000 - c.offer_each - c.promotion_each);
    }
    ASSERT_EQ(got.sums->applied_promotions.size(), 1u);
    // The promotion's own total must equal the shares written on its two lines.
    EXPECT_EQ(got.sums->applied_promotions[0].discount_cents, 2 * c.promotion_each);
  }
}

}  // namespace

}  // namespace line_discounts_test
