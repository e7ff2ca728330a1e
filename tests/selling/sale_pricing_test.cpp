/*
 * Runs carts through deposit alignment and pricing and checks the quote, the errors and the
 * permission sets that come out. A pricing test fills the database, reads a context from it, and
 * prices the cart at a fixed instant, so settings and rows must be written before the context is
 * read. Alignment adds, moves or drops deposit lines first, which shifts line indexes; redemptions
 * move with their lines, while errors are mapped back to the indexes of the cart that was sent.
 * The last tests price lines one by one, where a line that fails is left out instead of failing
 * the cart.
 */
#include "selling/sale_pricing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pricing/local_time.hpp"
#include "records/permission.hpp"
#include "tests/selling/pricing_fixture.hpp"

namespace sale_pricing_test {
namespace {

using testing_support::catalogue_line;
using testing_support::custom_line;
using testing_support::redemption;
using testing_support::deposit_line_of;

// A fixed instant makes the result repeatable and lets the JSON test compare priced_at with an
// exact number of milliseconds.
const pricing::Instant kNow = pricing::instant_from_ms(1'760'000'000'000);

// Bottles of soda carry a returnable bottle; tea and cake carry nothing.
class SalePricing : public testing_support::PricingDb {
 protected:
  void SetUp() override {
    PricingDb::SetUp();
    // These capabilities let the tests use quantities other than one, sale discounts and custom
    // lines. A test that calls set_settings again must list what it still needs, as the sale
    // discount test does.
    set_settings("tenant_settings", R"({"capabilities": ["quantity_on_any_item", "discounts", "custom_items"]})");
    add_item({.uuid = "bottle", .name = "Bottle", .price_cents = 1000, .is_deposit = true});
    add_item({.uuid = "soda", .name = "Soda", .price_cents = 5000, .deposit_item_uuid = "bottle"});
    add_item({.uuid = "tea", .name = "Tea", .price_cents = 2000});
    add_item({.uuid = "cake", .name = "Cake", .price_cents = 3000});
  }

  // A failed read is recorded as a test failure, but the test goes on with an empty context, so
  // later failures in the same test may only follow from this one. The message is built only on
  // failure because error() may not be called on a result that holds a value.
  selling::PricingContext context_of(const Cart& cart) {
    auto got = selling::pricing_context(conn, cart);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? std::move(*got) : selling::PricingContext{};
  }

  // The context is read again on each call, so items, customers or settings changed between two
  // calls count in the second. Without the last argument no permission is held and nothing is
  // approved.
  std::expected<selling::PriceQuote, errors::PosError> price(const Cart& cart,
                                                             const pricing::PermissionSet& permissions = {}) {
    return selling::price(context_of(cart), cart, permissions, kNow);
  }

