/*
 * Checks the two steps of a return: check_return, which accepts or refuses a request and answers
 * the stored sale, and compute_return, which turns the requested lines into rows with quantities,
 * refunds, tax and stock. The amount tests hand compute_return a sale built in memory, while
 * features, units and earlier returns come from the database. Tests that return a line in several
 * steps write each result back as an earlier return, because the next share depends on what was
 * already paid. Shares are expected to add up to the exact line totals, with no cent lost or
 * gained.
 */
#include "selling/return_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/selling/return_fixture.hpp"

namespace return_rules_test {
namespace {

using pricing::Quantity;
using testing_support::return_input;
using testing_support::return_line;
using testing_support::return_sale;

ReturnLineInput take(std::string line_uuid, std::int64_t quantity, bool restock = true) {
  return ReturnLineInput{std::move(line_uuid), Quantity{quantity}, restock};
}

class ReturnRules : public testing_support::ReturnDb {
 protected:
  // Skips check_return, so the sale need not be stored and the reason and the sale's status play
  // no part. The fixed "return-1" is the uuid that the rows must carry.
  std::expected<returns_ops::ComputedReturn, errors::PosError> compute(const SaleRecord& sale,
                                                                       std::vector<ReturnLineInput> lines) {
    return returns_ops::compute_return(conn, sale, lines, "return-1");
  }
  // Computes and keeps the rows as an earlier return, as recording it would.
  returns_ops::ComputedReturn compute_and_keep(const SaleRecord& sale, std::vector<ReturnLineInput> lines) {
    auto computed = compute(sale, std::move(lines));
    EXPECT_TRUE(computed.has_value()) << computed.error().message();
    if (!computed) return {};
    for (const auto& row : computed->rows)
      returned_before(row.original_line_uuid, row.quantity.thousandths, row.refund_cents, row.discount_cents,
                      row.tax_cents);
    return *computed;
  }
};

// ---- check_return ----

TEST_F(ReturnRules, CheckRefusesInItsOrderAndAnswersTheStoredSale) {
  const SaleRecord sale = return_sale({return_line("a", 2000, 1000)});
  store(sale);
  struct Case {
    std::string label;
    ReturnInput input;
    // Runs just before the check and changes the database for this case and for those after it.
    std::function<void()> before;
    std::string code;
  };
  const Case cases[] = {
      {"blank reason before mixed restock and no lines", return_input({}, " \t "), [] {}, "reason_required"},
      {"mixed restock before an unknown sale",
       [] {
         auto in = return_input({take("a", 1000, true), take("b", 1000, false)});
         in.sale_uuid = "missing";
         return in;
       }(),
       [] {}, "return_restock_mixed"},
      {"no lines", return_input({}), [] {}, "return_line_unknown"},
      {"sale of another till",
       [] {
         auto in = return_input({take("a", 1000)});
         in.sale_uuid = "missing";
         return in;
       }(),
       [] {}, "sale_not_found"},
      {"returns switched off", return_input({take("a", 1000)}), [&] { set_features({"tax"}); }, "returns_switched_off"},
      {"voided sale before the feature", return_input({take("a", 1000)}),
       [&] { exec("UPDATE sales SET status = 'voided'"); }, "sale_already_voided"},
      {"no device row", return_input({take("a", 1000)}), [&] { exec("DELETE FROM device_state"); }, "not_found"},
  };
  for (const Case& c : cases) {
    // Must come before the call, as it creates the very state that the case expects to be refused.
    c.before();
    auto checked = returns_ops::check_return(conn, c.input);
    ASSERT_FALSE(checked.has_value()) << c.label;
    EXPECT_EQ(checked.error().code(), c.code) << c.label;
  }
}

TEST_F(ReturnRules, CheckNamesNoLineForAnEmptyRequestAndTheDeviceStateWhenNotEnrolled) {
  store(return_sale({return_line("a", 1000, 500)}));
  auto empty = returns_ops::check_return(conn, return_input({}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().serialize()["line_uuid"], "");

  exec("DELETE FROM device_state");
  auto unenrolled = returns_ops::check_return(conn, return_input({take("a", 1000)}));
  ASSERT_FALSE(unenrolled.has_value());
  // The code for a missing device is the general "not_found", so the message has to say which
  // record is missing.
  EXPECT_NE(unenrolled.error().message().find("device_state"), std::string::npos) << unenrolled.error().message();
}

TEST_F(ReturnRules, CheckAnswersTheStoredSale) {
  const SaleRecord sale = return_sale({return_line("a", 2000, 1000), return_line("b", 1000, 300)});
  store(sale);
  // The request names one of two lines and has spaces around its reason. It must pass, and the
  // answer must hold the whole sale, not just the requested line.
  auto checked = returns_ops::check_return(conn, return_input({take("a", 1000)}, "  wrong size "));
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(checked->header.uuid, sale.header.uuid);
  EXPECT_EQ(checked->lines.size(), 2u);
}

// ---- amounts ----

TEST_F(ReturnRules, PartialReturnsOfALineAddUpToItsNetDiscountsAndTax) {
  SaleLineRow line = return_line("a", 3000, 1000, 160);
  // The five kinds of discount add up to 101 cents, which does not divide by three. They come back
  // as a single discount amount per row.
  line.offer_discount_cents = 40;
  line.promotion_discount_cents = 30;
  line.staff_discount_cents = 20;
  line.reward_discount_cents = 10;
  line.sale_discount_share_cents = 1;
  const SaleRecord sale = return_sale({line});

  struct Want {
    std::int64_t refund, discount, tax;
  };
  // The amounts match rounding down what is due so far and taking off what was already given. Of
  // 1000 cents, 333 is due after one piece, 666 after two and 1000 after three, so the steps are
  // 333, 333 and 334. For the 101 of discount the sums are 33, 67 and 101, so the steps are 33, 34
  // and 34.
  const Want wants[] = {{333, 33, 53}, {333, 34, 53}, {334, 34, 54}};
  std::int64_t refund = 0, discount = 0, tax = 0;
  for (const Want& want : wants) {
    const auto computed = compute_and_keep(sale, {take("a", 1000)});
    ASSERT_EQ(computed.rows.size(), 1u);
    const auto& row = computed.rows[0];
    EXPECT_EQ(row.refund_cents, want.refund);
    EXPECT_EQ(row.discount_cents, want.discount);
    EXPECT_EQ(row.tax_cents, want.tax);
    EXPECT_EQ(computed.refund_cents, want.refund);
    EXPECT_EQ(computed.tax_cents, want.tax);
    EXPECT_EQ(row.return_uuid, "return-1");
    // A uuid in its usual text form has 36 characters; the row gets its own, apart from that of
    // the return.
    EXPECT_EQ(row.uuid.size(), 36u);
    refund += row.refund_cents, discount += row.discount_cents, tax += *row.tax_cents;
  }
  EXPECT_EQ(refund, 1000);
  EXPECT_EQ(discount, 101);
  EXPECT_EQ(tax, 160);
  // All three pieces are stored as returned by now, so even one more must be refused.
  auto more = compute(sale, {take("a", 1000)});
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().code(), "return_quantity_too_high");
}

TEST_F(ReturnRules, TaxAddedOnTopOfTheSalesPricesIsRefundedWithTheNet) {
  // The sale's own flag counts, not today's setting.
  set_features({"returns"}, true);
  SaleRecord exclusive = return_sale({return_line("a", 3000, 1000, 160)});
  exclusive.header.prices_include_tax = false;
  // Net and tax are shared as one sum of 1160: 386, 773 and 1160 are due in turn, which gives 386,
  // 387 and 387. Sharing 1000 and 160 apart and adding the results would give 386, 386 and 388.
  const std::int64_t wants[] = {386, 387, 387};
  std::int64_t refund = 0, tax = 0;
  for (const std::int64_t want : wants) {
    const auto computed = compute_and_keep(exclusive, {take("a", 1000)});
    ASSERT_EQ(computed.rows.size(), 1u);
    EXPECT_EQ(computed.rows[0].refund_cents, want);
    refund += computed.rows[0].refund_cents;
    tax += *computed.rows[0].tax_cents;
  }
  EXPECT_EQ(refund, 1160);
  EXPECT_EQ(tax, 160);

  // Setting and sale flag are now the other way round, so reading the setting instead of the flag
  // would fail here too.
  set_features({"returns"}, false);
  SaleRecord inclusive = exclusive;
  // The kept returns belong to RETURN_SALE and use up the whole line. Under another uuid they do
  // not count, so the first piece can be computed again.
  inclusive.header.uuid = "inclusive-sale";
  inclusive.header.prices_include_tax = true;
  const auto computed = compute(inclusive, {take("a", 1000)});
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(computed->rows[0].refund_cents, 333);
  EXPECT_EQ(computed->rows[0].tax_cents, 53);
}

TEST_F(ReturnRules, LinesWithoutTaxGiveNoTaxTotal) {
  const SaleRecord sale = return_sale({return_line("a", 1000, 500), return_line("b", 2000, 800, 110)});
  auto untaxed = compute(sale, {take("a", 1000)});
  ASSERT_TRUE(untaxed.has_value());
  EXPECT_FALSE(untaxed->rows[0].tax_cents);
  // No tax on any returned line means no total at all, which is not the same as a total of 0.
  EXPECT_FALSE(untaxed->tax_cents);

  auto mixed = compute(sale, {take("a", 1000), take("b", 1000)});
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->refund_cents, 900);
  // The untaxed line adds nothing and does not blank the total: half of 110 is 55. The refund is
  // 500 + 400 = 900.
  EXPECT_EQ(mixed->tax_cents, 55);
}

TEST_F(ReturnRules, ALineNamedTwiceReturnsNoMoreThanIsLeftAndItsSharesAddUp) {
  const SaleRecord sale = return_sale({return_line("a", 3000, 1000, 160)});
  // The second entry has to count what the first one took, although nothing is stored between
  // them. It gets the remaining 1000 - 333 = 667 cents.
  auto split = compute(sale, {take("a", 1000), take("a", 2000)});
  ASSERT_TRUE(split.has_value()) << split.error().message();
  ASSERT_EQ(split->rows.size(), 2u);
  EXPECT_EQ(split->rows[0].refund_cents, 333);
  EXPECT_EQ(split->rows[1].refund_cents, 667);
  EXPECT_EQ(split->refund_cents, 1000);
  EXPECT_EQ(split->tax_cents, 160);

  auto too_much = compute(sale, {take("a", 2000), take("a", 2000)});
  ASSERT_FALSE(too_much.has_value());
  EXPECT_EQ(too_much.error().code(), "return_quantity_too_high");
  // After the first entry takes 2 of 3, one is left; the error reports that and not the full 3.
  EXPECT_EQ(too_much.error().serialize()["returnable"], "1.000");
}

TEST_F(ReturnRules, StockQuantityFollowsTheLinesStockUnits) {
  // Stock moves in the ratio of stock to sold quantity on the line, so one of two packs gives back
  // 12000 / 2 = 6000 thousandths. The loose line gives 1000 * 2 / 3 = 666.67, expected as 667:
  // stock is rounded to the nearest, while refund shares are rounded down.
  SaleLineRow pack = return_line("a", 2000, 1200);
  pack.stock_quantity = {12000};  // two packs of six
  SaleLineRow loose = return_line("b", 3000, 900);
  loose.stock_quantity = {1000};
  const SaleRecord sale = return_sale({pack, loose});
  auto computed = compute(sale, {take("a", 1000), take("b", 2000)});
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(computed->rows[0].stock_quantity, Quantity{6000});
  EXPECT_EQ(computed->rows[1].stock_quantity, Quantity{667});  // 2/3 of a unit, rounded
}

// ---- quantities ----

TEST_F(ReturnRules, QuantityRulesFollowTheExactQuantitiesFeatureAndTheUnit) {
  // Under "exact_quantities" a fraction is allowed when a unit of the line allows decimals, or
  // when the line was itself sold in a fraction. That is why "odd" points to the cup item, whose
  // unit is whole: its sold quantity of 1.250 is the one thing that can let 0.500 through. The
  // custom line has no item and so no unit to allow it.
  add_unit({.uuid = "unit-whole", .allows_decimals = false});
  add_unit({.uuid = "unit-metres", .name = "Metre", .symbol = "m", .allows_decimals = true});
  add_item({.uuid = "item-cloth", .stock_unit_uuid = "unit-metres"});
  add_item({.uuid = "item-cup", .stock_unit_uuid = "unit-whole"});
  add_item_unit({.uuid = "iu-roll", .item_uuid = "item-cup", .unit_uuid = "unit-metres"});

  SaleLineRow plain = return_line("plain", 2000, 1000);
  SaleLineRow per_unit = return_line("weighed", 2500, 2500);
  per_unit.per_unit = "kg";
  SaleLineRow odd = return_line("odd", 1250, 1250);
  odd.item_uuid = "item-cup";
  SaleLineRow cloth = return_line("cloth", 2000, 800);
  cloth.item_uuid = "item-cloth";
  SaleLineRow cup = return_line("cup", 2000, 800);
  cup.item_uuid = "item-cup";
  SaleLineRow roll = return_line("roll", 2000, 800);
  roll.item_uuid = "item-cloth";
  roll.item_unit_uuid = "iu-roll";
  SaleLineRow custom = return_line("custom", 2000, 800);
  custom.item_uuid.reset();
  const SaleRecord sale = return_sale({plain, per_unit, odd, cloth, cup, roll, custom});

  struct Case {
    std::string label;
    bool exact;
    std::string line;
    std::int64_t quantity;
    // When refused, the value is the expected "whole_units" field: true if the line takes whole
    // units only, false if fractions would be fine and the quantity is simply too small.
    std::optional<bool> refused_whole_units;  // none: accepted
    std::int64_t used = 0;
  };
  // Without the exact feature a per-unit line is rounded to hundredths: 1004 becomes 1000, 1005
  // becomes 1010, and 4 becomes 0 and is refused. With the feature on, the same 4 thousandths are
  // kept. A plain line takes whole units only.
  const Case cases[] = {
      {"half of a plain line", false, "plain", 500, true},
      {"nothing", false, "plain", 0, true},
      {"less than nothing", false, "plain", -1000, true},
      {"one of a plain line", false, "plain", 1000, std::nullopt, 1000},
      {"per unit rounded down", false, "weighed", 1004, std::nullopt, 1000},
      {"per unit rounded half up", false, "weighed", 1005, std::nullopt, 1010},
      {"per unit zero", false, "weighed", 0, false},
      {"per unit rounding to nothing", false, "weighed", 4, false},
      {"per unit exact keeps thousandths", true, "weighed", 4, std::nullopt, 4},
      {"exact: odd sold quantity allows decimals", true, "odd", 500, std::nullopt, 500},
      {"exact: unit without decimals", true, "cup", 500, true},
      {"exact: stock unit with decimals", true, "cloth", 500, std::nullopt, 500},
      {"exact: sale unit with decimals", true, "roll", 500, std::nullopt, 500},
      {"exact: no item", true, "custom", 500, true},
      {"exact: whole units still fine", true, "cup", 1000, std::nullopt, 1000},
      {"exact: nothing", true, "cloth", 0, false},
  };
  for (const Case& c : cases) {
    // Set again for every case, because the previous one may have left the exact feature on.
    set_features(c.exact ? std::vector<std::string>{"returns", "exact_quantities"} : std::vector<std::string>{"returns"});
    auto computed = compute(sale, {take(c.line, c.quantity)});
    // Tests whether a value is present, not what it is; an expected false still counts as a
    // refusal.
    if (!c.refused_whole_units) {
      ASSERT_TRUE(computed.has_value()) << c.label << ": " << computed.error().message();
      EXPECT_EQ(computed->rows[0].quantity, Quantity{c.used}) << c.label;
      continue;
    }
    ASSERT_FALSE(computed.has_value()) << c.label;
    EXPECT_EQ(computed.error().code(), "return_quantity_invalid") << c.label;
    const auto fields = computed.error().serialize();
    EXPECT_EQ(fields["line_uuid"], c.line) << c.label;
    EXPECT_EQ(fields["whole_units"], *c.refused_whole_units) << c.label;
  }
}

TEST_F(ReturnRules, TooHighNamesWhatIsLeftAndUnknownLinesAreNamed) {
  const SaleRecord sale = return_sale({return_line("a", 3000, 900), return_line("b", 1000, 100)});
  // Leaves 1 of 3 on line a and nothing on line b, so the refusals must name "1.000" and "0.000".
  returned_before("a", 2000, 600);
  returned_before("b", 1000, 100);
  struct Case {
    std::string line;
    std::int64_t quantity;
    std::string code;
    // Null means that the case does not check the "returnable" field, as for a line the sale does
    // not have.
    nlohmann::json field;
  };
  const Case cases[] = {
      {"a", 2000, "return_quantity_too_high", "1.000"},
      {"b", 1000, "return_quantity_too_high", "0.000"},
      {"nope", 1000, "return_line_unknown", nullptr},
  };
  for (const Case& c : cases) {
    auto computed = compute(sale, {take(c.line, c.quantity)});
    ASSERT_FALSE(computed.has_value()) << c.line;
    EXPECT_EQ(computed.error().code(), c.code) << c.line;
    const auto fields = computed.error().serialize();
    EXPECT_EQ(fields["line_uuid"], c.line);
    if (!c.field.is_null()) {
      EXPECT_EQ(fields["returnable"], c.field) << c.line;
    }
  }
  // The refused requests above must not have used anything up: the last piece still pays 900 - 600
  // = 300 cents.
  auto rest = compute(sale, {take("a", 1000)});
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->rows[0].refund_cents, 300);
}

