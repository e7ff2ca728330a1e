/*
 * Tests how a sale's discounts, redemptions, birthday treat and tax become a total that the lines'
 * nets add up to. A Sale builder fills a cart and a matching LinePricing by hand; price() then
 * passes both through discount_lines and settle_sale, and the tests compare the resulting
 * PricedCart or PricingError. Two smaller steps, check_cashier_cap and spread_sale_discount, are
 * also called directly. The builder's modifiers act on the line added last, so their order in a
 * chain matters. Treats refer to lines by uuid, redemptions by index. Amounts are in cents, tax
 * rates in basis points.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pricing/context.hpp"
#include "pricing/engine_steps.hpp"
#include "tests/pricing/largest_amount.hpp"
#include "tests/pricing/reward_lines.hpp"

namespace sale_totals_test {

namespace {

using pricing::PerUnit;
using pricing::PermissionSet;
using pricing::PricedCart;
using pricing::PricedLine;
using pricing::PricingContext;
using pricing::PricingError;
using pricing::Quantity;
using pricing::RedemptionKind;
using pricing::engine::LinePricing;
using pricing::engine::ResolvedRedemption;
using pricing::tax::TaxType;
namespace perr = pricing::perr;

// A cart and its lines as line pricing leaves them, with the redemptions it resolved.
class Sale {
 public:
  // `units` whole units at `unit_price_cents` each.
  Sale& line(std::int64_t unit_price_cents, std::int64_t units = 1, std::string item = "tea") {
    // Taken before either record is added, so uuids run l0, l1, l2 in line order, and the tests
    // name lines by them in treats. The count includes reward lines, which have no entry in
    // cart.lines.
    const std::string uuid = "l" + std::to_string(pricing_.lines.size());
    CartLine cart_line;
    cart_line.line_uuid = uuid;
    cart_line.item.source = CartLineItem::Catalogue{item, std::nullopt, std::nullopt};
    // A whole unit is 1000 here, so 3 units at 200 give a quantity of 3000 and, further down, a
    // price_cents of 600.
    cart_line.quantity = Quantity{units * 1000};
    cart.lines.push_back(std::move(cart_line));
    PricedLine priced;
    priced.index = pricing_.lines.size();
    priced.line_uuid = uuid;
    priced.item_uuid = std::move(item);
    priced.quantity = Quantity{units * 1000};
    priced.unit_price_cents = unit_price_cents;
    priced.price_cents = unit_price_cents * units;
    // Band B holds unless tax() or deposit() changes it, so a plain line is taxed at the B rate
    // once the tax feature is on.
    priced.tax_code = TaxType::B;
    pricing_.lines.push_back(std::move(priced));
    return *this;
  }
  // Sets a staff discount on the last line, in the cart and in the priced record alike. Call it
  // after line() and before reward_line(): a reward line goes into the pricing only, so after one
  // the two back() calls would reach different lines.
  Sale& typed(std::int64_t cents) {
    cart.lines.back().discount_cents = cents;
    pricing_.lines.back().staff_discount_cents = cents;
    return *this;
  }
  // Turns the last line into a deposit in band A and leaves its price alone. It names l0 as the
  // line it is for, so goods normally come first; a deposit that is the only line names itself.
  // Like typed(), it changes both records and must come before reward_line().
  Sale& deposit() {
    pricing_.lines.back().is_deposit = true;
    pricing_.lines.back().tax_code = TaxType::A;
    cart.lines.back().deposit_for_line_uuid = "l0";
    return *this;
  }
  // Touches the priced record only, so it can also follow deposit() or reward_line() and replace
  // the band they set.
  Sale& tax(TaxType code) {
    pricing_.lines.back().tax_code = code;
    return *this;
  }
  // Priced by measure: `price_cents` for the whole measure.
  Sale& per_unit(std::int64_t price_cents) {
    // line(500, 2).per_unit(750) keeps 500 as the unit price but charges 750 for the line, so a
    // test can tell which of the two amounts was used.
    PricedLine& priced = pricing_.lines.back();
    priced.per_unit = PerUnit{priced.quantity, pricing::catalogue::PriceUnit::Kg, priced.unit_price_cents};
    priced.price_cents = price_cents;
    return *this;
  }
  // The line carries the same item that item_reward() gives. Its index is the number of lines
  // before it, and a FreeLine redemption has to name that index.
  Sale& reward_line(std::int64_t price_cents) {
    testing_support::append_reward_line(pricing_, "reward-line", "cake", price_cents).tax_code = TaxType::B;
    return *this;
  }
  // The reward is looked up by uuid in the context at pricing time.
  Sale& redeem(std::string reward_uuid, RedemptionKind kind, std::optional<std::size_t> line = std::nullopt) {
    // The place in this list becomes the position that results and errors report. The blank
    // CartRedemption keeps the cart's list at the same length.
    redemptions_.push_back({std::move(reward_uuid), kind, line});
    cart.redemptions.push_back(CartRedemption{});
    return *this;
  }

  Cart cart;

  // Returns a fresh copy with the redemptions resolved, so one Sale can be priced several times.
  // The copy holds pointers into context.rewards: the context must outlive it, and its rewards
  // must not be reassigned in the meantime.
  LinePricing pricing(const PricingContext& context) const {
    LinePricing out = pricing_;
    for (std::size_t position = 0; position < redemptions_.size(); ++position) {
      const auto& wanted = redemptions_[position];
      // A uuid that the context lacks leaves this null. The loop does not stop at a match, so with
      // duplicates the last one wins.
      const Reward* reward = nullptr;
      for (const auto& candidate : context.rewards) {
        if (candidate.uuid == wanted.reward_uuid) reward = &candidate;
      }
      out.redemptions.push_back(ResolvedRedemption{reward, position, wanted.kind, wanted.line});
    }
    return out;
  }

 private:
  struct Wanted {
    std::string reward_uuid;
    RedemptionKind kind;
    std::optional<std::size_t> line;
  };
  LinePricing pricing_;
  std::vector<Wanted> redemptions_;
};

// Discounts and checkout rewards are on, tax is off, nothing is rounded to whole shillings and the
// cashier cap is 100 percent. Amounts therefore come out to the cent, and the cap stays out of the
// way unless a test lowers it.
PricingContext shop() {
  PricingContext context;
  context.settings.features = context.settings.features.with(BusinessFeature::Discounts)
                                  .with(BusinessFeature::CheckoutRewards);
  context.settings.whole_shillings = false;
  context.settings.staff_max_discount_percent = 100;
  return context;
}

// Makes no tax_rates entry, so the bands use their built-in rates until a test adds its own.
PricingContext taxed_shop(bool prices_include_tax) {
  PricingContext context = shop();
  context.settings.features = context.settings.features.with(BusinessFeature::Tax);
  context.settings.prices_include_tax = prices_include_tax;
  return context;
}

// With no permissions the discount cap applies; kManager holds the price-changing permission that
// lifts it.
const PermissionSet kCashier{};
const PermissionSet kManager{{std::string(pricing::kChangePricesPermission)}, {}};

// settle_sale needs the sums that discount_lines returns, so the order is fixed, and an error in
// the first step ends the run before anything is settled. pricing is moved only into the second
// call because the first still works on it. The reward pointers stay valid throughout, as the
// caller owns the context.
std::expected<PricedCart, PricingError> price(const PricingContext& context, const Sale& sale,
                                              const PermissionSet& permissions = kCashier) {
  LinePricing pricing = sale.pricing(context);
  auto sums = pricing::engine::discount_lines(context, pricing::Instant{}, sale.cart, pricing);
  if (!sums) return std::unexpected(sums.error());
  return pricing::engine::settle_sale(context, permissions, sale.cart, std::move(pricing), std::move(*sums));
}

// reward_value is in whole shillings while results are in cents: a value of 50 takes up to 5000, a
// value of 1 takes 100.
Reward fixed_reward(std::string uuid, std::int64_t shillings, std::int64_t points = 100) {
  Reward reward;
  reward.uuid = std::move(uuid);
  // Reads reward.uuid because the parameter has been moved from by now.
  reward.name = "Reward " + reward.uuid;
  reward.reward_type = "discount_fixed";
  reward.reward_value = shillings;
  reward.points_required = points;
  return reward;
}

// Here reward_value is a percentage; the name and the 100 points come from fixed_reward().
Reward percent_reward(std::string uuid, std::int64_t percent) {
  Reward reward = fixed_reward(std::move(uuid), percent);
  reward.reward_type = "discount_percent";
  return reward;
}

// The value of 0 plays no part in the results: what an item reward takes off follows from the
// redemption's kind and line, such as 200 for one unit of a line at 200 each.
Reward item_reward(std::string uuid, std::int64_t points = 100) {
  Reward reward = fixed_reward(std::move(uuid), 0, points);
  reward.reward_type = "free_item";
  reward.item_uuid = "cake";
  return reward;
}

// offs pairs a line uuid with the cents to take there, in the order in which they are tried. The
// nullopt leaves the picked line unset.
CartBirthdayTreat fixed_treat(BirthdayTreatKind kind, std::vector<std::pair<std::string, std::int64_t>> offs) {
  return CartBirthdayTreat{"g1", "Birthday", std::move(kind), std::nullopt, std::move(offs)};
}

// When offs gives the amounts, the kind decides how the treat is reported, not how much it takes:
// kHandedOver with 300 on l0 still takes 300 off. A FreeItem without an item is the one reported
// as HandedOver.
const BirthdayTreatKind kTenPercent{BirthdayTreatKind::PercentOff{10}};
const BirthdayTreatKind kFreeCake{BirthdayTreatKind::FreeItem{"cake"}};
const BirthdayTreatKind kHandedOver{BirthdayTreatKind::FreeItem{std::nullopt}};

// The start value sets the type of the sum: a plain 0 would make it int. Unless tax is added on
// top of the prices, the result must equal total_cents.
std::int64_t sum_of_nets(const PricedCart& cart) {
  return std::accumulate(cart.lines.begin(), cart.lines.end(), std::int64_t{0},
                         [](std::int64_t sum, const PricedLine& line) { return sum + line.net_cents; });
}

// An amount may not exceed what the goods charge, deposits left out: with 1500 of goods and a 500
// deposit, 1500 passes and 2000 is refused, with the limit of 1500 in the error. A percentage,
// when present, replaces the cents, so 999 cents beside 1000 basis points still gives 105 on 1050.
TEST(SaleTotals, SaleDiscountIsCheckedAgainstWhatTheGoodsCharge) {
  const struct {
    const char* name;
    Sale sale;
    std::int64_t cents;
    std::optional<std::int64_t> basis_points;
    bool whole_shillings;
    std::optional<std::int64_t> discount;  // none: the error
    std::optional<PricingError> error;
  } cases[] = {
      {"10 percent of 1050", Sale{}.line(1050), 0, 1000, false, 105, {}},
      {"10 percent of 1050 in whole shillings", Sale{}.line(1050), 0, 1000, true, 100, {}},
      {"100 percent", Sale{}.line(1050), 0, 10000, false, 1050, {}},
      {"percent wins over cents", Sale{}.line(1050), 999, 1000, false, 105, {}},
      {"cents", Sale{}.line(1050), 50, {}, false, 50, {}},
      {"all the goods", Sale{}.line(1500).line(500).deposit(), 1500, {}, false, 1500, {}},
      {"a deposit does not raise the limit", Sale{}.line(1500).line(500).deposit(), 2000, {}, false, {},
       PricingError{perr::SaleDiscountOutOfRange{1500}}},
      {"below zero", Sale{}.line(1500), -1, {}, false, {}, PricingError{perr::SaleDiscountOutOfRange{1500}}},
      {"above 100 percent", Sale{}.line(1500), 0, 10001, false, {}, PricingError{perr::DiscountPercentOutOfRange{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricingContext context = shop();
    // When this is on, the 105 that 10 percent of 1050 gives becomes 100.
    context.settings.whole_shillings = c.whole_shillings;
    Sale sale = c.sale;
    sale.cart.sale_discount_cents = c.cents;
    sale.cart.sale_discount_basis_points = c.basis_points;
    const auto got = price(context, sale);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->sale_discount_cents, *c.discount);
    EXPECT_EQ(got->staff_discount_cents, *c.discount);
    // The only second line in the table is the 500 deposit, so its price is written in directly.
    // For the case that discounts all the goods this gives 2000 charged, 1500 off and a total of
    // 500.
    const std::int64_t charged = c.sale.pricing(context).lines[0].price_cents +
                                 (c.sale.pricing(context).lines.size() > 1 ? 500 : 0);
    EXPECT_EQ(got->total_cents, charged - *c.discount);
  }
}

// The cap is measured on the goods before staff discounts: 9500 still discountable plus 500
// already taken is 10000, so 10 percent allows 1000. 500 + 500 passes at that limit and 500 + 600
// is refused, with the limit and the percentage in the error.
TEST(SaleTotals, CashierCapSendsLargerDiscountsToAManager) {
  const PricingError cap_10{perr::DiscountNeedsApproval{1000, 10}};
  const struct {
    const char* name;
    bool discounts_feature;
    std::int64_t cap_percent;
    const PermissionSet* permissions;
    // staff is the sum already taken on lines, sale the discount on the whole sale, and
    // discountable what the goods charge after the line discounts.
    std::int64_t staff, sale, discountable;
    std::optional<PricingError> error;
  } cases[] = {
      {"above the cap", true, 10, &kCashier, 500, 600, 9500, cap_10},
      {"at the cap", true, 10, &kCashier, 500, 500, 9500, {}},
      {"manager lifts the cap", true, 10, &kManager, 500, 600, 9500, {}},
      {"cap 0 percent", true, 0, &kCashier, 0, 1, 9500, PricingError{perr::DiscountNeedsApproval{0, 0}}},
      {"no discount without the feature", false, 10, &kCashier, 0, 0, 9500, {}},
      {"discount without the feature", false, 10, &kManager, 1, 0, 9500, PricingError{perr::DiscountsOff{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pricing::PricingSettings settings;
    // With the feature off, a single cent is refused even for a manager, while a cart without
    // discounts passes.
    if (c.discounts_feature) settings.features = settings.features.with(BusinessFeature::Discounts);
    settings.staff_max_discount_percent = c.cap_percent;
    const auto got = pricing::engine::check_cashier_cap(settings, *c.permissions, c.staff, c.sale, c.discountable);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error) << got.error().message();
    } else {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    }
  }
}

// Neither discount breaks the cap alone: on 10000 of goods the limit is 1000, and 500 on the line
// plus 600 on the sale makes 1100. Going through both steps also shows that the line discount
// reaches the check.
TEST(SaleTotals, CashierCapCountsLineAndSaleDiscountsTogether) {
  PricingContext context = shop();
  context.settings.staff_max_discount_percent = 10;
  Sale sale = Sale{}.line(10000).typed(500);
  sale.cart.sale_discount_cents = 600;
  const auto refused = price(context, sale);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (PricingError{perr::DiscountNeedsApproval{1000, 10}}));
  EXPECT_TRUE(price(context, sale, kManager).has_value());
}

// The room is what the goods still charge, deposits excluded, and each redemption shrinks it for
// the next: on 8000 the first fixed50 takes 5000 and the second the remaining 3000. 150 percent of
// 8000 would be 12000 and is cut to 8000.
TEST(SaleTotals, RedemptionsTakeAtMostTheRoomLeftByTheOnesBefore) {
  const struct {
    const char* name;
    Sale sale;
    // One entry per redemption, in order. A free unit of three at 200 takes 200 of the 600, but a
    // free unit of a measured line takes the whole 750, not its unit price of 500.
    std::vector<std::int64_t> taken;
    std::int64_t total;
  } cases[] = {
      {"50 shillings on a room of 3000", Sale{}.line(3000).redeem("fixed50", RedemptionKind::Discount), {3000}, 0},
      {"50 shillings on a room of 8000", Sale{}.line(8000).redeem("fixed50", RedemptionKind::Discount), {5000}, 3000},
      {"150 percent takes the room", Sale{}.line(8000).redeem("pct150", RedemptionKind::Discount), {8000}, 0},
      {"deposit is no room", Sale{}.line(8000).line(100).deposit().redeem("pct150", RedemptionKind::Discount), {8000},
       100},
      {"second takes what the first left",
       Sale{}.line(8000).redeem("fixed50", RedemptionKind::Discount).redeem("fixed50", RedemptionKind::Discount),
       {5000, 3000}, 0},
      {"free unit of three", Sale{}.line(200, 3).redeem("item", RedemptionKind::FreeUnit, 0), {200}, 400},
      {"free unit of a measured line", Sale{}.line(500, 2).per_unit(750).redeem("item", RedemptionKind::FreeUnit, 0),
       {750}, 0},
      {"free line", Sale{}.line(1000).reward_line(300).redeem("item", RedemptionKind::FreeLine, 1), {300}, 1000},
      {"handed over", Sale{}.line(1000).redeem("item", RedemptionKind::HandedOver), {0}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricingContext context = shop();
    context.rewards = {fixed_reward("fixed50", 50), percent_reward("pct150", 150), item_reward("item")};
    const auto got = price(context, c.sale);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->redemptions.size(), c.taken.size());
    std::int64_t taken = 0;
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      EXPECT_EQ(got->redemptions[i].discount_cents, c.taken[i]);
      EXPECT_EQ(got->redemptions[i].position, i);
      taken += c.taken[i];
    }
    EXPECT_EQ(got->total_cents, c.total);
    EXPECT_EQ(got->reward_discount_cents, taken);
    // No line or sale discount is in play here, so the rewards make up the whole discount.
    EXPECT_EQ(got->discount_cents, taken);
    EXPECT_EQ(sum_of_nets(*got), c.total);
  }
}

// The free unit takes 1000 of the line's 2000 and leaves 1000 charged. The fixed reward's 100
// belongs to no line and is spread over what is charged, so the net is 900, although the fixed
// reward was redeemed first.
TEST(SaleTotals, RedemptionRecordsItsLineAndPoints) {
  PricingContext context = shop();
  Reward stamp_card = item_reward("stamp", 40);
  // Either mark makes a reward cost no points: a progress uuid here, the stamp_card type below.
  // Their 40 and 30 are recorded as 0, so points_spent is 250 + 70 = 320.
  stamp_card.stamp_progress_uuid = "sp1";
  Reward stamp_type = item_reward("stamp-type", 30);
  stamp_type.reward_type = "stamp_card";
  context.rewards = {fixed_reward("fixed1", 1, 250), item_reward("item", 70), stamp_card, stamp_type};
  const Sale sale = Sale{}
                        .line(1000, 2)
                        .redeem("fixed1", RedemptionKind::Discount)
                        .redeem("item", RedemptionKind::FreeUnit, 0)
                        .redeem("stamp", RedemptionKind::HandedOver)
                        .redeem("stamp-type", RedemptionKind::HandedOver);
  const auto got = price(context, sale);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The last two values of each entry are the cents taken and the points spent.
  const std::vector<pricing::PricedRedemption> want{
      {0, "fixed1", std::nullopt, "Reward fixed1", RedemptionKind::Discount, std::nullopt, 100, 250},
      {1, "item", std::nullopt, "Reward item", RedemptionKind::FreeUnit, 0, 1000, 70},
      {2, "stamp", "sp1", "Reward stamp", RedemptionKind::HandedOver, std::nullopt, 0, 0},
      {3, "stamp-type", std::nullopt, "Reward stamp-type", RedemptionKind::HandedOver, std::nullopt, 0, 0},
  };
  EXPECT_EQ(got->redemptions, want);
  EXPECT_EQ(got->points_spent, 320);
  const PricedLine& line = got->lines[0];
  EXPECT_EQ(line.reward_discount_cents, 1000);
  EXPECT_EQ(line.charged_cents, 1000);
  EXPECT_EQ(line.sale_discount_share_cents, 100);  // the discount reward, spread
  EXPECT_EQ(line.net_cents, 900);
  EXPECT_EQ(got->total_cents, 900);
}

// An item handed over at position 0 takes nothing and is still accepted, so 1 is the position the
// error must carry. In the last case the other line still charges 100, which shows that a free
// unit is judged by its own line and not by the room of the whole sale.
TEST(SaleTotals, RedemptionWithNothingToTakeOffNamesItsPosition) {
  const struct {
    const char* name;
    Sale sale;
  } cases[] = {
      {"discount on an empty room",
       Sale{}.line(500).deposit().redeem("item", RedemptionKind::HandedOver).redeem("fixed50", RedemptionKind::Discount)},
      {"free unit of a deposit",
       Sale{}.line(500).redeem("item", RedemptionKind::HandedOver).line(100).deposit().redeem(
           "item", RedemptionKind::FreeUnit, 1)},
      {"free unit of a line charging nothing",
       Sale{}.line(500).typed(500).line(100).redeem("item", RedemptionKind::HandedOver).redeem(
           "item", RedemptionKind::FreeUnit, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricingContext context = shop();
    context.rewards = {fixed_reward("fixed50", 50), item_reward("item")};
    const auto got = price(context, c.sale, kManager);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), PricingError{perr::RewardNothingToTakeOff{1}}) << got.error().message();
  }
}

// Entries are taken in list order, each cut to what its line still charges. In the first case 150
// comes off l1, the unknown uuid and the negative amount are passed over, and 100 comes off l0,
// which leaves 1850 and 900 and a discount of 250.
TEST(SaleTotals, FixedTreatAmountsAreTakenLineByLineWithinTheRoom) {
  const struct {
    const char* name;
    Sale sale;
    CartBirthdayTreat treat;
    std::vector<std::int64_t> charged;
    std::int64_t discount;
    RedemptionKind redemption;
    std::optional<std::size_t> free_line;
  } cases[] = {
      {"entries in order, bad ones skipped", Sale{}.line(1000).line(2000),
       fixed_treat(kTenPercent, {{"l1", 150}, {"missing", 50}, {"l0", -5}, {"l0", 100}}), {900, 1850}, 250,
       RedemptionKind::Discount, {}},
      {"at most what the line charges", Sale{}.line(1000).line(2000), fixed_treat(kTenPercent, {{"l0", 5000}}),
       {0, 2000}, 1000, RedemptionKind::Discount, {}},
      {"free unit names the first line that gave", Sale{}.line(1000).typed(1000).line(2000),
       fixed_treat(kFreeCake, {{"l0", 300}, {"l1", 300}}), {0, 1700}, 300, RedemptionKind::FreeUnit, 1},
      {"free unit with nothing given", Sale{}.line(1000), fixed_treat(kFreeCake, {{"l0", 0}}), {1000}, 0,
       RedemptionKind::FreeUnit, {}},
      {"handed over", Sale{}.line(1000), fixed_treat(kHandedOver, {{"l0", 300}}), {700}, 300,
       RedemptionKind::HandedOver, {}},
      {"deposit lines take none", Sale{}.line(1000).line(100).deposit(), fixed_treat(kTenPercent, {{"l1", 100}}),
       {1000, 100}, 0, RedemptionKind::Discount, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sale sale = c.sale;
    sale.cart.birthday_treat = c.treat;
    const auto got = price(shop(), sale, kManager);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->treat);
    for (std::size_t i = 0; i < c.charged.size(); ++i) EXPECT_EQ(got->lines[i].charged_cents, c.charged[i]) << i;
    EXPECT_EQ(got->treat->discount_cents, c.discount);
    EXPECT_EQ(got->treat->redemption, c.redemption);
    EXPECT_EQ(got->treat->free_line_index, c.free_line);
    // The amounts already name their lines, so no line has to be added for the free item.
    EXPECT_FALSE(got->treat->needs_line);
    EXPECT_EQ(got->treat->grant_uuid, "g1");
    EXPECT_EQ(got->treat_discount_cents, c.discount);
    // A treat counts towards the reward sum too; with no redemptions the two figures are equal.
    EXPECT_EQ(got->reward_discount_cents, c.discount);
    EXPECT_EQ(sum_of_nets(*got), got->total_cents);
  }
}

// If the treat took its 100, l0 would charge 900 and the spread of 1000 would be held at 900. The
// nets would then still add up to the deposit's 100 while the total dropped to 0.
TEST(SaleTotals, TreatTakesNothingTheDepositsAreOwedSoNetsMatchTheTotal) {
  // Goods 1000 fully discounted leave only the deposit's 100 to pay; the treat has no room.
  Sale sale = Sale{}.line(1000).line(100).deposit();
  sale.cart.sale_discount_basis_points = 10000;
  sale.cart.birthday_treat = fixed_treat(kTenPercent, {{"l0", 100}});
  const auto got = price(shop(), sale, kManager);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->lines[0].net_cents, 0);
  EXPECT_EQ(got->lines[1].net_cents, 100);
  EXPECT_EQ(got->total_cents, 100);
  EXPECT_EQ(got->treat_discount_cents, 0);
}

// The treat asks for 2300 and finds 2000. l0 comes first and gets its full 1500, so l1 gets 500 of
// its 800. That leaves 4500 and 500 charged, which the reward's 5000, spread over both, brings
// down to 0.
TEST(SaleTotals, TreatIsCutToTheRoomLeftAfterRewards) {
  PricingContext context = shop();
  context.rewards = {fixed_reward("fixed50", 50)};
  Sale sale = Sale{}.line(6000).line(1000).redeem("fixed50", RedemptionKind::Discount);
  sale.cart.birthday_treat = fixed_treat(kTenPercent, {{"l0", 1500}, {"l1", 800}});
  const auto got = price(context, sale, kManager);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->treat_discount_cents, 2000);  // room 7000 - 5000
  EXPECT_EQ(got->lines[0].reward_discount_cents, 1500);
  EXPECT_EQ(got->lines[1].reward_discount_cents, 500);
  EXPECT_EQ(got->total_cents, 0);
  EXPECT_EQ(sum_of_nets(*got), 0);
}

// A line gets amount * charged / sum of weights, rounded down, and the last weighted line takes
// the remainder so that no cent is lost: 100 over three lines of 100 gives 33, 33 and 34. Deposits
// have no weight, so in the third case 101 splits into 50 and 51 even though a deposit comes last.
TEST(SaleTotals, SpreadingSharesByChargedAndTheLastWeightedLineTakesTheRest) {
  const struct {
    const char* name;
    std::vector<std::int64_t> charged;
    std::vector<bool> deposit;
    std::int64_t amount;
    std::vector<std::int64_t> shares;
  } cases[] = {
      {"even thirds", {100, 100, 100}, {false, false, false}, 100, {33, 33, 34}},
      {"by weight", {300, 300, 400}, {false, false, false}, 100, {30, 30, 40}},
      {"a deposit last takes none", {100, 100, 50}, {false, false, true}, 101, {50, 51, 0}},
      {"held at the weights", {100, 200}, {false, false}, 1000, {100, 200}},
      {"below zero is nothing", {100, 200}, {false, false}, -5, {0, 0}},
      {"no weight", {0, 0, 70}, {false, false, true}, 50, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PricedLine> lines(c.charged.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lines[i].charged_cents = c.charged[i];
      lines[i].is_deposit = c.deposit[i];
    }
    // The amount is held between 0 and the sum of the weights: 1000 over 100 and 200 hands out
    // 300, and -5 hands out nothing. When only a deposit charges anything, the weights sum to 0
    // and the shares must stay 0 instead of being divided by it.
    pricing::engine::spread_sale_discount(lines, c.amount);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].sale_discount_share_cents, c.shares[i]) << i;
      // Holds for lines with no share as well, so a deposit's net is its full charge.
      EXPECT_EQ(lines[i].net_cents, c.charged[i] - c.shares[i]) << i;
    }
  }
}

// Included tax is cut out of the price as net * rate / (10000 + rate): 100 * 1600 / 11600 is
// 13.79, hence 14, with 100 still to pay. Added tax is net * rate / 10000: 10 at 1500 gives 1.5,
// rounded to 2, for a total of 12. Either way the taxable amount includes the tax.
TEST(SaleTotals, TaxPerLineByBandRateAndWhetherPricesIncludeIt) {
  const struct {
    const char* name;
    bool prices_include_tax;
    TaxType code;
    std::optional<std::int64_t> own_rate;
    std::int64_t net;
    std::int64_t rate, tax, taxable, total;
  } cases[] = {
      {"inclusive 16 percent", true, TaxType::B, {}, 100, 1600, 14, 100, 100},
      {"exclusive 16 percent", false, TaxType::B, {}, 10000, 1600, 1600, 11600, 11600},
      {"exclusive rounds half away", false, TaxType::B, 1500, 10, 1500, 2, 12, 12},
      {"business rate for B", true, TaxType::B, 1400, 11400, 1400, 1400, 11400, 11400},
      {"E without an entry", false, TaxType::E, {}, 1000, 800, 80, 1080, 1080},
      {"exempt", false, TaxType::A, 1600, 1000, 0, 0, 1000, 1000},
      {"zero-rated", true, TaxType::C, {}, 1000, 0, 0, 1000, 1000},
      {"non-VAT", false, TaxType::D, {}, 1000, 0, 0, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricingContext context = taxed_shop(c.prices_include_tax);
    // An own rate replaces the band's built-in one, as 1400 does 1600 for B. Band A stays at 0
    // even with an entry of 1600, and E falls back to 800 without one.
    if (c.own_rate) context.settings.tax_rates[c.code] = TaxRate{c.code, "Own", *c.own_rate};
    const auto got = price(context, Sale{}.line(c.net).tax(c.code));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->lines[0].tax, (pricing::LineTax{c.code, c.rate, c.taxable, c.tax}));
    EXPECT_EQ(got->tax_cents, c.tax);
    EXPECT_EQ(got->total_cents, c.total);
    EXPECT_EQ(got->prices_include_tax, c.prices_include_tax);
  }
}

TEST(SaleTotals, TaxSummaryHasOneEntryPerBandInBandOrder) {
  PricingContext context = taxed_shop(false);
  context.settings.tax_rates[TaxType::E] = TaxRate{TaxType::E, "Reduced", 800};
  const auto got = price(context, Sale{}.line(1000).tax(TaxType::E).line(2000).line(3000).line(500).tax(TaxType::D));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The bands come out as B, D, E though the cart starts with E. The two B lines merge: 5000 plus
  // 800 tax is 5800. D keeps an entry despite its zero tax, and shows the built-in label because
  // the settings have no entry for it.
  const std::vector<pricing::TaxSummaryEntry> want{
      {TaxType::B, "VAT 16%", 1600, 5800, 800},
      {TaxType::D, std::string(TaxType(TaxType::D).builtin_label()), 0, 500, 0},
      {TaxType::E, "Reduced", 800, 1080, 80},
  };
  EXPECT_EQ(got->tax_summary, want);
  EXPECT_EQ(got->tax_cents, 880);
  EXPECT_EQ(got->total_cents, 6500 + 880);
}

// With prices_include_tax false, any tax worked out would be added to the total, so 2400 shows
// that none was. tax_cents is left empty rather than 0, which tells an untaxed sale from one whose
// bands are zero-rated.
TEST(SaleTotals, WithoutTheTaxFeatureNothingIsTaxedAndTheTotalIsWhatIsCharged) {
  PricingContext context = shop();
  context.settings.prices_include_tax = false;
  context.rewards = {fixed_reward("fixed1", 1)};
  Sale sale = Sale{}.line(1000).line(2000).redeem("fixed1", RedemptionKind::Discount);
  sale.cart.sale_discount_cents = 300;
  sale.cart.birthday_treat = fixed_treat(kTenPercent, {{"l1", 200}});
  const auto got = price(context, sale, kManager);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_FALSE(got->tax_cents);
  EXPECT_TRUE(got->tax_summary.empty());
  for (const auto& line : got->lines) EXPECT_FALSE(line.tax);
  EXPECT_EQ(got->total_cents, 3000 - 300 - 100 - 200);
}

// Before tax, the subtotal of 5027 less 250 on the line, 447 on the sale and 1922 in rewards and
// treat leaves 2408. The nets reach the same sum another way: the goods charge 1750, 700, 405 and
// 0, of which 747 (447 + 300) is spread, and the deposit adds its 300, so 2855 - 747 + 300 = 2408.
TEST(SaleTotals, NetsAddUpToTheTotalOnAMixedCart) {
  PricingContext context = taxed_shop(false);
  context.rewards = {fixed_reward("fixed3", 3), item_reward("item")};
  // Chain order sets the indexes: l1 is the deposit, and the reward line comes fifth, hence the 4
  // that the FreeLine redemption names.
  Sale sale = Sale{}
                  .line(1000, 3)
                  .typed(250)
                  .line(100, 3)
                  .deposit()
                  .line(777)
                  .tax(TaxType::E)
                  .line(450)
                  .tax(TaxType::A)
                  .reward_line(500)
                  .redeem("fixed3", RedemptionKind::Discount)
                  .redeem("item", RedemptionKind::FreeUnit, 0)
                  .redeem("item", RedemptionKind::FreeLine, 4);
  sale.cart.sale_discount_basis_points = 1000;
  // The 30 on l1 is passed over because that line is a deposit, so the treat takes 77 + 45 = 122.
  sale.cart.birthday_treat = fixed_treat(kTenPercent, {{"l2", 77}, {"l3", 45}, {"l1", 30}});
  const auto got = price(context, sale, kManager);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_TRUE(got->tax_cents);
  EXPECT_EQ(sum_of_nets(*got), got->total_cents - *got->tax_cents);
  EXPECT_EQ(got->lines[1].net_cents, 300);  // the deposit takes no share of anything
  EXPECT_EQ(got->subtotal_cents, 3000 + 300 + 777 + 450 + 500);
  EXPECT_EQ(got->line_discount_cents, 250);
  // Worked out on the goods after line discounts but before redemptions and the treat: 4477 / 10,
  // cut to 447.
  EXPECT_EQ(got->sale_discount_cents, (2750 + 777 + 450 + 500) / 10);
  EXPECT_EQ(got->staff_discount_cents, got->line_discount_cents + got->sale_discount_cents);
  EXPECT_EQ(got->treat_discount_cents, 77 + 45);
  EXPECT_EQ(got->reward_discount_cents, 300 + 1000 + 500 + 122);
  EXPECT_EQ(got->discount_cents, got->line_discount_cents + got->sale_discount_cents + got->reward_discount_cents);
  EXPECT_EQ(got->total_cents + got->discount_cents - *got->tax_cents, got->subtotal_cents);
  std::int64_t summary_tax = 0;
  // The bands' taxes must add up to the sale's tax to the cent, rounding included.
  for (const auto& entry : got->tax_summary) summary_tax += entry.tax_cents;
  EXPECT_EQ(summary_tax, *got->tax_cents);
}

// Runs the two steps itself, because price() gives no access to the sums between them and that is
// where the offer has to be placed.
TEST(SaleTotals, BonusOfferIsCopiedToTheCart) {
  PricingContext context = shop();
  Sale sale = Sale{}.line(1000);
  LinePricing pricing = sale.pricing(context);
  auto sums = pricing::engine::discount_lines(context, pricing::Instant{}, sale.cart, pricing);
  ASSERT_TRUE(sums.has_value());
  sums->bonus_offer = Offer{"o9", "Points and a half", OfferKind::BonusPoints, {15, 1}, 0, {}, true};
  const auto got = pricing::engine::settle_sale(context, kCashier, sale.cart, pricing, *sums);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->bonus_offer_uuid, "o9");
  // 1.5 is exact in binary floating point, so a plain equality check holds.
  EXPECT_EQ(got->bonus_multiplier, 1.5f);
  EXPECT_FALSE(price(context, sale)->bonus_offer_uuid);
}

// The cases overflow at different points. Two lines of 4.5e18 add up to 9e18, which fits
// std::int64_t, but 16 percent on one and 8 on the other bring them to about 10.08e18, above its
// maximum of about 9.22e18. In the last case the charges fit, kLargest - 1 plus 1, while the
// subtotal before the discount would be kLargest + 1.
TEST(SaleTotals, SumsBeyondTheRangeAreOverflowNeverWrapped) {
  const struct {
    const char* name;
    PricingContext context;
    Sale sale;
  } cases[] = {
      {"exclusive tax on a huge line", taxed_shop(false), Sale{}.line(kLargest - 10)},
      {"total grown by tax", taxed_shop(false),
       Sale{}.line(4'500'000'000'000'000'000).line(4'500'000'000'000'000'000).tax(TaxType::E)},
      {"subtotal of a discounted huge line", shop(), Sale{}.line(kLargest).typed(1).line(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = price(c.context, c.sale, kManager);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), PricingError{perr::Overflow{}});
  }
}

// Tax contained in a price is found by dividing by 10000 plus the rate, which is 0 at -10000.
// Integer division by zero is undefined, so such a band has to end in an error, here Overflow.
TEST(SaleTotals, InclusiveBandAtMinusAHundredPercentIsRefusedNotDividedByZero) {
  PricingContext context = taxed_shop(true);
  context.settings.tax_rates[TaxType::B] = TaxRate{TaxType::B, "Broken", -10000};
  const auto got = price(context, Sale{}.line(1000));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), PricingError{perr::Overflow{}});
}

// These need the real treat allocation.

TEST(SaleTotalsIntegrated, PercentTreatLeavesTheDepositToBePaid) {
  // With an empty offs list the 10 percent has to be allocated instead of read from the cart. The
  // sale discount has already used up the goods' 1000, so nothing is taken, yet the treat is still
  // reported, as a Discount of 0.
  Sale sale = Sale{}.line(1000).line(100).deposit();
  sale.cart.sale_discount_basis_points = 10000;
  sale.cart.birthday_treat = CartBirthdayTreat{"g1", "Birthday", kTenPercent, std::nullopt, {}};
  const auto got = price(shop(), sale, kManager);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->lines[0].net_cents, 0);
  EXPECT_EQ(got->lines[1].net_cents, 100);
  EXPECT_EQ(got->total_cents, 100);
  EXPECT_EQ(got->treat_discount_cents, 0);
  EXPECT_EQ(got->treat->redemption, RedemptionKind::Discount);
}

// On tea at 1000, a deposit of 100, a service charge of 300 and two cakes at 250, ten percent
// takes 100 and 50 and passes over the middle two. A free cake takes one unit, 250, not the line's
// 500. A picked line outranks the item: with l0 picked, the tea's 1000 is taken although the treat
// is for cake.
TEST(SaleTotalsIntegrated, AllocatedTreatsSkipDepositsAndServiceChargesAndFindTheirLine) {
  const struct {
    const char* name;
    CartBirthdayTreat treat;
    std::vector<std::int64_t> taken;  // per line
    RedemptionKind redemption;
    std::optional<std::size_t> free_line;
    // True only when the free item is not on the sale: nothing is taken, no line is named and the
    // redemption is reported as FreeLine.
    bool needs_line;
  } cases[] = {
      {"ten percent", {"g1", "Birthday", kTenPercent, std::nullopt, {}}, {100, 0, 0, 50}, RedemptionKind::Discount,
       {}, false},
      {"free cake found", {"g1", "Birthday", kFreeCake, std::nullopt, {}}, {0, 0, 0, 250}, RedemptionKind::FreeUnit, 3,
       false},
      {"free cake on the picked line", {"g1", "Birthday", kFreeCake, "l0", {}}, {1000, 0, 0, 0},
       RedemptionKind::FreeUnit, 0, false},
      {"free item not on the sale", {"g1", "Birthday", BirthdayTreatKind{BirthdayTreatKind::FreeItem{"pie"}},
       std::nullopt, {}}, {0, 0, 0, 0}, RedemptionKind::FreeLine, {}, true},
      {"handed over", {"g1", "Birthday", kHandedOver, std::nullopt, {}}, {0, 0, 0, 0}, RedemptionKind::HandedOver, {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sale sale = Sale{}.line(1000).line(100).deposit().line(300, 1, "service").line(250, 2, "cake");
    // Set on the cart line directly, as Sale has no method for it. Index 2 is the service line,
    // the third in the chain above.
    sale.cart.lines[2].is_service_charge = true;
    sale.cart.birthday_treat = c.treat;
    const auto got = price(shop(), sale, kManager);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::int64_t taken = 0;
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      EXPECT_EQ(got->lines[i].reward_discount_cents, c.taken[i]) << i;
      taken += c.taken[i];
    }
    EXPECT_EQ(got->treat->discount_cents, taken);
    EXPECT_EQ(got->treat->redemption, c.redemption);
    EXPECT_EQ(got->treat->free_line_index, c.free_line);
    EXPECT_EQ(got->treat->needs_line, c.needs_line);
    EXPECT_EQ(got->total_cents, 1000 + 100 + 300 + 500 - taken);
    EXPECT_EQ(sum_of_nets(*got), got->total_cents);
  }
}

}  // namespace

}  // namespace sale_totals_test