  // Runs the alignment without pricing, so a test can look at lines and redemptions even where the
  // cart would not price.
  Cart aligned(const Cart& cart) { return selling::add_deposit_lines(context_of(cart), cart); }
};

std::vector<std::string> line_uuids(const Cart& cart) {
  std::vector<std::string> out;
  for (const CartLine& line : cart.lines) out.push_back(line.line_uuid);
  return out;
}

// Quantities count thousandths, so 3000 is three sodas, and the deposit line must carry the same
// 3000.
TEST_F(SalePricing, BottleLineGetsItsDepositLineRightAfterIt) {
  Cart cart;
  cart.lines = {catalogue_line("l-soda", "soda", 3000), catalogue_line("l-tea", "tea")};

  auto quote = price(cart);
  ASSERT_TRUE(quote.has_value()) << quote.error().message();
  // The quote holds an aligned cart only when alignment changed something; here it added a line
  // between soda and tea.
  ASSERT_TRUE(quote->aligned_cart);
  const Cart& got = *quote->aligned_cart;
  ASSERT_EQ(got.lines.size(), 3u);
  const CartLine& deposit = got.lines[1];
  EXPECT_EQ(deposit.line_uuid.size(), 36u);
  EXPECT_EQ(deposit.deposit_for_line_uuid, "l-soda");
  // The new line's uuid is generated, so the expected line borrows it. Comparing whole lines then
  // proves that no other field was filled in.
  CartLine want = deposit_line_of(deposit.line_uuid, "bottle", "l-soda", 3000);
  EXPECT_EQ(deposit, want);
  EXPECT_EQ(got.lines[2].line_uuid, "l-tea");
  EXPECT_EQ(quote->priced.total_cents, 3 * 5000 + 3 * 1000 + 2000);

  // Aligning an aligned cart must change nothing. Otherwise a screen that adopts the returned cart
  // would be handed another one on each pricing.
  auto again = price(got);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->aligned_cart);
}

TEST_F(SalePricing, AlignmentKeepsMovesAndDropsDepositLines) {
  CartLine kept = deposit_line_of("d-soda", "bottle", "l-soda", 1000);
  kept.priced_at_seq = 77;
  kept.note = "screen note";

  // The wanted uuids are in order, so each case checks both which lines survive and where they
  // stand. In the last case the line is called l-soda but holds tea: the item decides whether a
  // deposit is due, not the line's uuid.
  const struct {
    const char* label;
    std::vector<CartLine> lines;
    std::vector<std::string> want_uuids;
  } cases[] = {
      {"a deposit line sent before its line moves after it", {kept, catalogue_line("l-soda", "soda")},
       {"l-soda", "d-soda"}},
      {"the deposit line of a removed line goes", {catalogue_line("l-tea", "tea"), kept}, {"l-tea"}},
      {"a second deposit line of one line goes",
       {catalogue_line("l-soda", "soda"), kept, deposit_line_of("d-extra", "bottle", "l-soda")},
       {"l-soda", "d-soda"}},
      {"a line that needs no deposit loses it",
       {catalogue_line("l-soda", "tea"), deposit_line_of("d-soda", "bottle", "l-soda")},
       {"l-soda"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Cart cart;
    cart.lines = c.lines;
    EXPECT_EQ(line_uuids(aligned(cart)), c.want_uuids);
  }
}

// The deposit line starts with the wrong item, an old quantity, a note and a discount. Alignment
// rebuilds it from its parent line and carries over only its uuid and priced_at_seq.
TEST_F(SalePricing, KeptDepositLineFollowsTheQuantityAndLosesOtherFields) {
  CartLine kept = deposit_line_of("d-soda", "cake", "l-soda", 1000);
  kept.priced_at_seq = 77;
  kept.note = "screen note";
  kept.discount_cents = 300;
  Cart cart;
  cart.lines = {catalogue_line("l-soda", "soda", 4000), kept};

  const Cart got = aligned(cart);
  ASSERT_EQ(got.lines.size(), 2u);
  // Built from new, so its note and discount are unset; a leftover 300 discount or note on the
  // kept line would make the comparison fail.
  CartLine want = deposit_line_of("d-soda", "bottle", "l-soda", 4000);
  want.priced_at_seq = 77;
  EXPECT_EQ(got.lines[1], want);
}

// A deposit line can be claimed once. The first dup line takes d-dup, and the second gets a new
// deposit line with its own quantity of 2000, which makes four lines although both parents have
// the same uuid.
TEST_F(SalePricing, LinesSharingAUuidNeverShareADepositLine) {
  Cart cart;
  cart.lines = {catalogue_line("dup", "soda"), deposit_line_of("d-dup", "bottle", "dup"),
                catalogue_line("dup", "soda", 2000)};

  const Cart got = aligned(cart);
  ASSERT_EQ(got.lines.size(), 4u);
  EXPECT_EQ(got.lines[1].line_uuid, "d-dup");
  EXPECT_EQ(got.lines[3].deposit_for_line_uuid, "dup");
  EXPECT_NE(got.lines[3].line_uuid, "d-dup");
  EXPECT_EQ(got.lines[3].quantity, pricing::Quantity{2000});
}

TEST_F(SalePricing, RedemptionsFollowTheirLinesThroughAlignment) {
  Cart cart;
  cart.lines = {catalogue_line("l-tea", "tea"), deposit_line_of("d-gone", "bottle", "gone"),
                catalogue_line("l-cake", "cake"), catalogue_line("l-soda", "soda")};
  // Indexes refer to the cart as sent: 0 tea, 1 the orphaned deposit line, 2 cake, 3 soda. After
  // alignment cake is 1 and soda is 2. The redemption on the dropped line goes, and so does the
  // one with index 9, while the one without an index belongs to the whole sale and stays.
  cart.redemptions = {
      redemption("on-deposit", 1),
      redemption("on-cake", 2),
      redemption("on-soda", 3),
      redemption("on-sale"),
      redemption("out-of-range", 9),
  };

  const Cart got = aligned(cart);
  EXPECT_EQ(line_uuids(got).size(), 4u);  // tea, cake, soda, its new deposit line
  ASSERT_EQ(got.redemptions.size(), 3u);
  EXPECT_EQ(got.redemptions[0].reward_uuid, "on-cake");
  EXPECT_EQ(got.redemptions[0].line_index, 1u);
  EXPECT_EQ(got.redemptions[1].reward_uuid, "on-soda");
  EXPECT_EQ(got.redemptions[1].line_index, 2u);
  EXPECT_EQ(got.redemptions[2].reward_uuid, "on-sale");
  EXPECT_EQ(got.redemptions[2].line_index, std::nullopt);
}

TEST_F(SalePricing, EngineErrorsNameTheLineAsTheScreenSentIt) {
  // A six-pack carries six bottles: its deposit line holds 6, which a business without free quantities refuses.
  add_item({.uuid = "six-pack", .price_cents = 20000, .deposit_item_uuid = "bottle", .deposit_quantity = 6});
  // The engine sees aligned indexes, so each case needs mapping. In the first, ghost is at 2
  // behind the added deposit line and is reported as 1. In the second, the added deposit line at 2
  // is reported as its parent, 1. In the third, ghost moved up to 0 and is reported as 1.
  const struct {
    const char* label;
    std::vector<CartLine> lines;
    const char* capabilities;
    const char* want_code;
    std::uint64_t want_index;
  } cases[] = {
      {"a line after an added deposit line", {catalogue_line("l-soda", "soda"), catalogue_line("l-x", "ghost")},
       R"(["quantity_on_any_item"])", "item_not_found", 1},
      {"an added deposit line is its bottle line",
       {catalogue_line("l-tea", "tea"), catalogue_line("l-six", "six-pack")}, "[]", "quantity_not_allowed", 1},
      {"a line behind a dropped deposit line",
       {deposit_line_of("d-gone", "bottle", "gone"), catalogue_line("l-x", "ghost")}, "[]", "item_not_found", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_settings("tenant_settings", std::string(R"({"capabilities": )") + c.capabilities + "}");
    Cart cart;
    cart.lines = c.lines;
    auto quote = price(cart);
    ASSERT_FALSE(quote.has_value());
    EXPECT_EQ(quote.error().code(), c.want_code);
    // The fallback of 99 is no case's wanted index, so an error without line_index fails here
    // instead of passing by chance.
    EXPECT_EQ(quote.error().serialize().value("line_index", std::uint64_t{99}), c.want_index)
        << quote.error().serialize().dump();
  }
}

// The sent cart is a, b and the aligned one a, d, b. Index 2 therefore maps to 1, and index 1, the
// deposit line, maps to its parent at 0. An index of 7 matches no aligned line and stays 7. The 2
// in RewardNotFound names no line and must not be touched.
TEST_F(SalePricing, RemapMovesOnlyErrorsThatNameALine) {
  Cart cart;
  cart.lines = {catalogue_line("a", "soda"), catalogue_line("b", "tea")};
  Cart aligned_cart;
  aligned_cart.lines = {catalogue_line("a", "soda"), deposit_line_of("d", "bottle", "a"), catalogue_line("b", "tea")};

  const struct {
    const char* label;
    errors::PosError error;
    std::optional<std::uint64_t> want_index;  // none: the error comes back unchanged
  } cases[] = {
      {"typed weight", errors::PosError(errors::kinds::TypedWeightNotAllowed{2}), 1},
      {"scale reading on the deposit line", errors::PosError(errors::kinds::ScaleReadingInvalid{1, "stale"}), 0},
      {"pricing error with a line",
       errors::PosError(errors::kinds::Pricing{pricing::PricingError(pricing::perr::PriceBelowZero{2})}), 1},
      {"index past the aligned lines", errors::PosError(errors::kinds::TypedWeightNotAllowed{7}), 7},
      {"pricing error without a line",
       errors::PosError(errors::kinds::Pricing{pricing::PricingError(pricing::perr::RewardNotFound{2})}), std::nullopt},
      {"other error", errors::PosError(errors::kinds::CustomerNotFound{}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const errors::PosError got = selling::remap_error_line(c.error, cart, aligned_cart);
    EXPECT_EQ(got.code(), c.error.code());
    if (c.want_index) {
      EXPECT_EQ(got.serialize().value("line_index", std::uint64_t{99}), *c.want_index);
      // Moving the index must not lose the error's other fields.
      if (const auto* reading = got.get<errors::kinds::ScaleReadingInvalid>()) {
        EXPECT_EQ(reading->reason, "stale");
      }
    } else {
      EXPECT_EQ(got.serialize(), c.error.serialize());
    }
  }
}

// Two teas at 5000 make 10000, so a cap of 10 percent allows 1000 and the discount of 2000 is
// refused. The error carries both forms of the cap.
TEST_F(SalePricing, SaleDiscountAboveTheCapNeedsAManager) {
  set_settings("tenant_settings",
               R"({"capabilities": ["quantity_on_any_item", "discounts"],)"
               R"( "sale_settings": {"max_staff_discount_percent": 10}})");
  Cart cart;
  cart.lines = {catalogue_line("l-tea", "tea", 5000)};
  cart.sale_discount_cents = 2000;

  auto refused = price(cart);
  ASSERT_FALSE(refused.has_value());
  const auto* needs = refused.error().get<errors::kinds::DiscountNeedsApproval>();
  ASSERT_TRUE(needs) << refused.error().serialize().dump();
  EXPECT_EQ(needs->cap_cents, 1000);
  EXPECT_EQ(needs->cap_percent, 10);

  pricing::PermissionSet approved;
  // The permission is put among the approvals and not the session's own, which is enough to lift
  // the cap: 10000 - 2000 = 8000.
  approved.approvals.emplace(pricing::kChangePricesPermission);
  auto quote = price(cart, approved);
  ASSERT_TRUE(quote.has_value()) << quote.error().message();
  EXPECT_EQ(quote->priced.total_cents, 8000);
}

TEST_F(SalePricing, PointsEstimateAddsMemberAndOfferExtras) {
  set_settings("loyalty_rules", R"({"rules": [{"uuid": "r-visit", "name": "Visit", "type": "visit",
                                              "config": {"points_awarded": 7}}]})");
  // Each extra is worked out and rounded by itself. With multiplier 1.5 and offer 1.1, 3.5 becomes
  // 4 and 0.7 becomes 1, so 7 + 4 + 1 = 12; adding first would give 4.2, rounded to 4, and a total
  // of 11. A walk-in gets no estimate at all, even with a multiplier of 2.
  const struct {
    const char* label;
    std::optional<double> multiplier;
    bool walk_in;
    const char* bonus_offer;  // an offer's value, or none
    std::optional<std::int64_t> want;
  } cases[] = {
      {"multiplier 1.5: 7 + 3.5 rounded up", 1.5, false, nullptr, 11},
      {"multiplier 1", 1.0, false, nullptr, 7},
      {"no multiplier", std::nullopt, false, nullptr, 7},
      {"walk-in customer", 2.0, true, nullptr, std::nullopt},
      {"bonus 1.5: 7 + 3.5", std::nullopt, false, "1.5", 11},
      {"bonus 1.1 beside multiplier 1.5", 1.5, false, "1.1", 7 + 4 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one database and reuse c-1, so the customer and offer of the case before
    // must go first.
    exec("DELETE FROM customers; DELETE FROM offers");
    add_customer({.uuid = "c-1", .member_multiplier = c.multiplier, .is_walk_in = c.walk_in});
    if (c.bonus_offer)
      exec(std::string("INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) VALUES "
                       "('o-bonus', 'Bonus', 'bonus_points', '") +
           c.bonus_offer + "', '{}', 1, 1)");
    Cart cart;
    cart.customer_uuid = "c-1";
    cart.lines = {catalogue_line("l-tea", "tea")};
    auto quote = price(cart);
    ASSERT_TRUE(quote.has_value()) << quote.error().message();
    EXPECT_EQ(quote->points_estimate, c.want);
  }
}

TEST_F(SalePricing, OfferExtraIsExactOnTheDecimalMultiplier) {
  // 0.15 × 10 is 1.5 exactly, which rounds to 2; in binary floating point it falls just below.
  set_settings("loyalty_rules", R"({"rules": [{"uuid": "r-visit", "name": "Visit", "type": "visit",
                                              "config": {"points_awarded": 10}}]})");
  exec("INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) VALUES "
       "('o-bonus', 'Bonus', 'bonus_points', '1.15', '{}', 1, 1)");
  // The customer has no multiplier, so whatever comes on top of the 10 base points is the offer's.
  add_customer({.uuid = "c-1"});
  Cart cart;
  cart.customer_uuid = "c-1";
  cart.lines = {catalogue_line("l-tea", "tea")};
  auto quote = price(cart);
  ASSERT_TRUE(quote.has_value()) << quote.error().message();
  // 10 + 2. An extra that fell just below 1.5 would round to 1 and give 11.
  EXPECT_EQ(quote->points_estimate, 12);
}

// No estimate and an estimate of zero are different answers. Without a customer there is none;
// with one but no loyalty rules the base is 0, and a multiplier of 2 leaves it at 0.
TEST_F(SalePricing, NoCustomerNoEstimateAndNoPointsIsZero) {
  Cart cart;
  cart.lines = {catalogue_line("l-tea", "tea")};
  auto quote = price(cart);
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->points_estimate, std::nullopt);

