/*
 * Checks how a priced cart becomes the rows stored for a sale. Line uuids are settled first,
 * against the store and against each other, and deposit lines are pointed at whatever uuid their
 * parent ends up with. The row builders then work on values in memory, taking positions from the
 * order of their input and leaving fields empty where a line has no such data. Weighings are a
 * list beside the lines, matched by index.
 */
#include "selling/sale_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sales.hpp"
#include "tests/selling/sale_fixture.hpp"
#include "tests/support/sales_fixture.hpp"

namespace sale_rows_test {
namespace {

using pricing::PaymentMethod;
using testing_support::priced_line;
using testing_support::tender;

// The uuid already taken in the store; kBottle is valid and unused, so it is kept on first use.
constexpr const char* kStored = "0192f0a0-0000-7000-8000-0000000000aa";
constexpr const char* kBottle = "0192f0a0-0000-7000-8000-0000000000b1";

// Character 14 is the version digit in the dashed form, and the size test before it keeps that
// index in range. A sent version 7 uuid passes too, so this shows the shape of the text, not that
// it was replaced.
bool is_new_uuid(const std::string& text) { return text.size() == 36 && text[14] == '7' && selling::is_uuid_text(text); }

TEST(LineUuidText, AcceptsTheUsualFormsOnly) {
  // Upper case, missing dashes, a pair of braces and the urn prefix are all accepted. The refused
  // texts are near misses: a digit too few, an underscore for a dash, a letter beyond f, an
  // unclosed brace.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0192f0a0-0000-7000-8000-0000000000aa", true},
      {"0192F0A0-0000-7000-8000-0000000000AA", true},
      {"0192f0a000007000800000000000000a", true},
      {"{0192f0a0-0000-7000-8000-0000000000aa}", true},
      {"urn:uuid:0192f0a0-0000-7000-8000-0000000000aa", true},
      {"URN:UUID:0192f0a0-0000-7000-8000-0000000000aa", true},
      {"", false},
      {"line-1", false},
      {"0192f0a0-0000-7000-8000-0000000000a", false},
      {"0192f0a0_0000-7000-8000-0000000000aa", false},
      {"0192f0a0-0000-7000-8000-0000000000ag", false},
      {"{0192f0a0-0000-7000-8000-0000000000aa", false},
      {"0192f0a000007000800000000000000g", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(selling::is_uuid_text(text), valid) << text;
}

// A store holding one earlier sale whose line is kStored.
class LineUuids : public testing_support::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    SaleRecord earlier = testing_support::sample_sale("earlier", "NRB-000001");
    earlier.lines.push_back(testing_support::sample_line("earlier", kStored, 0));
    ASSERT_TRUE(repo::sales::insert_sale(conn, earlier).has_value());
  }

  // settle_line_uuids rewrites the cart in place, so the helper returns that same cart for the
  // test to inspect.
  pricing::PricedCart settled(std::vector<pricing::PricedLine> lines) {
    pricing::PricedCart priced;
    priced.lines = std::move(lines);
    auto done = selling::settle_line_uuids(conn, priced);
    EXPECT_TRUE(done.has_value());
    return priced;
  }

