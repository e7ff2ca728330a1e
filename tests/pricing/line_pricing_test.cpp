/*
 * Checks price_lines, which turns a cart and a pricing context into priced lines and resolved
 * redemptions, or into one PricingError. Most tests start from OneLine, let an arrange function
 * change the item, cart line, context or permissions, and pass their cases to expect_prices or
 * expect_errors. Redemption tests use Shop and cart_of, as they need several lines and rewards.
 * Quantities and unit factors are in thousandths and prices in cents. Catalogue lines are priced
 * on a plain, per-unit, single-unit or measured path, chosen by features, pricing type and units,
 * and the rules for quantity, price changes and stock differ between these paths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pricing/engine_steps.hpp"
#include "tests/pricing/largest_amount.hpp"

namespace line_pricing_test {

namespace {

using namespace pricing;
using catalogue::ItemKind;
using catalogue::PriceUnit;
using catalogue::PricingType;
using pricing::engine::price_lines;

// Taken from the pricing code's own constant, so the permission granted in these tests cannot
// drift from the one that is checked.
const std::string kChangePrices(kChangePricesPermission);

// Leaves stock tracking and tax type unset. That is why most cases on the plain path expect a
// stock quantity of 0.
CatalogueItem plain_item(std::string uuid = "i1", std::int64_t price_cents = 15000) {
  CatalogueItem item;
  item.uuid = std::move(uuid);
  item.name = "Soda";
  item.kind = ItemKind::Product;
  item.price_cents = price_cents;
  item.is_active = true;
  return item;
}

// The line uuid is built before item_uuid is moved into the line; the other way round it would
// come out as "l-" with nothing after it.
CartLine line_of(std::string item_uuid, std::int64_t quantity = 1000) {
  CartLine line;
  line.line_uuid = "l-" + item_uuid;
  line.item = CartLineItem{CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt}};
  line.quantity = Quantity{quantity};
  return line;
}

// A custom line has no catalogue price, so its price travels in the override field, and nullopt
// there means that no price was given.
CartLine custom_line(std::string name, std::optional<std::int64_t> price, std::int64_t quantity = 1000) {
  CartLine line;
  line.line_uuid = "l-custom";
  line.item = CartLineItem{CartLineItem::Custom{std::move(name), std::nullopt}};
  line.quantity = Quantity{quantity};
  line.unit_price_override_cents = price;
  return line;
}

Unit unit(std::string symbol, bool allows_decimals) {
  return Unit{"u-" + symbol, symbol + " unit", symbol, allows_decimals};
}

// A sale unit of the item holding `factor_milli` thousandths of its stock unit.
ItemUnit sale_unit(std::string uuid, std::int64_t factor_milli, std::string symbol) {
  // Belongs to no variant and has no price of its own, so its price comes from the factor: 6000 on
  // an item of 15000 cents gives 90000. Its unit allows no decimals, which matters when a fraction
  // or an amount of money is sold.
  return ItemUnit{std::move(uuid), std::nullopt, factor_milli, std::nullopt, true, unit(std::move(symbol), false)};
}

PricingError err(auto kind) { return PricingError{std::move(kind)}; }

// One catalogue item and one cart line, priced on a business whose switches each case sets.
struct OneLine {
  CatalogueItem item = plain_item();
  CartLine line = line_of("i1");
  PricingContext context;
  PermissionSet permissions;

  // Adds to the features already on, so helpers that each switch one on can be combined. Tests
  // that need a feature off assign a new set instead.
  void feature(BusinessFeature f) { context.settings.features = context.settings.features.with(f); }
  void may_change_prices() { permissions.session.insert(kChangePrices); }

  // The item goes into a copy of the context at this point, not earlier, so that changes made by
  // the arrange function count. Working on the copy also lets a test change the line and price it
  // again.
  std::expected<PricedLine, PricingError> price() const {
    PricingContext priced_in = context;
    priced_in.catalogue.insert(item);
    Cart cart;
    cart.lines = {line};
    auto got = price_lines(priced_in, permissions, cart);
    if (!got) return std::unexpected(got.error());
    return got->lines.at(0);
  }
};

using Arrange = void (*)(OneLine&);

// Arrange is a plain function pointer, so the lambdas in the tables cannot capture anything;
// whatever a case needs must be set on the OneLine it receives.
struct ErrorCase {
  std::string_view name;
  Arrange arrange;
  PricingError want;
};

// Each case gets a new OneLine, so no setting leaks from one case into the next. A failed ASSERT
// leaves just this helper: the remaining cases are skipped, but the calling test goes on.
void expect_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    OneLine shop;
    c.arrange(shop);
    const auto got = shop.price();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name << ": got " << got.error().message();
  }
}

// What a line that prices comes to.
struct Priced {
  // Both quantities are in thousandths and both prices in cents. price_cents is the amount for the
  // line, which can differ from unit price times quantity when a minimum charge or an embedded
  // price applies.
  std::int64_t quantity = 0;
  std::int64_t unit_price_cents = 0;
  std::int64_t price_cents = 0;
  std::int64_t stock_quantity = 0;
};

struct PriceCase {
  std::string_view name;
  Arrange arrange;
  Priced want;
};

// An error ends the run at once, as there is no line to read, while a wrong number is reported and
// the other numbers and cases are still checked.
void expect_prices(std::span<const PriceCase> cases) {
  for (const auto& c : cases) {
    OneLine shop;
    c.arrange(shop);
    const auto got = shop.price();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->quantity.thousandths, c.want.quantity) << c.name;
    EXPECT_EQ(got->unit_price_cents, c.want.unit_price_cents) << c.name;
    EXPECT_EQ(got->price_cents, c.want.price_cents) << c.name;
    EXPECT_EQ(got->stock_quantity.thousandths, c.want.stock_quantity) << c.name;
  }
}

// ---- Guards and redemptions ------------------------------------------------------------------------

struct Shop {
  PricingContext context;
  PermissionSet permissions;

  // Rewards are switched on here because price_lines refuses a cart with redemptions otherwise.
  // The cake costs 40000 against 15000 for i1, so a reward line priced from the wrong item shows
  // up.
  Shop() {
    context.catalogue.insert(plain_item("i1", 15000));
    context.catalogue.insert(plain_item("cake", 40000));
    context.settings.features = context.settings.features.with(BusinessFeature::CheckoutRewards);
  }
  // stamp_card is the uuid that a redemption must give to reach a stamp card reward, and ready is
  // how many times that card can be redeemed.
  void reward(std::string uuid, std::string type, std::optional<std::string> item_uuid = std::nullopt,
              std::optional<std::string> stamp_card = std::nullopt, std::int64_t ready = 0) {
    Reward r;
    r.uuid = std::move(uuid);
    r.name = "Reward " + r.uuid;
    r.reward_type = std::move(type);
    r.item_uuid = std::move(item_uuid);
    r.stamp_progress_uuid = std::move(stamp_card);
    r.stamp_rewards_ready = ready;
    context.rewards.push_back(std::move(r));
  }
};

// The lines share one uuid and one item, so the redemption tests tell them apart by index.
Cart cart_of(std::size_t lines, std::vector<CartRedemption> redemptions = {}) {
  Cart cart;
  for (std::size_t i = 0; i < lines; ++i) cart.lines.push_back(line_of("i1"));
  cart.redemptions = std::move(redemptions);
  return cart;
}

// line_index counts from 0 and picks an existing cart line to be made free; without it a free item
// becomes a line of its own.
CartRedemption by_reward(std::string uuid, std::optional<std::uint64_t> line_index = std::nullopt) {
  return CartRedemption{std::move(uuid), std::nullopt, line_index, std::nullopt};
}

// The reward uuid is filled with one that exists nowhere, so a lookup that preferred it over the
// card would fail.
CartRedemption by_stamp_card(std::string card) {
  return CartRedemption{"not-looked-at", std::move(card), std::nullopt, std::nullopt};
}

// The rows fix the order of the guards. An empty cart is reported before the missing rewards
// feature, and the missing feature before the unknown reward. The limit is 100 cart lines, and the
// error carries that limit rather than the count found.
TEST(LinePricing, GuardsTheCartAsAWholeBeforeAnyRedemption) {
  const Shop rewards_on;
  Shop rewards_off;
  rewards_off.context.settings.features = {};
  const struct {
    std::string_view name;
    const Shop* shop;
    Cart cart;
    std::optional<PricingError> want;
  } cases[] = {
      {"no lines, even with a redemption", &rewards_off, cart_of(0, {by_reward("nowhere")}), err(perr::EmptyCart{})},
      {"100 lines", &rewards_on, cart_of(100), std::nullopt},
      {"101 lines", &rewards_on, cart_of(101), err(perr::TooManyLines{100})},
      {"redemption without checkout rewards", &rewards_off, cart_of(1, {by_reward("nowhere")}),
       err(perr::RewardsOff{})},
  };
  for (const auto& c : cases) {
    const auto got = price_lines(c.shop->context, c.shop->permissions, c.cart);
    if (c.want) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.want) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->lines.size(), c.cart.lines.size()) << c.name;
    }
  }
}

// The number in each error is the place in the redemption list, not a cart line. The card has one
// reward ready, so its first use passes and the second, at position 1, is refused. With three
// lines the indexes end at 2, so an index of 3 has no line.
TEST(LinePricing, RedemptionsThatCannotBeResolvedNameTheirPosition) {
  Shop shop;
  shop.reward("r-off", "discount_fixed");
  shop.reward("r-card", "stamp_card", std::nullopt, "card-1", 1);
  shop.reward("r-unit", "free_item");
  const struct {
    std::string_view name;
    std::vector<CartRedemption> redemptions;
    PricingError want;
  } cases[] = {
      {"unknown reward", {by_reward("r-off"), by_reward("r-nowhere")}, err(perr::RewardNotFound{1})},
      {"neither reward nor card", {CartRedemption{}}, err(perr::RewardNotFound{0})},
      // A stamp card's reward is found only through its card.
      {"stamp card reward by its uuid", {by_reward("r-card")}, err(perr::RewardNotFound{0})},
      {"unknown card", {by_stamp_card("card-2")}, err(perr::RewardNotFound{0})},
      {"card with one reward ready used twice",
       {by_stamp_card("card-1"), by_stamp_card("card-1")},
       err(perr::RewardNotReady{1})},
      {"free unit on line 3 of 3", {by_reward("r-unit", 3)}, err(perr::RewardLineMissing{0})},
  };
  for (const auto& c : cases) {
    const auto got = price_lines(shop.context, shop.permissions, cart_of(3, c.redemptions));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
  // A business with no rewards at all must give the same error as one that lacks the reward asked
  // for.
  Shop empty;
  const auto got = price_lines(empty.context, empty.permissions, cart_of(1, {by_reward("r-off")}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), err(perr::RewardNotFound{0}));
}

TEST(LinePricing, RedemptionsResolveToTheirKindAndLine) {
  Shop shop;
  shop.reward("r-off", "discount_percent", "cake");  // a discount even with an item
  shop.reward("r-unit", "free_item", "cake");
  shop.reward("r-cake", "free_item", "cake");
  shop.reward("r-mug", "gift");
  shop.reward("r-card", "stamp_card", "cake", "card-1", 2);
  // The same reward is redeemed twice, once with a generated line uuid and once with a given one,
  // and both must yield their own line.
  auto named_line = by_reward("r-cake");
  named_line.free_line_uuid = "free-1";
  const Cart cart = cart_of(2, {by_reward("r-off"), by_reward("r-unit", 1), by_reward("r-cake"), by_reward("r-mug"),
                                by_stamp_card("card-1"), named_line});
  const auto got = price_lines(shop.context, shop.permissions, cart);
  ASSERT_TRUE(got.has_value()) << got.error().message();

  // r-unit and r-cake are the same sort of reward; the line index in the redemption makes one a
  // free unit and the other a free line. The cart has two lines, so free lines get indexes 2, 3
  // and 4 in the order of their redemptions. A discount and a handed-over gift point to no line.
  const struct {
    std::string_view reward;
    RedemptionKind kind;
    std::optional<std::size_t> line_index;
  } want[] = {
      {"r-off", RedemptionKind::Discount, std::nullopt}, {"r-unit", RedemptionKind::FreeUnit, 1},
      {"r-cake", RedemptionKind::FreeLine, 2},           {"r-mug", RedemptionKind::HandedOver, std::nullopt},
      {"r-card", RedemptionKind::FreeLine, 3},           {"r-cake", RedemptionKind::FreeLine, 4},
  };
  ASSERT_EQ(got->redemptions.size(), std::size(want));
  for (std::size_t p = 0; p < std::size(want); ++p) {
    const auto& r = got->redemptions[p];
    EXPECT_EQ(r.reward->uuid, want[p].reward) << p;
    EXPECT_EQ(r.position, p);
    EXPECT_EQ(r.kind, want[p].kind) << p;
    EXPECT_EQ(r.line_index, want[p].line_index) << p;
  }

  // Reward lines follow the cart's own, priced at the item's price.
  ASSERT_EQ(got->lines.size(), 5u);
  const struct {
    std::size_t index;
    std::string_view line_uuid;
  } reward_lines[] = {{2, "r-cake-2"}, {3, "r-card-4"}, {4, "free-1"}};
  for (const auto& w : reward_lines) {
    const PricedLine& line = got->lines[w.index];
    EXPECT_EQ(line.index, w.index);
    EXPECT_EQ(line.line_uuid, w.line_uuid);
    EXPECT_EQ(line.item_uuid, "cake");
    EXPECT_EQ(line.price_cents, 40000);
    EXPECT_EQ(line.quantity, Quantity{1000});
    EXPECT_TRUE(line.added_by_reward);
    // Indexes past the cart's own lines must be looked up among the reward lines, so later steps
    // can use one index for both.
    EXPECT_EQ(engine::working_line(cart, *got, w.index).line_uuid, w.line_uuid);
  }
  EXPECT_EQ(got->lines[2].discount_reason, "Reward r-cake");
  EXPECT_FALSE(got->lines[0].added_by_reward);
  EXPECT_FALSE(got->lines[1].added_by_reward);
}

TEST(LinePricing, AFreeItemRewardAtPositionZeroTakesTheRewardUuidAndZero) {
  Shop shop;
  shop.reward("r-cake", "free_item", "cake");
  const auto got = price_lines(shop.context, shop.permissions, cart_of(1, {by_reward("r-cake")}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->lines.size(), 2u);
  EXPECT_EQ(got->lines[1].line_uuid, "r-cake-0");
  EXPECT_EQ(got->lines[1].price_cents, 40000);
  EXPECT_TRUE(got->lines[1].added_by_reward);
}

// The error uses the index the free line would have had, 2 after two cart lines, and not the
// redemption's position 0.
TEST(LinePricing, AFreeLineForAnUnknownItemNamesTheRewardLine) {
  Shop shop;
  shop.reward("r-gone", "free_item", "gone");
  const auto got = price_lines(shop.context, shop.permissions, cart_of(2, {by_reward("r-gone")}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), err(perr::ItemNotFound{2, "gone"}));
}

// ---- Catalogue lines: item, variant and sale unit ---------------------------------------------------

void with_variant(OneLine& s, bool active) {
  // The variant carries neither a price nor a tax type, so the item's own apply until a case sets
  // them. The cart line is pointed at it as well.
  s.item.variants.push_back(CatalogueVariant{"v1", "Large", std::nullopt, std::nullopt, active});
  std::get<CartLineItem::Catalogue>(s.line.item.source).variant_uuid = "v1";
}

// The uuid is copied to the cart line before the unit is moved into the item.
void with_sale_unit(OneLine& s, ItemUnit u) {
  std::get<CartLineItem::Catalogue>(s.line.item.source).item_unit_uuid = u.uuid;
  s.item.units.push_back(std::move(u));
}

TEST(LinePricing, ChecksTheItemVariantAndSaleUnitInOrder) {
  // A case with two reasons to fail shows which check comes first. A unit that cannot be sold is
  // reported as such although units of measure are off too, so that feature is checked after the
  // unit itself. For an inactive item, a link to another line is no excuse unless the item is a
  // deposit.
  const ErrorCase cases[] = {
      {"unknown item", [](OneLine& s) { s.line = line_of("gone"); }, err(perr::ItemNotFound{0, "gone"})},
      {"inactive item", [](OneLine& s) { s.item.is_active = false; }, err(perr::ItemInactive{0, "i1"})},
      {"inactive item on a deposit line that is no deposit item",
       [](OneLine& s) {
         s.item.is_active = false;
         s.line.deposit_for_line_uuid = "l-beer";
       },
       err(perr::ItemInactive{0, "i1"})},
      {"unknown variant", [](OneLine& s) { std::get<CartLineItem::Catalogue>(s.line.item.source).variant_uuid = "v9"; },
       err(perr::VariantNotFound{0, "v9"})},
      {"inactive variant", [](OneLine& s) { with_variant(s, false); }, err(perr::ItemInactive{0, "v1"})},
      {"unknown unit", [](OneLine& s) { std::get<CartLineItem::Catalogue>(s.line.item.source).item_unit_uuid = "iu9"; },
       err(perr::UnitNotFound{0, "iu9"})},
      {"unit of another variant",
       [](OneLine& s) {
         // The unit belongs to v2 while the line sells v1, and a unit of another variant counts as
         // not found.
         auto u = sale_unit("iu1", 6000, "pk");
         u.variant_uuid = "v2";
         with_sale_unit(s, std::move(u));
         with_variant(s, true);
       },
       err(perr::UnitNotFound{0, "iu1"})},
      {"unit that cannot be sold",
       [](OneLine& s) {
         auto u = sale_unit("iu1", 6000, "pk");
         u.can_sell = false;
         with_sale_unit(s, std::move(u));
       },
       err(perr::UnitNotSellable{0, "iu1"})},
      {"sale unit without units of measure", [](OneLine& s) { with_sale_unit(s, sale_unit("iu1", 6000, "pk")); },
       err(perr::UnitsOff{0})},
  };
  expect_errors(cases);
}

TEST(LinePricing, InactiveItemsSellOnDepositLinesAndOpenBills) {
  // An inactive item may still be sold as the deposit of another line, or on an open bill, where
  // an inactive variant passes too. The last row is the accepted counterpart of the mismatched
  // unit above: six stock units at 15000 make 90000.
  const PriceCase cases[] = {
      {"deposit item on a deposit line",
       [](OneLine& s) {
         s.item.is_active = false;
         s.item.is_deposit = true;
         s.line.deposit_for_line_uuid = "l-beer";
       },
       {1000, 15000, 15000, 0}},
      {"bill mode, item and variant inactive",
       [](OneLine& s) {
         s.item.is_active = false;
         with_variant(s, false);
         s.context.settings.bill_mode = true;
       },
       {1000, 15000, 15000, 0}},
      {"a variant's unit with that variant",
       [](OneLine& s) {
         s.feature(BusinessFeature::UnitsOfMeasure);
         auto u = sale_unit("iu1", 6000, "pk");
         u.variant_uuid = "v1";
         with_sale_unit(s, std::move(u));
         with_variant(s, true);
       },
       {1000, 90000, 90000, 6000}},
  };
  expect_prices(cases);
}

TEST(LinePricing, StartsTheLineFromTheCatalogueAndTheCartLine) {
  OneLine s;
  s.feature(BusinessFeature::UnitsOfMeasure);
  // Item and variant have different tax types, so the result shows that the variant's E wins over
  // the item's B.
  s.item.tax_type = tax::TaxType::B;
  s.item.tracks_stock = true;
  s.item.age_restricted = true;
  s.item.stock_unit = unit("btl", false);
  s.item.package_items = {PackageItem{std::nullopt, "svc-1", "Wash", 1, {}}};
  s.item.variants.push_back(CatalogueVariant{"v1", "Large", std::nullopt, tax::TaxType::E, true});
  with_sale_unit(s, sale_unit("iu1", 6000, "pk"));
  auto& source = std::get<CartLineItem::Catalogue>(s.line.item.source);
  source.variant_uuid = "v1";
  s.line.discount_cents = 700;
  s.line.discount_reason = "loyal";
  s.line.scanned_barcode = "600123";
  s.line.deposit_for_line_uuid = "l-0";
  // 130 characters, each two bytes: the note keeps the first 120 characters.
  std::string note;
  for (int i = 0; i < 130; ++i) note += "é";
  s.line.note = note;

  const auto got = s.price();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "Soda (Large)");
  EXPECT_EQ(got->kind, ItemKind::Product);
  EXPECT_FALSE(got->is_custom);
  EXPECT_EQ(got->item_uuid, "i1");
  EXPECT_EQ(got->variant_uuid, "v1");
  EXPECT_EQ(got->item_unit_uuid, "iu1");
  EXPECT_EQ(got->unit_factor_milli, 6000);
  EXPECT_EQ(got->unit_symbol, "pk");
  EXPECT_EQ(got->tax_code, tax::TaxType::E);
  // The typed discount is only carried along here. discount_cents stays 0 until the discount step
  // has checked the amount against the line.
  EXPECT_EQ(got->staff_discount_cents, 700);
  EXPECT_EQ(got->discount_cents, 0);
  EXPECT_EQ(got->discount_reason, "loyal");
  EXPECT_EQ(got->scanned_barcode, "600123");
  EXPECT_EQ(got->deposit_for_line_uuid, "l-0");
  // 120 characters of two bytes are 240 bytes. Cutting after 120 bytes would keep half of the
  // text.
  EXPECT_EQ(got->note, note.substr(0, 240));
  EXPECT_TRUE(got->tracks_stock);
  EXPECT_TRUE(got->age_restricted);
  EXPECT_FALSE(got->is_deposit);
  EXPECT_EQ(got->package_items, s.item.package_items);
  EXPECT_FALSE(got->amount_cents);
  EXPECT_FALSE(got->per_unit);
}

// The tax type comes from the variant, then the item, then the business, and is D when none of
// them sets one. The unit symbol comes from the sale unit, then the stock unit, and an empty
// symbol counts as none. The variant in the third row has no tax type, so the item's A must show
// through it.
TEST(LinePricing, TaxTypeAndUnitSymbolFallBackInOrder) {
  const struct {
    std::string_view name;
    Arrange arrange;
    tax::TaxType tax_code;
    std::optional<std::string> unit_symbol;
  } cases[] = {
      {"nothing set", [](OneLine&) {}, tax::TaxType::D, std::nullopt},
      {"business default", [](OneLine& s) { s.context.settings.default_tax_type = tax::TaxType::C; }, tax::TaxType::C,
       std::nullopt},
      {"item's tax type and stock unit",
       [](OneLine& s) {
         s.item.tax_type = tax::TaxType::A;
         s.item.stock_unit = unit("kg", true);
         with_variant(s, true);
       },
       tax::TaxType::A, "kg"},
      {"stock unit without a symbol", [](OneLine& s) { s.item.stock_unit = unit("", true); }, tax::TaxType::D,
       std::nullopt},
  };
  for (const auto& c : cases) {
    OneLine s;
    c.arrange(s);
    const auto got = s.price();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->tax_code, c.tax_code) << c.name;
    EXPECT_EQ(got->unit_symbol, c.unit_symbol) << c.name;
  }
}

// ---- Plain path ------------------------------------------------------------------------------------

void range_500_to_1000(OneLine& s) {
  // The item's ordinary price is also the bottom of its range, and max_price_cents is the top.
  s.item.price_cents = 500;
  s.item.pricing_type = PricingType::Range;
  s.item.max_price_cents = 1000;
}

TEST(LinePricing, PriceChangesPassWithinARangeOrWithThePermission) {
  // Both ends of the range are allowed without the permission. With the permission a price may
  // leave the range, or fall to 0.
  const PriceCase prices[] = {
      {"catalogue price", [](OneLine& s) { range_500_to_1000(s); }, {1000, 500, 500, 0}},
      {"range bottom",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 500;
       },
       {1000, 500, 500, 0}},
      {"within the range",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 800;
       },
       {1000, 800, 800, 0}},
      {"range top",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 1000;
       },
       {1000, 1000, 1000, 0}},
      {"above the range with the permission",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 1200;
         s.may_change_prices();
       },
       {1000, 1200, 1200, 0}},
      {"fixed item at 0 with the permission",
       [](OneLine& s) {
         s.line.unit_price_override_cents = 0;
         s.may_change_prices();
       },
       {1000, 0, 0, 0}},
      {"variant priced at 0 on a range item",
       [](OneLine& s) {
         range_500_to_1000(s);
         with_variant(s, true);
         // A variant price of 0 is a real price, not a missing one, so it replaces the item's 500.
         s.item.variants[0].price_cents = 0;
       },
       {1000, 0, 0, 0}},
      {"embedded price beside an override",
       [](OneLine& s) {
         // The embedded price becomes the amount of the line, while the override stays as its unit
         // price. An override of 99 on a fixed item would need the permission by itself, but does
         // not beside an embedded price.
         s.line.unit_price_override_cents = 99;
         s.line.embedded_price_cents = 4321;
       },
       {1000, 99, 4321, 0}},
  };
  expect_prices(prices);

  // The error reports the range the cashier could have used. The top is left out when the item has
  // no range, or when the top is not above the price, as with 500 and 500.
  const ErrorCase errors[] = {
      {"above the range",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 1200;
       },
       err(perr::PriceNeedsApproval{0, 500, 1000})},
      {"below the range",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.line.unit_price_override_cents = 400;
       },
       err(perr::PriceNeedsApproval{0, 500, 1000})},
      {"range top not above the price",
       [](OneLine& s) {
         range_500_to_1000(s);
         s.item.max_price_cents = 500;
         s.line.unit_price_override_cents = 600;
       },
       err(perr::PriceNeedsApproval{0, 500, std::nullopt})},
      {"fixed item", [](OneLine& s) { s.line.unit_price_override_cents = 14000; },
       err(perr::PriceNeedsApproval{0, 15000, std::nullopt})},
      // The variant's price drops the range: the old range no longer counts.
      {"variant priced at 0 on a range item, overridden",
       [](OneLine& s) {
         range_500_to_1000(s);
         with_variant(s, true);
         s.item.variants[0].price_cents = 0;
         s.line.unit_price_override_cents = 600;
       },
       err(perr::PriceNeedsApproval{0, 0, std::nullopt})},
      {"below zero, even with the permission",
       [](OneLine& s) {
         // The sign is checked apart from the permission, so holding the permission does not let a
         // negative price through.
         s.line.unit_price_override_cents = -1;
         s.may_change_prices();
       },
       err(perr::PriceBelowZero{0})},
      {"embedded price below zero", [](OneLine& s) { s.line.embedded_price_cents = -5; }, err(perr::PriceBelowZero{0})},
  };
  expect_errors(errors);
}

TEST(LinePricing, QuantityRulesOfThePlainPathFollowTheBusiness) {
  // Retail sells one unit at a time; a service business may sell several of a product, the
  // QuantityOnAnyItem feature lifts the limit for services too, and an open bill takes fractions.
  // The largest quantity is 100000 units, or 100'000'000 thousandths, and it is itself allowed.
  const PriceCase prices[] = {
      {"service business, whole product quantity",
       [](OneLine& s) {
         s.context.settings.is_service_business = true;
         s.line.quantity = Quantity{2000};
       },
       {2000, 15000, 30000, 0}},
      {"kind text \"Service\" reads as a product",
       [](OneLine& s) {
         s.context.settings.is_service_business = true;
         // Kind texts compare exactly. If "Service" were read as a service, this business would
         // refuse the quantity of 3.
         s.item.kind = ItemKind::parse("Service").value_or(ItemKind::Product);
         s.line.quantity = Quantity{3000};
       },
       {3000, 15000, 45000, 0}},
      {"quantity on any item",
       [](OneLine& s) {
         s.feature(BusinessFeature::QuantityOnAnyItem);
         s.item.kind = ItemKind::Service;
         s.line.quantity = Quantity{100'000'000};
       },
       {100'000'000, 15000, 1'500'000'000, 0}},
      {"open bill, any quantity",
       [](OneLine& s) {
         s.context.settings.bill_mode = true;
         s.line.quantity = Quantity{2333};
       },
       {2333, 15000, 34995, 0}},
      {"embedded price, no quantity rule",
       [](OneLine& s) {
         s.line.quantity = Quantity{2500};
         s.line.embedded_price_cents = 777;
       },
       {2500, 15000, 777, 0}},
      {"rounded half away from zero",
       [](OneLine& s) {
         // Bill mode is there to let the fraction in. 1.5 units at 3 cents are 4.5 cents, which
         // rounds to 5.
         s.context.settings.bill_mode = true;
         s.item.price_cents = 3;
         s.line.quantity = Quantity{1500};
       },
       {1500, 3, 5, 0}},
      {"stock in whole units times the factor",
       [](OneLine& s) {
         // The price uses the exact 2.5, giving 37500, while the stock is counted in whole units
         // and rounds up to 3.
         s.context.settings.bill_mode = true;
         s.item.tracks_stock = true;
         s.line.quantity = Quantity{2500};
       },
       {2500, 15000, 37500, 3000}},
  };
  expect_prices(prices);

  // A quantity outside the range is reported as such even in retail, where it would break the
  // single-unit rule as well. Open bills drop the rules on whole and single quantities but keep
  // the range, so zero fails there too.
  const ErrorCase errors[] = {
      {"retail, quantity 2", [](OneLine& s) { s.line.quantity = Quantity{2000}; }, err(perr::QuantityNotAllowed{0})},
      {"service business, a service item",
       [](OneLine& s) {
         s.context.settings.is_service_business = true;
         s.item.kind = ItemKind::Service;
         s.line.quantity = Quantity{2000};
       },
       err(perr::QuantityNotAllowed{0})},
      {"service business, 2.5",
       [](OneLine& s) {
         s.context.settings.is_service_business = true;
         s.line.quantity = Quantity{2500};
       },
       err(perr::QuantityMustBeWhole{0})},
      {"quantity on any item, 0.5",
       [](OneLine& s) {
         s.feature(BusinessFeature::QuantityOnAnyItem);
         s.line.quantity = Quantity{500};
       },
       err(perr::QuantityMustBeWhole{0})},
      {"above 100000", [](OneLine& s) { s.line.quantity = Quantity{100'000'001}; }, err(perr::QuantityOutOfRange{0})},
      {"zero", [](OneLine& s) { s.line.quantity = Quantity{0}; }, err(perr::QuantityOutOfRange{0})},
      {"zero on an open bill",
       [](OneLine& s) {
         s.context.settings.bill_mode = true;
         s.line.quantity = Quantity{0};
       },
       err(perr::QuantityOutOfRange{0})},
      {"amount beyond 64 bits",
       [](OneLine& s) {
         s.feature(BusinessFeature::QuantityOnAnyItem);
         // The unit price fits by itself; 2000 units of it come to about twice the largest amount.
         // This path reports an overflow instead of holding the value at the limit.
         s.item.price_cents = kLargest / 1000;
         s.line.quantity = Quantity{2'000'000};
       },
       err(perr::Overflow{})},
      {"sold by money without units of measure", [](OneLine& s) { s.line.amount_cents = 500; },
       err(perr::NotSoldByWeight{0})},
      {"sold by money without a unit",
       [](OneLine& s) {
         // The feature alone is not enough: without a sale unit or stock unit there is no measure
         // that the money could buy.
         s.feature(BusinessFeature::UnitsOfMeasure);
         s.line.amount_cents = 500;
       },
       err(perr::NotSoldByWeight{0})},
  };
  expect_errors(errors);
}

// ---- Per-unit and single-unit paths ----------------------------------------------------------------

void per_unit(OneLine& s, PriceUnit unit, std::int64_t price_cents, std::int64_t quantity) {
  // Switches the feature on together with the item's pricing type, as the per-unit path needs
  // both.
  s.feature(BusinessFeature::PerUnitPricing);
  s.item.pricing_type = PricingType::PerUnit;
  s.item.price_unit = unit;
  s.item.price_cents = price_cents;
  s.line.quantity = Quantity{quantity};
}

TEST(LinePricing, PerUnitLinesArePricedByTheirMeasure) {
  // Measures are rounded to hundredths before pricing: 2345 becomes 2350, and 2.35 * 1500 = 3525,
  // whereas 2344 becomes 2340 and gives 3510. Pieces round up to a whole one, so 0.2 is charged as
  // 1. A minimum charge raises the amount of the line but leaves the unit price and measure alone.
  // The per_unit record repeats the rounded quantity, not the one typed.
  const struct {
    std::string_view name;
    Arrange arrange;
    Priced want;
    PerUnit per_unit;
    std::optional<std::int64_t> amount_cents;
  } cases[] = {
      {"2.345 sqm rounds up",
       [](OneLine& s) { per_unit(s, PriceUnit::Sqm, 1500, 2345); },
       {2350, 1500, 3525, 0},
       {Quantity{2350}, PriceUnit::Sqm, 1500},
       std::nullopt},
      {"2.344 sqm rounds down",
       [](OneLine& s) { per_unit(s, PriceUnit::Sqm, 1500, 2344); },
       {2340, 1500, 3510, 0},
       {Quantity{2340}, PriceUnit::Sqm, 1500},
       std::nullopt},
      {"minimum charge",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Sqm, 1500, 2345);
         s.item.min_charge_cents = 5000;
       },
       {2350, 1500, 5000, 0},
       {Quantity{2350}, PriceUnit::Sqm, 1500},
       std::nullopt},
      {"amount rounded half away from zero",
       [](OneLine& s) { per_unit(s, PriceUnit::Sqft, 50, 1010); },
       {1010, 50, 51, 0},
       {Quantity{1010}, PriceUnit::Sqft, 50},
       std::nullopt},
      {"a piece counts whole",
       [](OneLine& s) { per_unit(s, PriceUnit::Piece, 700, 200); },
       {1000, 700, 700, 0},
       {Quantity{1000}, PriceUnit::Piece, 700},
       std::nullopt},
      {"override and quantity rule do not apply",
       [](OneLine& s) {
         // 250000 kg is above the limit of the plain path, and an override of 1 without the
         // permission would be refused there. Here the first is accepted and the second is
         // ignored.
         per_unit(s, PriceUnit::Kg, 1000, 250'000'000);
         s.line.unit_price_override_cents = 1;
       },
       {250'000'000, 1000, 250'000'000, 0},
       {Quantity{250'000'000}, PriceUnit::Kg, 1000},
       std::nullopt},
      {"amount held at the largest value",
       [](OneLine& s) { per_unit(s, PriceUnit::Sqm, kLargest, 2000); },
       {2000, kLargest, kLargest, 0},
       {Quantity{2000}, PriceUnit::Sqm, kLargest},
       std::nullopt},
      {"weighed item sold by money",
       [](OneLine& s) {
         // The money fixes the weight: 45000 / 89900 is 0.50056 kg, which gives 501 thousandths.
         // This weight is not rounded to hundredths, and the line charges exactly the 45000 asked
         // for, not the price of 501 grams.
         per_unit(s, PriceUnit::Kg, 89900, 1000);
         s.line.amount_cents = 45000;
       },
       {501, 89900, 45000, 0},
       {Quantity{501}, PriceUnit::Kg, 89900},
       45000},
      {"stock with exact quantities",
       [](OneLine& s) {
         // Stock falls by the rounded measure that was charged, 1260, not by the 1255 typed.
         // Without the exact quantities feature the next case takes nothing from stock.
         per_unit(s, PriceUnit::Kg, 1000, 1255);
         s.item.tracks_stock = true;
         s.feature(BusinessFeature::ExactQuantities);
       },
       {1260, 1000, 1260, 1260},
       {Quantity{1260}, PriceUnit::Kg, 1000},
       std::nullopt},
      {"no stock without exact quantities",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Kg, 1000, 1255);
         s.item.tracks_stock = true;
       },
       {1260, 1000, 1260, 0},
       {Quantity{1260}, PriceUnit::Kg, 1000},
       std::nullopt},
  };
  for (const auto& c : cases) {
    OneLine s;
    c.arrange(s);
    const auto got = s.price();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->quantity.thousandths, c.want.quantity) << c.name;
    EXPECT_EQ(got->unit_price_cents, c.want.unit_price_cents) << c.name;
    EXPECT_EQ(got->price_cents, c.want.price_cents) << c.name;
    EXPECT_EQ(got->stock_quantity.thousandths, c.want.stock_quantity) << c.name;
    EXPECT_EQ(got->per_unit, c.per_unit) << c.name;
    EXPECT_EQ(got->amount_cents, c.amount_cents) << c.name;
  }
}

TEST(LinePricing, PerUnitLinesRefuseMeasuresAndAmountsOutOfRange) {
  // The range is checked after rounding, so 0.004 fails because it becomes 0. kLargest - 2 fails
  // because rounding it up to a whole piece goes past 64 bits.
  const ErrorCase cases[] = {
      {"quantity 0", [](OneLine& s) { per_unit(s, PriceUnit::Sqm, 1500, 0); }, err(perr::QuantityOutOfRange{0})},
      {"measure rounds to 0", [](OneLine& s) { per_unit(s, PriceUnit::Sqm, 1500, 4); },
       err(perr::QuantityOutOfRange{0})},
      {"measure beyond what a quantity holds", [](OneLine& s) { per_unit(s, PriceUnit::Piece, 1500, kLargest - 2); },
       err(perr::QuantityOutOfRange{0})},
      {"money on an area",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Sqm, 1500, 1000);
         s.line.amount_cents = 500;
       },
       err(perr::NotSoldByWeight{0})},
      {"money 0",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Kg, 1500, 1000);
         s.line.amount_cents = 0;
       },
       err(perr::QuantityOutOfRange{0})},
      {"money without a price",
       [](OneLine& s) {
         // With a price of 0 there is nothing to divide the money by, so this is refused before a
         // quantity is worked out.
         per_unit(s, PriceUnit::Kg, 0, 1000);
         s.line.amount_cents = 500;
       },
       err(perr::EmbeddedPriceWithoutUnitPrice{0})},
      {"money buying less than a gram",
       [](OneLine& s) {
         // One cent at 100000 a kilogram buys a hundredth of a gram, which rounds to 0 and is out
         // of range.
         per_unit(s, PriceUnit::Kg, 100000, 1000);
         s.line.amount_cents = 1;
       },
       err(perr::QuantityOutOfRange{0})},
      {"money buying more than 100000 kg, computed in 128 bits",
       [](OneLine& s) {
         // The money is scaled by 1000 before the division, and kLargest times 1000 does not fit
         // in 64 bits. The result must be a range error and not an overflow.
         per_unit(s, PriceUnit::Kg, 1, 1000);
         s.line.amount_cents = kLargest;
       },
       err(perr::QuantityOutOfRange{0})},
  };
  expect_errors(cases);
}

// A per-unit item on a business that does not price by measure.
void single_unit(OneLine& s, std::int64_t quantity) {
  // per_unit switches its feature on, so the features have to be cleared after the call and not
  // before it.
  per_unit(s, PriceUnit::Sqm, 1500, quantity);
  s.context.settings.features = {};
}

TEST(LinePricing, PerUnitItemsWithoutPerUnitPricingSellAsOneUnit) {
  // The item is sold as one unit at its listed price, and the permission works as it does on a
  // fixed item.
  const PriceCase prices[] = {
      {"catalogue price", [](OneLine& s) { single_unit(s, 1000); }, {1000, 1500, 1500, 0}},
      {"override with the permission",
       [](OneLine& s) {
         single_unit(s, 1000);
         s.line.unit_price_override_cents = 2000;
         s.may_change_prices();
       },
       {1000, 2000, 2000, 0}},
      {"price unit \"KG\" is no unit: priced as fixed",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Kg, 1500, 1000);
         // The per-unit feature stays on here; the missing price unit is what sends the line to
         // ordinary pricing.
         s.item.price_unit = PriceUnit::parse("KG");
       },
       {1000, 1500, 1500, 0}},
      {"money not used once the line may be sold by it",
       [](OneLine& s) {
         per_unit(s, PriceUnit::Kg, 1500, 1000);
         // Replaces the whole set, so per-unit pricing goes off as units of measure comes on. The
         // line still charges 1500 and not the 99 cents typed.
         s.context.settings.features = features::FeatureSet{}.with(BusinessFeature::UnitsOfMeasure);
         s.item.stock_unit = unit("kg", true);
         s.line.amount_cents = 99;
       },
       {1000, 1500, 1500, 0}},
  };
  expect_prices(prices);

  const ErrorCase errors[] = {
      // Any cashier could otherwise change the price of such a line.
      {"override without the permission",
       [](OneLine& s) {
         single_unit(s, 1000);
         s.line.unit_price_override_cents = 2000;
       },
       err(perr::PriceNeedsApproval{0, 1500, std::nullopt})},
      {"override below zero",
       [](OneLine& s) {
         // The sign is checked before the permission: without it a negative price is reported as
         // below zero, not as needing approval.
         single_unit(s, 1000);
         s.line.unit_price_override_cents = -1;
       },
       err(perr::PriceBelowZero{0})},
      {"quantity 2", [](OneLine& s) { single_unit(s, 2000); }, err(perr::QuantityNotAllowed{0})},
  };
  expect_errors(errors);
}

// ---- Measured path ---------------------------------------------------------------------------------

// A crate of 24 bottles at 100 cents a bottle, kept in bottles.
void crate(OneLine& s, std::int64_t quantity) {
  // The crate has no price of its own and comes to 24 * 100 = 2400. Neither crate nor bottle
  // allows decimals, so fractions depend on whether whole bottles come out.
  s.feature(BusinessFeature::UnitsOfMeasure);
  s.item.price_cents = 100;
  s.item.tracks_stock = true;
  s.item.stock_unit = unit("btl", false);
  with_sale_unit(s, sale_unit("iu-crate", 24000, "crate"));
  s.line.quantity = Quantity{quantity};
}

// Loose sugar at 15000 cents a kilogram, kept in kilograms with decimals.
void sugar(OneLine& s, std::int64_t quantity) {
  // Has no sale unit, so the stock unit is also the unit sold, and its decimals allow fractions
  // once exact quantities are on.
  s.feature(BusinessFeature::UnitsOfMeasure);
  s.item.price_cents = 15000;
  s.item.tracks_stock = true;
  s.item.stock_unit = unit("kg", true);
  s.line.quantity = Quantity{quantity};
}

TEST(LinePricing, MeasuredLinesPriceTheSaleUnitAndCountStock) {
  // Stock is the quantity times the factor: two crates at 24000 are 48000 thousandths, or 48
  // bottles. A minimum charge lifts a kilogram from 15000 to 20000 without changing the quantity.
  const PriceCase cases[] = {
      {"crate at 24 bottles", [](OneLine& s) { crate(s, 2000); }, {2000, 2400, 4800, 48000}},
      {"unit's own price",
       [](OneLine& s) {
         crate(s, 1000);
         s.item.units[0].price_cents = 2200;
       },
       {1000, 2200, 2200, 24000}},
      {"whole stock units without exact quantities", [](OneLine& s) { sugar(s, 3000); }, {3000, 15000, 45000, 3000}},
      {"fraction with exact quantities and decimals",
       [](OneLine& s) {
         sugar(s, 250);
         s.feature(BusinessFeature::ExactQuantities);
       },
       {250, 15000, 3750, 250}},
      {"half a crate that is 12 whole bottles",
       [](OneLine& s) {
         // 0.5 * 24 is exactly 12 bottles, so half a crate passes although the crate's unit allows
         // no decimals.
         crate(s, 500);
         s.feature(BusinessFeature::ExactQuantities);
       },
       {500, 2400, 1200, 12000}},
      {"fraction with an embedded price",
       [](OneLine& s) {
         // 0.333 * 15000 would be 4995; the embedded price of 5000 is charged as it stands, and
         // stock still follows the quantity.
         sugar(s, 333);
         s.feature(BusinessFeature::ExactQuantities);
         s.line.embedded_price_cents = 5000;
       },
       {333, 15000, 5000, 333}},
      {"sold by money",
       [](OneLine& s) {
         // 5000 / 15000 is a third of a kilogram, which gives 333 thousandths. This replaces the
         // quantity on the cart line, while the amount charged stays 5000.
         sugar(s, 1000);
         s.feature(BusinessFeature::ExactQuantities);
         s.line.amount_cents = 5000;
       },
       {333, 15000, 5000, 333}},
      {"minimum charge",
       [](OneLine& s) {
         sugar(s, 1000);
         s.item.min_charge_cents = 20000;
       },
       {1000, 15000, 20000, 1000}},
      {"price change with the permission",
       [](OneLine& s) {
         crate(s, 1000);
         s.line.unit_price_override_cents = 2000;
         s.may_change_prices();
       },
       {1000, 2000, 2000, 24000}},
      {"untracked item counts the measure",
       [](OneLine& s) {
         // Unlike the plain path, where an untracked item has a stock quantity of 0, this path
         // reports the measure either way.
         crate(s, 1000);
         s.item.tracks_stock = false;
       },
       {1000, 2400, 2400, 24000}},
  };
  expect_prices(cases);
}

TEST(LinePricing, MeasuredLinesRefuseFractionsAndChangesTheBusinessDoesNotAllow) {
  // The symbol in a fraction error shows which check refused the line. It names the unit sold when
  // fractions are not allowed at all, and the stock unit when the quantity converts to a part of
  // one. A unit without a symbol is named "pc".
  const ErrorCase cases[] = {
      {"half a crate without exact quantities", [](OneLine& s) { crate(s, 500); },
       err(perr::FractionNotAllowed{0, "crate"})},
      {"fraction of a unit without a symbol",
       [](OneLine& s) {
         sugar(s, 500);
         s.item.stock_unit->symbol.clear();
       },
       err(perr::FractionNotAllowed{0, "pc"})},
      {"a third of a crate is no whole bottle",
       [](OneLine& s) {
         // 0.333 * 24 is 7.992 bottles, and a bottle cannot be split.
         crate(s, 333);
         s.feature(BusinessFeature::ExactQuantities);
       },
       err(perr::FractionNotAllowed{0, "btl"})},
      {"fraction without a sale unit and without decimals",
       [](OneLine& s) {
         sugar(s, 500);
         s.item.stock_unit = unit("bag", false);
         s.feature(BusinessFeature::ExactQuantities);
       },
       err(perr::FractionNotAllowed{0, "bag"})},
      {"whole sale units that are parts of a stock unit",
       [](OneLine& s) {
         // The quantity is a whole 1, but the pack now holds half a bottle, so the check has to
         // look at the converted quantity as well.
         crate(s, 1000);
         s.item.units[0].factor_milli = 500;
       },
       err(perr::FractionNotAllowed{0, "btl"})},
      {"quantity 0", [](OneLine& s) { crate(s, 0); }, err(perr::QuantityOutOfRange{0})},
      {"above 100000", [](OneLine& s) { sugar(s, 100'000'001); }, err(perr::QuantityOutOfRange{0})},
      {"override below zero",
       [](OneLine& s) {
         crate(s, 1000);
         s.line.unit_price_override_cents = -1;
       },
       err(perr::PriceBelowZero{0})},
      {"embedded price below zero",
       [](OneLine& s) {
         crate(s, 1000);
         s.line.embedded_price_cents = -1;
       },
       err(perr::PriceBelowZero{0})},
      // No range allowance on this path.
      {"price change without the permission",
       [](OneLine& s) {
         // 2500 is compared with the crate's own 2400, and the item's range up to 500 is left out
         // of the error. The same change is accepted above once the permission is given.
         crate(s, 1000);
         s.item.pricing_type = PricingType::Range;
         s.item.max_price_cents = 500;
         s.line.unit_price_override_cents = 2500;
       },
       err(perr::PriceNeedsApproval{0, 2400, std::nullopt})},
      {"money without exact quantities",
       [](OneLine& s) {
         sugar(s, 1000);
         s.line.amount_cents = 5000;
       },
       err(perr::NotSoldByWeight{0})},
      {"money on a sale unit without decimals",
       [](OneLine& s) {
         // Money can buy a fraction, and a crate allows no decimals, so the line is refused even
         // with exact quantities on.
         crate(s, 1000);
         s.feature(BusinessFeature::ExactQuantities);
         s.line.amount_cents = 5000;
       },
       err(perr::NotSoldByWeight{0})},
      {"money 0",
       [](OneLine& s) {
         sugar(s, 1000);
         s.feature(BusinessFeature::ExactQuantities);
         s.line.amount_cents = 0;
       },
       err(perr::QuantityOutOfRange{0})},
      {"money at price 0",
       [](OneLine& s) {
         sugar(s, 1000);
         s.feature(BusinessFeature::ExactQuantities);
         s.item.price_cents = 0;
         s.line.amount_cents = 5000;
       },
       err(perr::EmbeddedPriceWithoutUnitPrice{0})},
      {"money buying more than 100000",
       [](OneLine& s) {
         sugar(s, 1000);
         s.feature(BusinessFeature::ExactQuantities);
         s.line.amount_cents = kLargest;
       },
       err(perr::QuantityOutOfRange{0})},
      {"sale unit price beyond 64 bits",
       [](OneLine& s) {
         crate(s, 1000);
         // The overflow comes while the crate's price is worked out, as 24 times kLargest, before
         // the quantity matters.
         s.item.price_cents = kLargest;
       },
       err(perr::Overflow{})},
      {"amount beyond 64 bits",
       [](OneLine& s) {
         // Here the unit price still fits and the quantity of 2 takes the amount past the range.
         sugar(s, 2000);
         s.item.price_cents = kLargest;
       },
       err(perr::Overflow{})},
  };
  expect_errors(cases);
}

// With exact quantities the stock is q * factor / 1000, rounded half away from zero: 1500 * 6000 /
// 1000 = 9000. Without them q is first rounded to whole units and then multiplied, so 1500 gives 2
// * 6000 = 12000 and 1499 gives 6000. That rounding never falls below one unit, so 200 still takes
// one. A service counts in the whole-unit mode but not in the exact one, and per-unit lines are
// the other way round. Results past 64 bits are held at the largest value.
TEST(StockQuantity, CountsThousandthsOfTheStockUnit) {
  const auto exact = features::FeatureSet{}.with(BusinessFeature::ExactQuantities);
  const features::FeatureSet plain;
  const struct {
    std::string_view name;
    const features::FeatureSet& features;
    ItemKind kind;
    bool tracks_stock;
    std::int64_t q;
    std::int64_t factor;
    bool per_unit;
    std::int64_t want;
  } cases[] = {
      {"untracked", exact, ItemKind::Product, false, 1500, 1000, false, 0},
      {"exact, a service", exact, ItemKind::Service, true, 1500, 1000, false, 0},
      {"exact, a product", exact, ItemKind::Product, true, 1500, 6000, true, 9000},
      {"exact, rounded half away from zero", exact, ItemKind::Product, true, 1, 500, false, 1},
      {"exact, held at the largest value", exact, ItemKind::Product, true, kLargest, 2000, false, kLargest},
      {"whole units, per unit", plain, ItemKind::Product, true, 1500, 1000, true, 0},
      {"whole units, halves up", plain, ItemKind::Product, true, 1500, 6000, false, 12000},
      {"whole units, below half", plain, ItemKind::Product, true, 1499, 6000, false, 6000},
      {"whole units, at least one", plain, ItemKind::Service, true, 200, 1000, false, 1000},
      {"whole units, held at the largest value", plain, ItemKind::Product, true, kLargest, 2000, false, kLargest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::stock_quantity(c.features, c.kind, c.tracks_stock, Quantity{c.q}, c.factor, c.per_unit),
              Quantity{c.want})
        << c.name;
  }
}

// ---- Custom lines ----------------------------------------------------------------------------------

void custom_shop(OneLine& s) {
  // A valid line to start from: two units at 2500 cents, with the feature and the permission in
  // place. The spaces around the name are there to be trimmed. Each error case then breaks one
  // condition.
  s.feature(BusinessFeature::CustomItems);
  s.may_change_prices();
  s.line = custom_line("  Repair  ", 2500, 2000);
}

// Counts repeats of the text, whatever its length in bytes, so a two-byte letter makes a name of n
// characters but 2n bytes.
std::string characters(std::string_view one, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += one;
  return out;
}

TEST(LinePricing, CustomLinesNeedTheSwitchThePermissionANameAndAPrice) {
  const ErrorCase cases[] = {
      {"switch off",
       [](OneLine& s) {
         custom_shop(s);
         s.context.settings.features = {};
       },
       err(perr::CustomItemsOff{})},
      {"sold by money",
       [](OneLine& s) {
         custom_shop(s);
         s.line.amount_cents = 100;
       },
       err(perr::NotSoldByWeight{0})},
      {"no permission",
       [](OneLine& s) {
         custom_shop(s);
         s.permissions = {};
       },
       err(perr::CustomLineNeedsApproval{0})},
      {"81 characters",
       [](OneLine& s) {
         custom_shop(s);
         std::get<CartLineItem::Custom>(s.line.item.source).name = characters("a", 81);
       },
       err(perr::CustomLineInvalid{0})},
      {"only white space",
       [](OneLine& s) {
         custom_shop(s);
         std::get<CartLineItem::Custom>(s.line.item.source).name = " \t\u00a0";
       },
       err(perr::CustomLineInvalid{0})},
      {"no price",
       [](OneLine& s) {
         custom_shop(s);
         s.line.unit_price_override_cents.reset();
       },
       err(perr::CustomLineInvalid{0})},
      {"price below zero",
       [](OneLine& s) {
         custom_shop(s);
         s.line.unit_price_override_cents = -1;
       },
       err(perr::CustomLineInvalid{0})},
      {"fraction",
       [](OneLine& s) {
         custom_shop(s);
         s.line.quantity = Quantity{1500};
       },
       err(perr::QuantityMustBeWhole{0})},
      {"zero",
       [](OneLine& s) {
         custom_shop(s);
         // Zero is reported under the whole-number rule here, while catalogue lines report it as
         // out of range.
         s.line.quantity = Quantity{0};
       },
       err(perr::QuantityMustBeWhole{0})},
      {"above 100000",
       [](OneLine& s) {
         custom_shop(s);
         // This is 100001 whole units, so it passes the whole-number rule and the range check is
         // the one that refuses it.
         s.line.quantity = Quantity{100'001'000};
       },
       err(perr::QuantityOutOfRange{0})},
      {"amount beyond 64 bits",
       [](OneLine& s) {
         custom_shop(s);
         // The starting quantity of 2 doubles kLargest; the price alone would fit.
         s.line.unit_price_override_cents = kLargest;
       },
       err(perr::Overflow{})},
  };
  expect_errors(cases);
}

TEST(LinePricing, CustomLinesArePricedFromTheirOwnPrice) {
  const PriceCase prices[] = {
      {"whole quantity", [](OneLine& s) { custom_shop(s); }, {2000, 2500, 5000, 0}},
      {"80 characters of two bytes",
       [](OneLine& s) {
         custom_shop(s);
         // 160 bytes in all, so this fails if the limit of 80 is counted in bytes instead of
         // characters.
         std::get<CartLineItem::Custom>(s.line.item.source).name = characters("ü", 80);
       },
       {2000, 2500, 5000, 0}},
      {"free",
       [](OneLine& s) {
         custom_shop(s);
         s.line.unit_price_override_cents = 0;
       },
       {2000, 0, 0, 0}},
      {"open bill, a fraction",
       [](OneLine& s) {
         custom_shop(s);
         s.context.settings.bill_mode = true;
         // Open bills lift the whole-number rule for custom lines too: 1.5 * 2500 = 3750.
         s.line.quantity = Quantity{1500};
       },
       {1500, 2500, 3750, 0}},
  };
  expect_prices(prices);

  OneLine s;
  custom_shop(s);
  s.context.settings.default_tax_type = tax::TaxType::C;
  s.line.discount_cents = 300;
  s.line.note = "no box";
  auto got = s.price();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name, "Repair");
  EXPECT_TRUE(got->is_custom);
  // With no catalogue item behind it the line has neither kind nor item uuid, and its factor of
  // 1000 means that one sold is one unit.
  EXPECT_FALSE(got->kind);
  EXPECT_FALSE(got->item_uuid);
  EXPECT_EQ(got->unit_factor_milli, 1000);
  EXPECT_FALSE(got->tracks_stock);
  EXPECT_EQ(got->tax_code, tax::TaxType::C);
  EXPECT_EQ(got->staff_discount_cents, 300);
  EXPECT_EQ(got->note, "no box");

  // The same OneLine is priced again with its own tax type set, which must win over the business
  // default of C.
  std::get<CartLineItem::Custom>(s.line.item.source).tax_code = tax::TaxType::A;
  got = s.price();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->tax_code, tax::TaxType::A);
}

// The generated uuid of the reward line is compared too, so it must come from the inputs and not
// from a random source.
TEST(LinePricing, TheSameInputsGiveTheSameLines) {
  Shop shop;
  shop.reward("r-cake", "free_item", "cake");
  const Cart cart = cart_of(3, {by_reward("r-cake")});
  const auto first = price_lines(shop.context, shop.permissions, cart);
  const auto second = price_lines(shop.context, shop.permissions, cart);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->lines, second->lines);
  EXPECT_EQ(first->reward_lines, second->reward_lines);
}

}  // namespace

}  // namespace line_pricing_test
