/*
 * Checks deposit_line, which works out how many deposit items, such as bottles, a cart line brings
 * with it. The line's quantity is turned into stock units through its sale unit, multiplied by the
 * item's deposit count, and rounded to a whole number of deposit items. Every test reads the
 * catalogue built by shop, whose odd entries exist to be refused. Quantities and factors are in
 * thousandths, so 1000 stands for one.
 */
#include "pricing/deposits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tests/pricing/largest_amount.hpp"

namespace deposits_test {

namespace {

using pricing::Quantity;
using pricing::deposits::DepositNeed;

// By default an item needs one deposit item per stock unit and is not itself a deposit. The name
// is copied from the uuid after the move into it, as the parameter is empty by then.
CatalogueItem item(std::string uuid, std::optional<std::string> deposit_item, std::int64_t per_unit = 1,
                   bool is_deposit = false) {
  CatalogueItem i;
  i.uuid = std::move(uuid);
  i.name = i.uuid;
  i.is_active = true;
  i.is_deposit = is_deposit;
  i.deposit_item_uuid = std::move(deposit_item);
  i.deposit_quantity = per_unit;
  return i;
}

ItemUnit unit(std::string uuid, std::int64_t factor_milli) {
  ItemUnit u;
  u.uuid = std::move(uuid);
  u.factor_milli = factor_milli;
  u.can_sell = true;
  return u;
}

// Soda in bottles, sold singly or by the crate of 24; a gas refill whose cylinder counts twice per unit.
pricing::PricingCatalogue shop() {
  // The "huge" unit pushes the stock quantity past 64 bits. The last entries each break one
  // condition on the deposit item: it must exist, be flagged as a deposit, and belong to an item
  // that is not a deposit itself.
  pricing::PricingCatalogue c;
  c.insert(item("bottle", std::nullopt, 1, true));
  c.insert(item("crate", "bottle", 1, true));  // a deposit item that names a deposit of its own
  CatalogueItem soda = item("soda", "bottle");
  soda.units = {unit("case24", 24000), unit("huge", kLargest)};
  c.insert(soda);
  c.insert(item("gas", "bottle", 2));
  c.insert(item("no_count", "bottle", 0));  // a stored count below 1 reads as 1
  c.insert(item("lost_deposit", "nowhere"));
  c.insert(item("plain_deposit", "bread"));
  c.insert(item("bread", std::nullopt));
  c.insert(item("selfish", "selfish"));
  c.insert(item("selfish_deposit", "selfish_deposit", 1, true));
  return c;
}

// Builds an ordinary sale, with no deposit_for_line_uuid; tests that want a deposit line set that
// field afterwards.
CartLine sold(std::string item_uuid, std::int64_t thousandths, std::optional<std::string> unit_uuid = std::nullopt) {
  CartLine l;
  l.line_uuid = "l1";
  l.item = CartLineItem{CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::move(unit_uuid)}};
  l.quantity = Quantity{thousandths};
  return l;
}

DepositNeed bottles(std::int64_t count) { return DepositNeed{"bottle", Quantity{count * 1000}}; }

// Two cases of 24 are 2000 * 24000 / 1000 = 48000 thousandths, or 48 bottles. Rounding happens
// once, after the deposit count is applied: a quarter of gas is 0.25 * 2 = 0.5 and gives 1, where
// rounding the 0.25 first would give 0. A count that rounds to 0 gives no need at all instead of a
// need of zero.
TEST(DepositLine, CountsTheDepositItemsALineCarries) {
  const auto catalogue = shop();
  const struct {
    std::string_view name;
    CartLine line;
    std::optional<DepositNeed> want;
  } cases[] = {
      {"six bottles", sold("soda", 6000), bottles(6)},
      {"two cases of 24", sold("soda", 2000, "case24"), bottles(48)},
      {"one and a half rounds away from zero", sold("soda", 1500), bottles(2)},
      {"0.4 needs none", sold("soda", 400), std::nullopt},
      {"0.5 rounds to one", sold("soda", 500), bottles(1)},
      {"two deposit items per unit", sold("gas", 3000), bottles(6)},
      {"two per unit on a quarter", sold("gas", 250), bottles(1)},  // 0.25 stock units, 0.5 deposits
      {"a count below 1 reads as 1", sold("no_count", 3000), bottles(3)},
      {"an unknown sale unit counts as one stock unit", sold("soda", 2000, "case12"), bottles(2)},
      {"a returned quantity gives a negative need", sold("soda", -2000), bottles(-2)},
      {"no quantity", sold("soda", 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pricing::deposits::deposit_line(c.line, catalogue), c.want) << c.name;
}

TEST(DepositLine, NoNeedWithoutADepositItemToName) {
  const auto catalogue = shop();
  CartLine deposit_line = sold("bottle", 6000);
  deposit_line.deposit_for_line_uuid = "l0";
  // Soda would need six bottles as an ordinary line, so the link to another line is what stops it
  // here.
  CartLine soda_as_deposit_line = sold("soda", 6000);
  soda_as_deposit_line.deposit_for_line_uuid = "l0";
  CartLine custom;
  custom.item = CartLineItem{CartLineItem::Custom{"Crate of soda", std::nullopt}};
  custom.quantity = Quantity{1000};
  const struct {
    std::string_view name;
    CartLine line;
  } cases[] = {
      {"a deposit line", deposit_line},
      {"a deposit line never carries a deposit of its own", soda_as_deposit_line},
      {"a custom line", custom},
      {"an item not in the catalogue", sold("ghost", 1000)},
      {"an item with no deposit", sold("bread", 1000)},
      {"the deposit item is missing", sold("lost_deposit", 1000)},
      {"the deposit item is no deposit", sold("plain_deposit", 1000)},
      {"a deposit item naming a deposit item", sold("crate", 1000)},
      {"an item naming itself", sold("selfish", 1000)},
      {"a deposit item naming itself", sold("selfish_deposit", 1000)},
  };
  for (const auto& c : cases) EXPECT_EQ(pricing::deposits::deposit_line(c.line, catalogue), std::nullopt) << c.name;
}

// The count must also fit once it is written in thousandths. For kLargest the count
// 9223372036854775.807 rounds up to ...776, and that times 1000 is past the range, so no need is
// returned. Cutting the quantity down to a whole item first avoids the rounding and gives the
// largest count that works. One keg has a count of kLargest, which fits in 64 bits until it is
// multiplied by 1000.
TEST(DepositLine, StockQuantityIsHeldAtTheLargestAndACountOutOfRangeNeedsNothing) {
  auto catalogue = shop();
  CatalogueItem keg = item("keg", "bottle", kLargest);
  catalogue.insert(keg);
  const struct {
    std::string_view name;
    CartLine line;
    std::optional<DepositNeed> want;
  } cases[] = {
      // The largest quantity in thousandths of a whole item: the largest count that still fits.
      {"largest whole count", sold("soda", kLargest / 1000 * 1000), bottles(kLargest / 1000)},
      // Held at the largest stock quantity, whose count rounds up past what a quantity holds.
      {"held stock quantity", sold("soda", 2'000'000, "huge"), std::nullopt},
      {"held negative stock quantity", sold("soda", -2'000'000, "huge"), std::nullopt},
      {"largest quantity", sold("soda", kLargest), std::nullopt},
      {"count beyond 64 bits", sold("keg", kLargest), std::nullopt},
      {"one keg", sold("keg", 1000), std::nullopt},  // a count that fits, but not in thousandths
  };
  for (const auto& c : cases) EXPECT_EQ(pricing::deposits::deposit_line(c.line, catalogue), c.want) << c.name;
}

}  // namespace

}  // namespace deposits_test