// Restock in the result is a decision, not a copy of the request. It needs the wish, a line that
// tracks stock and, without the exact feature, a whole quantity. When one is missing the return
// still goes through, just without restocking.
TEST_F(ReturnRules, RestockNeedsTheChoiceATrackedLineAndWholeUnitsUnlessExact) {
  SaleLineRow weighed = return_line("weighed", 2500, 2500);
  weighed.per_unit = "kg";
  SaleLineRow untracked = return_line("service", 1000, 500);
  untracked.tracks_stock = false;
  const SaleRecord sale = return_sale({weighed, untracked, return_line("plain", 2000, 400)});
  struct Case {
    std::string label;
    bool exact;
    ReturnLineInput line;
    bool restock;
  };
  const Case cases[] = {
      {"fractional per unit, not exact", false, take("weighed", 1500, true), false},
      {"whole per unit, not exact", false, take("weighed", 1000, true), true},
      {"fractional per unit, exact", true, take("weighed", 1500, true), true},
      {"untracked line", false, take("service", 1000, true), false},
      {"not asked for", false, take("plain", 1000, false), false},
      {"plain line", false, take("plain", 1000, true), true},
  };
  for (const Case& c : cases) {
    set_features(c.exact ? std::vector<std::string>{"returns", "exact_quantities"} : std::vector<std::string>{"returns"});
    auto computed = compute(sale, {c.line});
    ASSERT_TRUE(computed.has_value()) << c.label << ": " << computed.error().message();
    EXPECT_EQ(computed->rows[0].restock, c.restock) << c.label;
  }
}