  // A deposit line names its parent by uuid text, so the link breaks if the parent gets a new uuid
  // and this field is not changed with it.
  static pricing::PricedLine deposit_for(std::size_t index, std::string uuid, std::string parent) {
    auto line = priced_line(index, std::move(uuid), "item-crate", 300);
    line.is_deposit = true;
    line.deposit_for_line_uuid = std::move(parent);
    return line;
  }
};

// A valid uuid is not normalised: upper case and braces reach the row exactly as sent.
TEST_F(LineUuids, NewValidTextIsKeptAsWritten) {
  const std::string upper = "0192F0A0-0000-7000-8000-0000000000C1";
  const std::string braces = "{0192f0a0-0000-7000-8000-0000000000c2}";
  const auto priced = settled({priced_line(0, upper, "i"), priced_line(1, braces, "i")});
  EXPECT_EQ(priced.lines[0].line_uuid, upper);
  EXPECT_EQ(priced.lines[1].line_uuid, braces);
}

TEST_F(LineUuids, StoredRepeatedInvalidOrRewardLinesGetNewUuidsAndTheirDepositsFollow) {
  const std::string fresh = "0192f0a0-0000-7000-8000-0000000000c3";
  auto reward = priced_line(4, "0192f0a0-0000-7000-8000-0000000000c4", "i", 0);
  reward.added_by_reward = true;
  const auto priced = settled({priced_line(0, kStored, "bottle"), deposit_for(1, "d-1", kStored),
                               priced_line(2, fresh, "i"), priced_line(3, fresh, "i"), reward,
                               priced_line(5, "not a uuid", "i")});
  const auto& lines = priced.lines;
  EXPECT_TRUE(is_new_uuid(lines[0].line_uuid)) << lines[0].line_uuid;
  EXPECT_EQ(lines[1].deposit_for_line_uuid, lines[0].line_uuid);
  EXPECT_TRUE(is_new_uuid(lines[1].line_uuid)) << "a deposit line's own text is no uuid";
  EXPECT_EQ(lines[2].line_uuid, fresh);
  EXPECT_TRUE(is_new_uuid(lines[3].line_uuid));
  EXPECT_NE(lines[3].line_uuid, fresh);
  EXPECT_TRUE(is_new_uuid(lines[4].line_uuid));
  EXPECT_NE(lines[4].line_uuid, "0192f0a0-0000-7000-8000-0000000000c4");
  EXPECT_TRUE(is_new_uuid(lines[5].line_uuid));
}

// Both parents share one text, so the text alone cannot tell which deposit line belongs to which.
// The first parent keeps the uuid and the second gets a new one; each deposit line must follow the
// parent right before it.
TEST_F(LineUuids, TwoBottleLinesSentWithOneUuidKeepOneDepositLineEach) {
  const std::string d1 = "0192f0a0-0000-7000-8000-0000000000d1";
  const std::string d2 = "0192f0a0-0000-7000-8000-0000000000d2";
  const auto priced = settled({priced_line(0, kBottle, "bottle"), deposit_for(1, d1, kBottle),
                               priced_line(2, kBottle, "bottle"), deposit_for(3, d2, kBottle)});
  const auto& lines = priced.lines;
  EXPECT_EQ(lines[0].line_uuid, kBottle);
  EXPECT_NE(lines[2].line_uuid, kBottle);
  EXPECT_EQ(lines[1].deposit_for_line_uuid, kBottle);
  EXPECT_EQ(lines[3].deposit_for_line_uuid, lines[2].line_uuid);
}

// The line right before the deposit line is bread with another uuid, so nearness does not decide
// here. The parent is found by its old uuid, and the link takes that line's new one.
TEST_F(LineUuids, ADepositLineAwayFromItsBottleTakesTheBottlesNewUuid) {
  const auto priced = settled({priced_line(0, kStored, "bottle"), priced_line(1, kBottle, "bread"),
                               deposit_for(2, "0192f0a0-0000-7000-8000-0000000000d3", kStored)});
  EXPECT_EQ(priced.lines[2].deposit_for_line_uuid, priced.lines[0].line_uuid);
  EXPECT_NE(priced.lines[0].line_uuid, kStored);
}

TEST(SaleRows, PaymentRowsGiveChangeOnlyOnCashHandedOver) {
  // The cash tender pays 850 of the sale and 1000 was handed over, so the change is 150. The
  // second gives no tendered amount: its change is 0 and the field stays empty instead of
  // repeating the 100.
  auto cash = tender(PaymentMethod::Cash, 850);
  cash.tendered_cents = 1000;
  auto exact_cash = tender(PaymentMethod::Cash, 100);
  auto mpesa = tender(PaymentMethod::Mpesa, 50, "QK1");
  mpesa.status = pricing::TenderStatus::Pending;
  mpesa.mpesa_c2b_payment_uuid = "c2b-1";
  // The caller supplies the payment uuids, and they are paired with the tenders by index, so both
  // lists must be in the same order.
  const auto rows = selling::payment_rows("sale-1", {cash, exact_cash, mpesa}, {"p0", "p1", "p2"}, 77);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].uuid, "p0");
  EXPECT_EQ(rows[0].tendered_cents, 1000);
  EXPECT_EQ(rows[0].change_cents, 150);
  EXPECT_EQ(rows[1].change_cents, 0);
  EXPECT_EQ(rows[1].tendered_cents, std::nullopt);
  EXPECT_EQ(rows[2].position, 2);
  EXPECT_EQ(rows[2].change_cents, 0);
  EXPECT_EQ(rows[2].status, TenderStatus::Pending);
  EXPECT_EQ(rows[2].c2b_payment_uuid, "c2b-1");
  EXPECT_EQ(rows[2].created_at, 77);
}