  add_customer({.uuid = "c-1", .member_multiplier = 2.0});
  cart.customer_uuid = "c-1";
  quote = price(cart);
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->points_estimate, 0);
}

TEST_F(SalePricing, QuoteJsonKeepsFieldOrder) {
  set_changes_cursor(1200);
  Cart cart;
  cart.lines = {catalogue_line("l-soda", "soda")};
  auto quote = price(cart);
  ASSERT_TRUE(quote.has_value());

  // The order is checked on the text because nlohmann's default object sorts its keys when parsed.
  // The search includes the closing quote and colon, so "priced" does not match "priced_at".
  const std::string text = quote->to_json_text();
  const auto keys_at = [&](std::initializer_list<const char*> keys) {
    std::vector<std::size_t> at;
    for (const char* key : keys) at.push_back(text.find(std::string("\"") + key + "\":"));
    return at;
  };
  const auto at = keys_at({"priced", "points_estimate", "catalogue_seq", "priced_at", "aligned_cart"});
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["points_estimate"], nullptr);
  EXPECT_EQ(parsed["catalogue_seq"], 1200);
  EXPECT_EQ(parsed["priced_at"], 1'760'000'000'000);
  EXPECT_EQ(parsed["aligned_cart"], quote->aligned_cart->to_value());
  EXPECT_EQ(parsed["priced"], quote->priced.to_value());

  // An empty aligned cart is written as null, not as a cart without lines.
  quote->aligned_cart.reset();
  EXPECT_EQ(nlohmann::json::parse(quote->to_json_text())["aligned_cart"], nullptr);
}