// ---- bottle deposits ----

class DepositReturns : public ReturnRules {
 protected:
  SaleRecord bottles() {
    SaleLineRow deposit = return_line("deposit", 6000, 600);
    deposit.deposit_for_line_uuid = "soda";
    return return_sale({return_line("soda", 6000, 3000), deposit, return_line("bread", 1000, 100)});
  }
};

TEST_F(DepositReturns, BottlesBringTheirDepositBackInProportionThenTheRest) {
  const SaleRecord sale = bottles();
  // Two of six bottles bring two of six deposits: 1000 + 200 = 1200 cents. The extra row takes
  // over the restock choice of the bottles, here false.
  const auto first = compute_and_keep(sale, {take("soda", 2000, false)});
  ASSERT_EQ(first.rows.size(), 2u);
  EXPECT_EQ(first.rows[1].original_line_uuid, "deposit");
  EXPECT_EQ(first.rows[1].quantity, Quantity{2000});
  EXPECT_FALSE(first.rows[1].restock);
  EXPECT_EQ(first.rows[1].refund_cents, 200);
  EXPECT_EQ(first.refund_cents, 1200);

  // One deposit paid back on its own in between.
  compute_and_keep(sale, {take("deposit", 1000)});
  // This completes the soda line, so it brings whatever deposits are left, 3 rather than 4. Their
  // row comes after all requested lines, which puts bread in between.
  const auto rest = compute_and_keep(sale, {take("soda", 4000, true), take("bread", 1000, true)});
  ASSERT_EQ(rest.rows.size(), 3u);
  EXPECT_EQ(rest.rows[1].original_line_uuid, "bread");
  EXPECT_EQ(rest.rows[2].original_line_uuid, "deposit");
  EXPECT_EQ(rest.rows[2].quantity, Quantity{3000});
  EXPECT_TRUE(rest.rows[2].restock);
  EXPECT_EQ(rest.rows[2].refund_cents, 300);
}

