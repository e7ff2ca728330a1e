// Whole carts over every combination of goods amounts, deposit lines, line and sale discounts, a birthday
// treat and both ways of showing tax: the lines always make the total.
#include "pricing/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pricing/deposits.hpp"

namespace price_cart_sweep_test {

namespace {

using namespace pricing;
using tax::TaxType;

struct Goods {
  std::int64_t price_cents = 0;
  std::int64_t units = 0;
};

// Two goods lines: a taxed at 16%, b at 8%.
struct GoodsAmounts {
  Goods a;
  Goods b;
};

// The amounts run from lines of a single cent, which can't be split any further, to 99'999'999
// cents times two. Units are whole here and become thousandths in line().
constexpr GoodsAmounts kGoods[] = {
    {{1, 1}, {1, 1}},
    {{6500, 2}, {6000, 1}},
    {{99, 3}, {1, 7}},
    {{33333, 1}, {66667, 3}},
    {{12345, 11}, {5, 1}},
    {{99'999'999, 2}, {1'234'567, 9}},
};

// Which goods carry a deposit: a bottle (exempt) on a, two taxed empties on each b.
enum class Deposits { None, Bottle, BottleAndCrate };
constexpr Deposits kDeposits[] = {Deposits::None, Deposits::Bottle, Deposits::BottleAndCrate};

// In the table below at most one of the two takes effect: either cents, or basis points, where
// 3333 is 33.33% and 10000 is the whole sale.
struct SaleDiscount {
  std::int64_t cents = 0;
  std::optional<std::int64_t> basis_points;
};
constexpr SaleDiscount kSaleDiscounts[] = {{0, std::nullopt}, {1, std::nullopt}, {0, 3333}, {0, 10000}};

// The cashier's discounts on a and b; a whole-line discount on a takes its full amount. b keeps something,
// so a one-cent sale discount always has room.
struct LineDiscounts {
  std::int64_t a_cents = 0;
  // When set, cart_for ignores a_cents and works the discount out from the price and the units.
  bool a_whole = false;
  std::optional<std::int64_t> b_basis_points;
};
constexpr LineDiscounts kLineDiscounts[] = {
    {0, false, std::nullopt}, {1, false, std::nullopt}, {0, true, std::nullopt},
    {0, false, 1250},         {1, false, 5000},
};

constexpr std::optional<std::int64_t> kTreatPercents[] = {std::nullopt, 15, 100};

constexpr bool kPricesIncludeTax[] = {true, false};

// Holds everything that varies in the sweep. context_for and cart_for both read from it, so one
// value is enough to rebuild and describe a failing case.
struct Combination {
  GoodsAmounts goods;
  Deposits deposits;
  SaleDiscount sale;
  LineDiscounts lines;
  std::optional<std::int64_t> treat_percent;
  bool prices_include_tax;