// Session permissions and approvals stay in separate sets. Three approvals name only two
// permissions, so the merged set has two entries, turned from enum values into their dotted texts.
TEST(GrantedPermissions, CopiesTheSessionAndMergesApprovals) {
  auth::Session session;
  session.permissions = {"tenant.points.void", "custom.text"};
  const std::vector<auth::Approval> approvals{
      {"a1", "manager-1", "Otieno", 1, Permission::StaffActivityView},
      {"a2", "manager-1", "Otieno", 1, Permission::PosCashPayOut},
      {"a3", "manager-2", "Achieng", 1, Permission::StaffActivityView},
  };
  const pricing::PermissionSet set = selling::granted_permissions(session, approvals);
  EXPECT_EQ(set.session, (std::set<std::string, std::less<>>{"custom.text", "tenant.points.void"}));
  EXPECT_EQ(set.approvals,
            (std::set<std::string, std::less<>>{"tenant.pos.cash.pay_out", "tenant.staff.activity.view"}));
}

// The deleted item is missing from the result but does not stop the others. Two teas still give
// 2000, since the price is for one unit, and the soda's bottle gets no entry of its own.
TEST_F(SalePricing, LineUnitPricesPriceEachLineAlone) {
  Cart cart;
  cart.lines = {catalogue_line("l-tea", "tea", 2000), catalogue_line("l-gone", "deleted"),
                custom_line("l-custom", 4500), catalogue_line("l-soda", "soda")};
  cart.sale_discount_cents = 100000;  // would fail the whole cart

  auto prices = selling::line_unit_prices(conn, cart);
  ASSERT_TRUE(prices.has_value());
  EXPECT_EQ(*prices, (selling::LineUnitPrices{{"l-custom", 4500}, {"l-soda", 5000}, {"l-tea", 2000}}));
}

// The tea could be priced, but the unknown customer spoils the whole cart. The call still
// succeeds, so a caller must read an empty result as no prices known.
TEST_F(SalePricing, LineUnitPricesOfAnUnpriceableCartAreEmpty) {
  Cart cart;
  cart.customer_uuid = "unknown";
  cart.lines = {catalogue_line("l-tea", "tea")};
  auto prices = selling::line_unit_prices(conn, cart);
  ASSERT_TRUE(prices.has_value());
  EXPECT_TRUE(prices->empty());
}

}  // namespace
}  // namespace sale_pricing_test