// Two bottles alone would bring two deposits. Naming the deposit line makes the request decide, so
// the quantity stays at 1 and it is not paid back twice.
TEST_F(DepositReturns, ADepositNamedInTheRequestGetsNoExtraRow) {
  auto computed = compute(bottles(), {take("soda", 2000), take("deposit", 1000)});
  ASSERT_TRUE(computed.has_value());
  ASSERT_EQ(computed->rows.size(), 2u);
  EXPECT_EQ(computed->rows[1].quantity, Quantity{1000});
}

TEST_F(DepositReturns, BottlesNamedTwiceBringBackEveryDeposit) {
  SaleLineRow deposit = return_line("deposit", 1000, 100);
  deposit.deposit_for_line_uuid = "crate";
  const SaleRecord sale = return_sale({return_line("crate", 3000, 3000), deposit});
  // One third of a deposit rounds to none each time, until the crate line is given back in full.
  auto computed = compute(sale, {take("crate", 1000), take("crate", 1000), take("crate", 1000)});
  ASSERT_TRUE(computed.has_value()) << computed.error().message();
  // Three requested rows and one deposit row for the whole request. The refund is 3000 + 100 =
  // 3100, which holds only if the three entries are counted together when deciding that the crate
  // line is fully returned.
  ASSERT_EQ(computed->rows.size(), 4u);
  EXPECT_EQ(computed->rows[3].original_line_uuid, "deposit");
  EXPECT_EQ(computed->rows[3].quantity, Quantity{1000});
  EXPECT_EQ(computed->refund_cents, 3100);
}

}  // namespace
}  // namespace return_rules_test