  // Absent percentages print as 0, so "treat 0%" means no treat at all. Deposits print as the
  // enum's number: 0 for none, 1 for the bottle, 2 for bottle and crate.
  std::string describe() const {
    return "goods " + std::to_string(goods.a.price_cents) + "x" + std::to_string(goods.a.units) + " + " +
           std::to_string(goods.b.price_cents) + "x" + std::to_string(goods.b.units) + ", deposits " +
           std::to_string(static_cast<int>(deposits)) + ", sale " + std::to_string(sale.cents) + " cents / " +
           std::to_string(sale.basis_points.value_or(0)) + " bp, line a " + std::to_string(lines.a_cents) +
           (lines.a_whole ? " (whole)" : "") + ", line b " + std::to_string(lines.b_basis_points.value_or(0)) +
           " bp, treat " + std::to_string(treat_percent.value_or(0)) + "%, " +
           (prices_include_tax ? "tax included" : "tax on top");
  }
};

// Six goods, three deposits, four sale discounts, five line discounts, three treats and two tax
// modes make 6 * 3 * 4 * 5 * 3 * 2 = 2160. The values are listed in the order of Combination's
// fields, so the two must change together.
std::vector<Combination> every_combination() {
  std::vector<Combination> all;
  for (const auto& goods : kGoods)
    for (const auto deposits : kDeposits)
      for (const auto& sale : kSaleDiscounts)
        for (const auto& lines : kLineDiscounts)
          for (const auto treat : kTreatPercents)
            for (const bool included : kPricesIncludeTax)
              all.push_back({goods, deposits, sale, lines, treat, included});
  return all;
}

CatalogueItem item(std::string uuid, std::int64_t price_cents, TaxType tax) {
  CatalogueItem i;
  // Copied here and moved only on the next line; the other way round, the uuid would be read after
  // the move.
  i.uuid = uuid;
  i.name = std::move(uuid);
  i.kind = catalogue::ItemKind::Product;
  i.price_cents = price_cents;
  i.tax_type = tax;
  i.is_active = true;
  return i;
}

CatalogueItem deposit_item(std::string uuid, std::int64_t price_cents, TaxType tax) {
  CatalogueItem i = item(std::move(uuid), price_cents, tax);
  i.is_deposit = true;
  return i;
}

PricingContext context_for(const Combination& c) {
  PricingContext context;
  context.settings.time_zone = *TimeZone::named("Africa/Nairobi");
  context.settings.whole_shillings = false;
  context.settings.prices_include_tax = c.prices_include_tax;
  // A cap of 100 percent lets the cashier, who holds no permissions, give even the whole-line and
  // whole-sale discounts without approval.
  context.settings.staff_max_discount_percent = 100;
  context.settings.features = context.settings.features.with(BusinessFeature::QuantityOnAnyItem)
                                  .with(BusinessFeature::Discounts)
                                  .with(BusinessFeature::Tax);
  CatalogueItem a = item("a", c.goods.a.price_cents, TaxType::B);
  CatalogueItem b = item("b", c.goods.b.price_cents, TaxType::E);
  if (c.deposits != Deposits::None) a.deposit_item_uuid = "bottle";
  // Each b sold then brings two empties, so 7 units of b need 14.
  if (c.deposits == Deposits::BottleAndCrate) {
    b.deposit_item_uuid = "empty";
    b.deposit_quantity = 2;
  }
  context.catalogue.insert(std::move(a));
  context.catalogue.insert(std::move(b));
  // Both deposit items are in the catalogue for all combinations, but they are sold only when a
  // goods item points to them.
  context.catalogue.insert(deposit_item("bottle", 1000, TaxType::A));
  context.catalogue.insert(deposit_item("empty", 2500, TaxType::B));
  return context;
}

CartLine line(std::string uuid, std::string item_uuid, std::int64_t units) {
  CartLine l;
  l.line_uuid = std::move(uuid);
  l.item = CartLineItem{CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt}};
  // Quantities are held in thousandths, so 3 units are 3000.
  l.quantity = Quantity{units * 1000};
  return l;
}

// The context must come from the same combination, because the deposit lines are worked out from
// the links in its catalogue.
Cart cart_for(const Combination& c, const PricingContext& context) {
  Cart cart;
  CartLine a = line("a", "a", c.goods.a.units);
  // The whole-line discount is price times units, such as 6500 * 2 = 13000 cents, exactly what the
  // line costs.
  a.discount_cents = c.lines.a_whole ? c.goods.a.price_cents * c.goods.a.units : c.lines.a_cents;
  CartLine b = line("b", "b", c.goods.b.units);
  b.discount_basis_points = c.lines.b_basis_points;
  cart.lines = {a, b};
  // Loops over the local a and b and not over cart.lines, which grows inside the loop; push_back
  // could invalidate references into it. Goods without a deposit are skipped.
  for (const CartLine& goods : {a, b}) {
    const auto need = deposits::deposit_line(goods, context.catalogue);
    if (!need) continue;
    // The zero units are only a placeholder, replaced on the next line by the quantity that
    // deposit_line worked out.
    CartLine deposit = line(goods.line_uuid + "-deposit", need->item_uuid, 0);
    deposit.quantity = need->quantity;
    deposit.deposit_for_line_uuid = goods.line_uuid;
    cart.lines.push_back(std::move(deposit));
  }
  cart.sale_discount_cents = c.sale.cents;
  cart.sale_discount_basis_points = c.sale.basis_points;
  if (c.treat_percent) {
    cart.birthday_treat = CartBirthdayTreat{
        "g-1", "Birthday treat", {BirthdayTreatKind::PercentOff{*c.treat_percent}}, std::nullopt, {}};
  }
  return cart;
}

TEST(PriceCartSweep, LinesMakeTheTotalInEveryCombination) {
  const std::vector<Combination> all = every_combination();
  // Fails when a value is added to or dropped from the tables, so the size of the sweep can't
  // change unnoticed.
  ASSERT_EQ(all.size(), 2160U);
  const PermissionSet cashier;
  // 09:00 UTC is noon in Nairobi.
  const Instant friday_noon{std::chrono::sys_days{std::chrono::year{2026} / 3 / 6} + std::chrono::hours{9}};
  std::size_t failures = 0;
  for (const Combination& c : all) {
    const PricingContext context = context_for(c);
    const Cart cart = cart_for(c, context);
    const auto priced = engine::price_cart(context, cashier, friday_noon, cart);
    // A refusal counts as a failure too, since all these carts are meant to be priced.
    if (!priced) {
      ADD_FAILURE() << c.describe() << ": refused: " << priced.error().message();
      ++failures;
    } else {
      std::int64_t nets = 0;
      for (const PricedLine& l : priced->lines) nets += l.net_cents;
      // Tax is added to the total only when prices exclude it; otherwise it is already inside the
      // line amounts and must not be counted again.
      const std::int64_t added_tax = c.prices_include_tax ? 0 : priced->tax_cents.value_or(0);
      // Two routes must lead to the same total: the sum of the line nets plus added tax, and the
      // subtotal less discounts plus added tax.
      const bool made = nets == priced->total_cents - added_tax &&
                        priced->subtotal_cents - priced->discount_cents + added_tax == priced->total_cents;
      EXPECT_TRUE(made) << c.describe() << ": nets " << nets << ", subtotal " << priced->subtotal_cents
                        << ", discount " << priced->discount_cents << ", tax added " << added_tax << ", total "
                        << priced->total_cents;
      failures += made ? 0 : 1;
    }
    // One broken rule shows in many combinations; a handful of them is enough to read.
    if (failures >= 10) FAIL() << "stopped after 10 combinations that failed";
  }
}

}  // namespace

}  // namespace price_cart_sweep_test