TEST(SaleRows, LineRowsCarryTaxUnitWeighingAndAgeCheck) {
  Cart cart;
  cart.age_check = AgeCheck{"staff-9", 1234};
  pricing::PricedCart priced;
  auto taxed = priced_line(0, "l-0", "item-1");
  // The rate is in basis points: 1600 is 16 percent, and 16 percent of 862 is 137.92, rounded to
  // 138. The row carries these figures over as the priced line holds them.
  taxed.tax = pricing::LineTax{pricing::tax::TaxType::B, 1600, 862, 138};
  taxed.per_unit = pricing::PerUnit{pricing::Quantity{2500}, pricing::catalogue::PriceUnit::Kg, 400};
  taxed.age_restricted = true;
  auto custom = priced_line(1, "l-1", "");
  // A custom line has no catalogue item behind it, so its item and kind are cleared, and the row
  // must leave item_kind empty.
  custom.item_uuid.reset();
  custom.kind.reset();
  custom.is_custom = true;
  auto reward = priced_line(2, "l-2", "item-2", 0);
  reward.added_by_reward = true;
  priced.lines = {taxed, custom, reward};
  // One slot for each line, at the line's own index. Slot 1 stays empty because the custom line
  // was not weighed.
  selling::LineWeighings weighings(3);
  weighings[0] = scale_ops::LineWeight{"reading-1", "SN", std::nullopt, "scale", std::nullopt};
  // Filled on purpose for the reward line, to show that its row ignores a weighing even when one
  // is present.
  weighings[2] = scale_ops::LineWeight{std::nullopt, std::nullopt, "manager-1", "typed_approved", std::nullopt};

  const auto rows = selling::line_rows("sale-1", priced, cart, weighings);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].tax_code, "B");
  EXPECT_EQ(rows[0].tax_rate_basis_points, 1600);
  EXPECT_EQ(rows[0].taxable_cents, 862);
  EXPECT_EQ(rows[0].tax_cents, 138);
  EXPECT_EQ(rows[0].per_unit, "kg");
  EXPECT_EQ(rows[0].item_kind, "product");
  EXPECT_EQ(rows[0].weight_source, "scale");
  EXPECT_EQ(rows[0].scale_reading_uuid, "reading-1");
  // The cart has a single age check, and it is copied only to age-restricted lines: row 0 carries
  // it, row 1 does not.
  EXPECT_EQ(rows[0].age_confirmed_at, 1234);
  EXPECT_EQ(rows[0].age_confirmed_by_staff_uuid, "staff-9");

  // No tax is stored as an empty field, not as zero, so an untaxed line stays distinct from one
  // taxed at nothing.
  EXPECT_EQ(rows[1].tax_code, std::nullopt);
  EXPECT_EQ(rows[1].tax_cents, std::nullopt);
  EXPECT_EQ(rows[1].item_kind, std::nullopt);
  EXPECT_EQ(rows[1].per_unit, std::nullopt);
  EXPECT_EQ(rows[1].age_confirmed_at, std::nullopt);
  EXPECT_EQ(rows[1].position, 1);

  EXPECT_EQ(rows[2].weight_source, std::nullopt) << "a reward line takes no weighing";
  EXPECT_TRUE(rows[2].added_by_reward);
}

TEST(SaleRows, RedemptionAndPromotionRowsFollowThePricedCart) {
  pricing::PricedCart priced;
  priced.redemptions = {
      pricing::PricedRedemption{0, "reward-1", std::nullopt, "Free soda", pricing::RedemptionKind::FreeLine, 2, 0, 50},
      pricing::PricedRedemption{1, "reward-2", "stamp-1", "10% off", pricing::RedemptionKind::Discount, std::nullopt,
                                120, 0},
  };
  priced.promotions = {pricing::AppliedPromotion{"promo-1", "Two for one", 2, 300}};
  const auto redemptions = selling::redemption_rows("sale-1", priced);
  ASSERT_EQ(redemptions.size(), 2u);
  EXPECT_EQ(redemptions[0].kind, "free_line");
  EXPECT_EQ(redemptions[0].line_position, 2);
  EXPECT_EQ(redemptions[0].points_spent, 50);
  EXPECT_TRUE(redemptions[0].redeemed_offline);
  EXPECT_EQ(redemptions[1].kind, "discount");
  EXPECT_EQ(redemptions[1].line_position, std::nullopt);
  EXPECT_EQ(redemptions[1].stamp_progress_uuid, "stamp-1");
  // Each redemption row gets a uuid of its own, apart from the reward's uuid.
  EXPECT_NE(redemptions[0].uuid, redemptions[1].uuid);

  const auto promotions = selling::promotion_rows("sale-1", priced);
  ASSERT_EQ(promotions.size(), 1u);
  EXPECT_EQ(promotions[0].position, 0);
  EXPECT_EQ(promotions[0].promotion_uuid, "promo-1");
  EXPECT_EQ(promotions[0].applications, 2);
  EXPECT_EQ(promotions[0].discount_cents, 300);
}

TEST(SaleRows, WeighingsOfLinesAndTheirApprovals) {
  selling::LineWeighings weighings(2);
  weighings[0] = scale_ops::LineWeight{"reading-1", std::nullopt, std::nullopt, "scale", std::nullopt};
  weighings[1] = scale_ops::LineWeight{std::nullopt, std::nullopt, "manager-1", "typed_approved", "manager_approval"};
  // A reward line has no weighing even though slot 0 is filled, and index 2 is past the two slots.
  // Both give an empty result instead of an error.
  EXPECT_EQ(selling::weighing_for_line(weighings, 0, true), std::nullopt);
  EXPECT_EQ(selling::weighing_for_line(weighings, 2, false), std::nullopt);
  const auto scale = selling::weighing_for_line(weighings, 0, false);
  ASSERT_TRUE(scale);
  EXPECT_EQ(selling::weighing_reading_uuid(*scale), "reading-1");
  // Only the approved typed weight comes back, and it comes back whole. A scale reading needs no
  // approval, so it gives nothing, just as a line without a weighing does.
  EXPECT_EQ(selling::typed_weight_approval(scale), std::nullopt);
  EXPECT_EQ(selling::typed_weight_approval(weighings[1]), weighings[1]);
  EXPECT_EQ(selling::typed_weight_approval(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace sale_rows_test
