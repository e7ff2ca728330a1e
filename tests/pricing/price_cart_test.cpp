/*
 * Prices whole carts and checks the refusals, the figures of each line and the totals. A Shop
 * holds the settings, catalogue, permissions, time and cart; a test adjusts it, then calls price()
 * for the result or refusal() for the error. Tender checks skip the Shop and go straight to
 * check_tenders. The large tables pair a function that builds a case with the expected error or a
 * function that checks the figures. The whole-cart table also checks that the line nets make up
 * the total, and the error table ends by checking that no error kind lacks a row.
 */
#include "pricing/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pricing/deposits.hpp"
#include "pricing/tender_check.hpp"
#include "records/exact_decimal.hpp"
#include "tests/pricing/largest_amount.hpp"

namespace price_cart_test {

namespace {

using namespace std::chrono;
using namespace pricing;
using catalogue::ItemKind;
using catalogue::PriceUnit;
using catalogue::PricingType;
using engine::check_tenders;
using engine::price_cart;
using tax::TaxType;

// The same string serves as a permission of the session and as a manager's approval; the tests
// insert it into one set or the other.
const std::string kChangePrices(kChangePricesPermission);

// 6 March 2026 is a Friday. Nairobi is UTC+3 all year.
constexpr year_month_day kFriday = year{2026} / 3 / 6;
constexpr year_month_day kSaturday = year{2026} / 3 / 7;

// Takes local Nairobi time and subtracts the three hours. Early hours move to the previous UTC
// date: Saturday 01:30 becomes Friday 22:30 UTC.
Instant nairobi_time(year_month_day date, int h, int min) {
  return Instant{sys_days{date} + hours{h} + minutes{min} - hours{3}};
}

// Gives an active product in tax band B unless told otherwise. Tests change the fields they are
// about and then stock the item.
CatalogueItem item(std::string uuid, std::string name, std::int64_t price_cents, TaxType tax = TaxType::B) {
  CatalogueItem i;
  i.uuid = std::move(uuid);
  i.name = std::move(name);
  i.kind = ItemKind::Product;
  i.price_cents = price_cents;
  i.tax_type = tax;
  i.is_active = true;
  return i;
}

// The flag selects between two refusals. With false, selling the crate fails as not sellable; with
// true, it gets past that check and fails because the units feature is off.
ItemUnit crate_unit(bool can_sell) {
  return ItemUnit{"crate", std::nullopt, 24000, std::nullopt, can_sell, Unit{"u-crate", "Crate", "crate", false}};
}

// The value is in cents for the amount and price kinds, so 14999.5 stands for 149.995 shillings.
// It must parse, as the result is dereferenced at once. An empty items list means that the offer
// is not limited to items.
Offer offer(std::string uuid, OfferKind kind, std::string_view value, std::vector<std::string> items,
            std::int64_t sort_order) {
  Offer o;
  o.uuid = std::move(uuid);
  o.name = o.uuid;
  o.kind = kind;
  o.value = *decimal::parse_exact(value);
  o.sort_order = sort_order;
  o.rules.item_uuids = std::move(items);
  o.is_active = true;
  return o;
}

// Fills only what the promotion kinds share. The caller still has to set the quantities,
// percentage, bundle price or tiers that its kind works with.
Promotion promotion(std::string uuid, PromotionKind kind, std::vector<std::string> items) {
  Promotion p;
  p.uuid = std::move(uuid);
  // Uses p.uuid because the parameter was moved from. The applied promotions in the expected
  // results repeat this "Deal" name.
  p.name = "Deal " + p.uuid;
  p.kind = kind;
  p.is_active = true;
  for (auto& i : items) p.group.push_back({std::move(i), std::nullopt});
  return p;
}

// Leaves reward_value and item_uuid to the caller. A discount reward's value is in shillings: 100
// takes 10000 cents off.
Reward reward(std::string uuid, std::string name, std::string type, std::int64_t points) {
  Reward r;
  r.uuid = std::move(uuid);
  r.name = std::move(name);
  r.reward_type = std::move(type);
  r.points_required = points;
  return r;
}

// The tendered amount is what the customer hands over, and it may be given for cash only. Left
// out, the tender says nothing about change.
Tender paid(PaymentMethod method, std::int64_t amount, std::optional<std::int64_t> tendered = std::nullopt) {
  Tender t = Tender::make(method, amount, std::nullopt);
  t.tendered_cents = tendered;
  return t;
}

// Returns the error, or an empty optional when the tenders are accepted, which gives tender rows
// the same shape as the Shop rows.
std::optional<PricingError> tenders_refused(std::int64_t total, const std::vector<Tender>& tenders) {
  const auto got = check_tenders(total, tenders);
  if (got) return std::nullopt;
  return got.error();
}

// Wraps any of the error kinds, so expected errors can be written with just the kind and its
// fields.
PricingError err(auto kind) { return PricingError{std::move(kind)}; }

// A small Nairobi shop selling on Friday at noon, with whole counts of any item and no other switch.
struct Shop {
  PricingContext context;
  PermissionSet permissions;
  // Friday noon lies outside the late-night window used further down; the cases about that window
  // set their own time.
  Instant now = nairobi_time(kFriday, 12, 0);
  Cart cart;

  // Only one feature is switched on, so a test that needs discounts, tax, rewards or units has to
  // ask for it, and a refusal can be traced to what the test changed. Rounding to whole shillings
  // is off, so amounts keep their cents.
  Shop() {
    context.settings.time_zone = *TimeZone::named("Africa/Nairobi");
    context.settings.whole_shillings = false;
    on(BusinessFeature::QuantityOnAnyItem);
    stock(item("bread", "Bread 400g", 6500));
    stock(item("milk", "Milk 500ml", 6000));
    stock(item("sugar", "Sugar 1kg", 18000));
    stock(item("eggs", "Egg", 1500, TaxType::A));
    stock(item("cola", "Cola 500ml", 6000));
    stock(item("orange", "Orange soda 500ml", 5500));
    stock(item("paraffin", "Paraffin 1l", 16000, TaxType::E));
  }

  Shop& on(BusinessFeature feature) {
    // with() returns a new set, so the result has to be assigned back. Returning the shop allows
    // calls to be chained.
    context.settings.features = context.settings.features.with(feature);
    return *this;
  }
  // Tests stock bread or cola a second time to change it and count on the new item replacing the
  // one with the same uuid.
  void stock(CatalogueItem i) { context.catalogue.insert(std::move(i)); }
  // Line uuids follow the position in the cart: l0, l1 and so on. The reference returned is good
  // only until the next sell, because push_back may move the lines; tests therefore use it within
  // the same statement.
  CartLine& sell(std::string item_uuid, std::int64_t thousandths = 1000) {
    CartLine line;
    line.line_uuid = "l" + std::to_string(cart.lines.size());
    line.item = CartLineItem{CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt}};
    line.quantity = Quantity{thousandths};
    cart.lines.push_back(std::move(line));
    return cart.lines.back();
  }
  // Lets sell() set the line uuid and the quantity, then replaces the catalogue item with a custom
  // one. The price goes in as an override, since a custom line has no catalogue price.
  CartLine& sell_custom(std::string name, std::optional<std::int64_t> price, std::int64_t thousandths = 1000) {
    CartLine& line = sell("", thousandths);
    line.item = CartLineItem{CartLineItem::Custom{std::move(name), std::nullopt}};
    line.unit_price_override_cents = price;
    return line;
  }
  // Redeems by reward uuid. The optional index points to a line already in the cart; left out, a
  // free-item reward brings in a line of its own. Stamp cards are redeemed by their progress uuid,
  // so that test fills the redemptions itself.
  void redeem(std::string reward_uuid, std::optional<std::uint64_t> line_index = std::nullopt) {
    cart.redemptions.push_back(CartRedemption{std::move(reward_uuid), std::nullopt, line_index, std::nullopt});
  }
  // Gives the cashier's own session the permission, unlike the approvals set, which stands for a
  // manager agreeing to this sale.
  void may_change_prices() { permissions.session.insert(kChangePrices); }

  std::expected<PricedCart, PricingError> price() const { return price_cart(context, permissions, now, cart); }
  // The reverse of price(): an empty optional means that the cart was priced, so tests can compare
  // directly with the error they expect or with none.
  std::optional<PricingError> refusal() const {
    const auto got = price();
    if (got) return std::nullopt;
    return got.error();
  }
};

// ---- Every code the engine raises --------------------------------------------------------------------

TEST(PriceCartErrors, EveryCodeTheEngineRaisesComesBackWithItsFields) {
  using Refusal = std::optional<PricingError> (*)();
  const struct {
    std::string_view name;
    // A plain function pointer, so the lambdas capture nothing and each row builds its own Shop.
    // No row can affect another.
    Refusal run;
    PricingError want;
  } cases[] = {
      {"empty_cart", [] { return Shop{}.refusal(); }, err(perr::EmptyCart{})},
      {"too_many_lines",
       [] {
         Shop s;
         // One line more than the limit of 100 that the error reports.
         for (int i = 0; i < 101; ++i) s.sell("bread");
         return s.refusal();
       },
       err(perr::TooManyLines{100})},
      {"item_not_found",
       [] {
         Shop s;
         s.sell("bread");
         // The second line is the unknown one, and the error gives its index as 1, counted from
         // zero.
         s.sell("ghost");
         return s.refusal();
       },
       err(perr::ItemNotFound{1, "ghost"})},
      {"item_inactive",
       [] {
         Shop s;
         auto bread = item("bread", "Bread 400g", 6500);
         bread.is_active = false;
         s.stock(bread);
         s.sell("bread");
         return s.refusal();
       },
       err(perr::ItemInactive{0, "bread"})},
      {"variant_not_found",
       [] {
         Shop s;
         std::get<CartLineItem::Catalogue>(s.sell("bread").item.source).variant_uuid = "brown";
         return s.refusal();
       },
       err(perr::VariantNotFound{0, "brown"})},
      {"unit_not_found",
       [] {
         // The stocked cola has no units at all, so the crate can't be found. The next row has a
         // crate that exists but is not for sale, which is a different error.
         Shop s;
         std::get<CartLineItem::Catalogue>(s.sell("cola").item.source).item_unit_uuid = "crate";
         return s.refusal();
       },
       err(perr::UnitNotFound{0, "crate"})},
      {"unit_not_sellable",
       [] {
         Shop s;
         auto cola = item("cola", "Cola 500ml", 6000);
         cola.units = {crate_unit(false)};
         s.stock(cola);
         std::get<CartLineItem::Catalogue>(s.sell("cola").item.source).item_unit_uuid = "crate";
         return s.refusal();
       },
       err(perr::UnitNotSellable{0, "crate"})},
      {"quantity_must_be_whole",
       [] {
         Shop s;
         // 2500 thousandths are two and a half loaves, and bread has no stock unit that would
         // allow a fraction.
         s.sell("bread", 2500);
         return s.refusal();
       },
       err(perr::QuantityMustBeWhole{0})},
      {"fraction_not_allowed",
       [] {
         Shop s;
         // With this feature on, the item's stock unit decides about fractions, and the error
         // names its short form, btl, instead of only asking for a whole number.
         s.on(BusinessFeature::UnitsOfMeasure);
         auto cola = item("cola", "Cola 500ml", 6000);
         cola.stock_unit = Unit{"u-btl", "Bottle", "btl", false};
         s.stock(cola);
         s.sell("cola", 500);
         return s.refusal();
       },
       err(perr::FractionNotAllowed{0, "btl"})},
      {"quantity_out_of_range",
       [] {
         Shop s;
         s.sell("bread", 0);
         return s.refusal();
       },
       err(perr::QuantityOutOfRange{0})},
      {"quantity_not_allowed",
       [] {
         Shop s;
         // Also clears the feature that the constructor switched on, without which a second loaf
         // on the line is refused.
         s.context.settings.features = {};
         s.sell("bread", 2000);
         return s.refusal();
       },
       err(perr::QuantityNotAllowed{0})},
      {"price_below_zero",
       [] {
         Shop s;
         s.sell("bread").unit_price_override_cents = -1;
         return s.refusal();
       },
       err(perr::PriceBelowZero{0})},
      {"price_needs_approval",
       [] {
         Shop s;
         auto fish = item("fish", "Tilapia", 40000);
         fish.pricing_type = PricingType::Range;
         fish.max_price_cents = 60000;
         s.stock(fish);
         // Above the range's upper end of 60000 and with no permission to change prices. The error
         // carries both ends of the range.
         s.sell("fish").unit_price_override_cents = 65000;
         return s.refusal();
       },
       err(perr::PriceNeedsApproval{0, 40000, 60000})},
      {"custom_items_off",
       [] {
         Shop s;
         // The permission is given so that the missing feature is the only reason left to refuse.
         s.may_change_prices();
         s.sell_custom("Repair", 50000);
         return s.refusal();
       },
       err(perr::CustomItemsOff{})},
      {"custom_line_invalid",
       [] {
         Shop s;
         s.on(BusinessFeature::CustomItems).may_change_prices();
         // A name made only of spaces counts as no name. The feature and the permission are both
         // in place, so nothing else can cause the refusal.
         s.sell_custom("   ", 50000);
         return s.refusal();
       },
       err(perr::CustomLineInvalid{0})},
      {"custom_line_needs_approval",
       [] {
         Shop s;
         s.on(BusinessFeature::CustomItems);
         s.sell_custom("Repair", 50000);
         return s.refusal();
       },
       err(perr::CustomLineNeedsApproval{0})},
      {"line_discount_out_of_range",
       [] {
         Shop s;
         s.on(BusinessFeature::Discounts);
         s.sell("milk");
         // One cent more than the line's 6500, on the second line, so the error also proves the
         // index and the limit it reports.
         s.sell("bread").discount_cents = 6501;
         return s.refusal();
       },
       err(perr::LineDiscountOutOfRange{1, 6500, false})},
      {"discount_percent_out_of_range",
       [] {
         Shop s;
         s.on(BusinessFeature::Discounts);
         s.sell("bread");
         // One basis point above 100 percent, refused as a percentage before any amount matters.
         s.cart.sale_discount_basis_points = 10001;
         return s.refusal();
       },
       err(perr::DiscountPercentOutOfRange{})},
      {"sale_discount_out_of_range",
       [] {
         Shop s;
         s.on(BusinessFeature::Discounts);
         s.sell("bread");
         s.cart.sale_discount_cents = 6501;
         return s.refusal();
       },
       err(perr::SaleDiscountOutOfRange{6500})},
      {"discounts_off",
       [] {
         Shop s;
         s.sell("bread");
         s.cart.sale_discount_cents = 100;
         return s.refusal();
       },
       err(perr::DiscountsOff{})},
      {"discount_needs_approval",
       [] {
         Shop s;
         s.on(BusinessFeature::Discounts);
         // The same cart as discounted_sale builds. The cap applies to line and sale discounts
         // together: 2350 given against 2280 allowed.
         s.context.settings.staff_max_discount_percent = 12;
         s.sell("bread", 2000).discount_cents = 500;
         s.sell("milk");
         s.cart.sale_discount_basis_points = 1000;
         // 500 + 1850 given; the cap is 12% of 19000.
         return s.refusal();
       },
       err(perr::DiscountNeedsApproval{2280, 12})},
      {"not_sold_by_weight",
       [] {
         Shop s;
         // Asks for 50 shillings' worth of sugar, but sugar is sold by the piece, so money can't
         // be turned into a quantity.
         s.sell("sugar").amount_cents = 5000;
         return s.refusal();
       },
       err(perr::NotSoldByWeight{0})},
      {"embedded_price_without_unit_price",
       [] {
         Shop s;
         s.on(BusinessFeature::PerUnitPricing);
         // Beef is priced by the kilo, but its price is zero, so there is nothing to divide the
         // 45000 cents by to find a weight.
         auto beef = item("beef", "Beef", 0);
         beef.pricing_type = PricingType::PerUnit;
         beef.price_unit = PriceUnit::Kg;
         s.stock(beef);
         s.sell("beef").amount_cents = 45000;
         return s.refusal();
       },
       err(perr::EmbeddedPriceWithoutUnitPrice{0})},
      {"tender_amount_invalid",
       [] { return tenders_refused(500, {paid(PaymentMethod::Cash, 500), paid(PaymentMethod::Card, 0)}); },
       err(perr::TenderAmountInvalid{1})},
      {"tender_method_invalid", [] { return tenders_refused(500, {paid(PaymentMethod::Mixed, 500)}); },
       err(perr::TenderMethodInvalid{0})},
      {"tendered_below_amount", [] { return tenders_refused(500, {paid(PaymentMethod::Cash, 500, 400)}); },
       err(perr::TenderedBelowAmount{0})},
      {"tendered_only_for_cash", [] { return tenders_refused(500, {paid(PaymentMethod::Card, 500, 1000)}); },
       err(perr::TenderedOnlyForCash{0})},
      {"more_than_one_change_tender",
       [] {
         // Both tenders state the cash handed over, and only one may do so. They are refused even
         // though neither leaves any change.
         return tenders_refused(800, {paid(PaymentMethod::Cash, 500, 500), paid(PaymentMethod::Cash, 300, 300)});
       },
       err(perr::MoreThanOneChangeTender{})},
      {"pending_only_for_mpesa_with_reference",
       [] {
         // The blank reference counts as none, and a pending payment needs one. The amounts do add
         // up to 800, so the total is not the cause.
         Tender waiting = Tender::make(PaymentMethod::Mpesa, 300, "  ");
         waiting.status = TenderStatus::Pending;
         return tenders_refused(800, {paid(PaymentMethod::Card, 500), waiting});
       },
       err(perr::PendingOnlyForMpesaWithReference{1})},
      {"tenders_do_not_match_total", [] { return tenders_refused(1000, {paid(PaymentMethod::Card, 900)}); },
       err(perr::TendersDoNotMatchTotal{900, 1000})},
      {"too_many_tenders",
       [] { return tenders_refused(700, std::vector<Tender>(7, paid(PaymentMethod::Card, 100))); },
       err(perr::TooManyTenders{6})},
      {"rewards_off",
       [] {
         Shop s;
         s.context.rewards = {reward("r-100", "KES 100 off", "discount_fixed", 500)};
         s.sell("bread");
         s.redeem("r-100");
         return s.refusal();
       },
       err(perr::RewardsOff{})},
      {"reward_not_found",
       [] {
         Shop s;
         s.on(BusinessFeature::CheckoutRewards);
         s.sell("bread");
         s.redeem("r-100");
         return s.refusal();
       },
       err(perr::RewardNotFound{0})},
      {"reward_not_ready",
       [] {
         Shop s;
         s.on(BusinessFeature::CheckoutRewards);
         Reward card = reward("coffee-card", "Tenth coffee", "stamp_card", 0);
         card.stamp_progress_uuid = "card-1";
         // One reward is ready and the same card is redeemed twice, so the first passes and the
         // second, at index 1, is refused.
         card.stamp_rewards_ready = 1;
         s.context.rewards = {card};
         s.sell("bread");
         s.cart.redemptions.assign(2, CartRedemption{std::nullopt, "card-1", std::nullopt, std::nullopt});
         return s.refusal();
       },
       err(perr::RewardNotReady{1})},
      {"reward_line_missing",
       [] {
         Shop s;
         s.on(BusinessFeature::CheckoutRewards);
         s.context.rewards = {reward("r-free", "One free", "free_item", 300)};
         s.sell("bread");
         s.redeem("r-free", 1);
         return s.refusal();
       },
       err(perr::RewardLineMissing{0})},
      {"reward_nothing_to_take_off",
       [] {
         Shop s;
         s.on(BusinessFeature::CheckoutRewards);
         // The bag costs nothing, so the discount has no amount to work on. The redemption is
         // refused instead of spending 500 points for no gain.
         s.stock(item("bag", "Carrier bag", 0));
         Reward off = reward("r-100", "KES 100 off", "discount_fixed", 500);
         off.reward_value = 100;
         s.context.rewards = {off};
         s.sell("bag");
         s.redeem("r-100");
         return s.refusal();
       },
       err(perr::RewardNothingToTakeOff{0})},
      {"units_off",
       [] {
         Shop s;
         auto cola = item("cola", "Cola 500ml", 6000);
         // The crate itself may be sold; what is missing is the feature for selling in units.
         cola.units = {crate_unit(true)};
         s.stock(cola);
         std::get<CartLineItem::Catalogue>(s.sell("cola").item.source).item_unit_uuid = "crate";
         return s.refusal();
       },
       err(perr::UnitsOff{0})},
      {"overflow: a custom line's quantity times its price",
       [] {
         Shop s;
         s.on(BusinessFeature::CustomItems).may_change_prices();
         // 100'000 thousandths are 100 pieces, and 100 times a fiftieth of kLargest is about twice
         // kLargest. The engine must report that as an error and not wrap around.
         s.sell_custom("Generator", kLargest / 50, 100'000);
         return s.refusal();
       },
       err(perr::Overflow{})},
      {"overflow: tender amounts past the range",
       [] { return tenders_refused(0, {paid(PaymentMethod::Card, kLargest), paid(PaymentMethod::Mpesa, 1)}); },
       err(perr::Overflow{})},
  };

  // Collects the variant index of each expected error, to be compared after the loop with the full
  // list of kinds.
  std::set<std::size_t> raised;
  for (const auto& c : cases) {
    const auto got = c.run();
    // A row that gives no error is reported and left out of the set, which also avoids
    // dereferencing an empty optional.
    if (!got) {
      ADD_FAILURE() << c.name << ": no error";
      continue;
    }
    EXPECT_EQ(*got, c.want) << c.name << ": got " << got->code() << ", " << got->message();
    raised.insert(c.want.index());
  }
  // Every kind but the two the restaurant side raises.
  std::set<std::size_t> engine_kinds;
  // Built from the variant itself, so a new error kind makes the comparison below fail until it
  // has a row or is excluded here.
  for (std::size_t i = 0; i < std::variant_size_v<PricingError::Kinds>; ++i) engine_kinds.insert(i);
  engine_kinds.erase(err(perr::DepositExtraNeeded{}).index());
  engine_kinds.erase(err(perr::BirthdayTreatNothingToTakeOff{}).index());
  EXPECT_EQ(raised, engine_kinds);
}

// ---- Whole carts -----------------------------------------------------------------------------------

// A line's amount, all its discounts, its share of the sale-wide ones and what is left.
struct Figures {
  std::int64_t price = 0;
  std::int64_t discount = 0;
  std::int64_t share = 0;
  std::int64_t net = 0;
};

// The charged amount is derived as price less discount, so the callers pass only four numbers. The
// net then has the share of the sale discount taken off as well: 13000 - 500 - 1250 = 11250.
void expect_figures(const PricedLine& line, Figures want) {
  SCOPED_TRACE("line " + std::to_string(line.index));
  EXPECT_EQ(line.price_cents, want.price);
  EXPECT_EQ(line.discount_cents, want.discount);
  EXPECT_EQ(line.charged_cents, want.price - want.discount);
  EXPECT_EQ(line.sale_discount_share_cents, want.share);
  EXPECT_EQ(line.net_cents, want.net);
}

struct Totals {
  std::int64_t subtotal = 0;
  std::int64_t discount = 0;
  std::int64_t total = 0;
};

// The total is passed on its own because it is not always subtotal less discount: tax on top
// raises it, as in 29000 to 32360.
void expect_totals(const PricedCart& priced, Totals want) {
  EXPECT_EQ(priced.subtotal_cents, want.subtotal);
  EXPECT_EQ(priced.discount_cents, want.discount);
  EXPECT_EQ(priced.total_cents, want.total);
}

// The customer pays what the lines come to, with the tax on top when prices exclude it.
void expect_nets_make_the_total(const PricedCart& priced) {
  // The starting value is a 64-bit zero because accumulate sums in the type of that argument; a
  // plain 0 would sum in int.
  const std::int64_t nets = std::accumulate(priced.lines.begin(), priced.lines.end(), std::int64_t{0},
                                            [](std::int64_t sum, const PricedLine& l) { return sum + l.net_cents; });
  // Tax that was not worked out counts as zero, so the check also holds for carts priced without
  // the tax feature.
  const std::int64_t added_tax = priced.prices_include_tax ? 0 : priced.tax_cents.value_or(0);
  EXPECT_EQ(nets, priced.total_cents - added_tax);
}

// Bread with a typed discount and milk, 10% off the sale.
void discounted_sale(Shop& s, std::int64_t cap_percent) {
  s.on(BusinessFeature::Discounts);
  s.context.settings.staff_max_discount_percent = cap_percent;
  s.sell("bread", 2000).discount_cents = 500;
  s.sell("milk");
  s.cart.sale_discount_basis_points = 1000;
}

// Used both for the sale within the cap and for the one with approval: approval decides whether
// the sale goes through and must not change its figures.
void check_discounted_sale(const PricedCart& p) {
  // 10% of the 18500 the lines charge, spread 12500 : 6000.
  expect_figures(p.lines[0], {13000, 500, 1250, 11250});
  expect_figures(p.lines[1], {6000, 0, 600, 5400});
  EXPECT_EQ(p.lines[0].staff_discount_cents, 500);
  EXPECT_EQ(p.line_discount_cents, 500);
  EXPECT_EQ(p.sale_discount_cents, 1850);
  // The typed 500 and the 1850 off the sale both count as given by staff, which is the sum the cap
  // is held against.
  EXPECT_EQ(p.staff_discount_cents, 2350);
  expect_totals(p, {19000, 2350, 16650});
}

// Two colas and an orange soda; any three sodas for 150 shillings.
void three_sodas(Shop& s) {
  Promotion deal = promotion("sodas-3-for-150", PromotionKind::MixAndMatch, {"cola", "orange"});
  deal.buy_quantity = Quantity{3000};
  deal.bundle_price_cents = 15000;
  s.context.promotions = {deal};
  s.context.settings.promotions_at_till = true;
  s.sell("cola", 2000);
  s.sell("orange");
}

// Beer at 20% off from 22:00 to 02:00, starting on Fridays.
void happy_hour(Shop& s) {
  s.stock(item("beer", "Beer 500ml", 25000));
  Offer o = offer("happy-hour", OfferKind::PercentOff, "20", {}, 0);
  o.rules.days_of_week = {5};
  o.rules.time_windows = {TimeWindow{"22:00", "02:00"}};
  s.context.offers = {o};
  s.sell("beer");
}

void check_happy_hour_taken(const PricedCart& p) {
  EXPECT_EQ(p.lines[0].offer_uuid, "happy-hour");
  expect_figures(p.lines[0], {25000, 5000, 0, 20000});
  expect_totals(p, {25000, 5000, 20000});
}

// Outside the window the line must carry neither the discount nor the offer's uuid.
void check_happy_hour_over(const PricedCart& p) {
  EXPECT_EQ(p.lines[0].offer_uuid, std::nullopt);
  expect_figures(p.lines[0], {25000, 0, 0, 25000});
  expect_totals(p, {25000, 0, 25000});
}

TEST(PriceCart, WholeCartsComeToTheirFiguresAndTheLinesMakeTheTotal) {
  const struct {
    std::string_view name;
    // The case is built in three steps: arrange changes a fresh Shop, the loop prices it, and
    // check sees only the priced cart.
    void (*arrange)(Shop&);
    void (*check)(const PricedCart&);
  } cases[] = {
      {"tax included, summary by band",
       [](Shop& s) {
         s.on(BusinessFeature::Tax);
         s.sell("bread", 2000);
         s.sell("eggs");
       },
       [](const PricedCart& p) {
         // Tax sits inside the price here: 13000 * 16 / 116 is 1793.1, so 1793, and the line
         // amount stays 13000.
         EXPECT_EQ(p.lines[0].tax, (LineTax{TaxType::B, 1600, 13000, 1793}));
         EXPECT_EQ(p.lines[1].tax, (LineTax{TaxType::A, 0, 1500, 0}));
         EXPECT_EQ(p.tax_cents, 1793);
         // The summary is ordered by tax band and not by cart order: eggs in band A come first
         // although bread was sold first.
         const std::vector<TaxSummaryEntry> summary{{TaxType::A, "Exempt", 0, 1500, 0},
                                                    {TaxType::B, "VAT 16%", 1600, 13000, 1793}};
         EXPECT_EQ(p.tax_summary, summary);
         EXPECT_TRUE(p.prices_include_tax);
         expect_totals(p, {14500, 0, 14500});
       }},
      {"tax added on top, the business's own band name",
       [](Shop& s) {
         s.on(BusinessFeature::Tax);
         s.context.settings.prices_include_tax = false;
         // Renames band B only, so band E must keep its default name, "VAT 8%", in the summary.
         s.context.settings.tax_rates[TaxType::B] = TaxRate{TaxType::B, "VAT", 1600};
         s.sell("bread", 2000);
         s.sell("paraffin");
       },
       [](const PricedCart& p) {
         // Tax is worked out on the price and added: 16% of 13000 is 2080, giving 15080. With 1280
         // on the paraffin, 3360 comes on top of the 29000.
         EXPECT_EQ(p.lines[0].tax, (LineTax{TaxType::B, 1600, 15080, 2080}));
         EXPECT_EQ(p.lines[1].tax, (LineTax{TaxType::E, 800, 17280, 1280}));
         EXPECT_EQ(p.tax_cents, 3360);
         const std::vector<TaxSummaryEntry> summary{{TaxType::B, "VAT", 1600, 15080, 2080},
                                                    {TaxType::E, "VAT 8%", 800, 17280, 1280}};
         EXPECT_EQ(p.tax_summary, summary);
         EXPECT_FALSE(p.prices_include_tax);
         expect_totals(p, {29000, 0, 32360});
       }},
      {"line and sale discounts within the cashier cap", [](Shop& s) { discounted_sale(s, 15); },
       check_discounted_sale},
      {"beyond the cashier cap with a manager's approval",
       [](Shop& s) {
         discounted_sale(s, 12);
         // An approval is enough; the cashier's own session still has no permission to change
         // prices.
         s.permissions.approvals.insert(kChangePrices);
       },
       check_discounted_sale},
      {"one offer of each line kind and the bonus offer",
       [](Shop& s) {
         s.context.offers = {
             offer("points-x1", OfferKind::BonusPoints, "1", {}, 0),
             offer("bread-12.5%", OfferKind::PercentOff, "12.5", {"bread"}, 1),
             offer("milk-33.5-off", OfferKind::AmountOff, "33.5", {"milk"}, 2),
             offer("sugar-at-149.995", OfferKind::FixedPrice, "14999.5", {"sugar"}, 3),
             offer("points-x1.5", OfferKind::BonusPoints, "1.5", {}, 4),
         };
         s.sell("bread");
         s.sell("milk", 3000);
         s.sell("sugar");
       },
       [](const PricedCart& p) {
         // Exact halves move away from zero: 812.5, 100.5 and 3000.5.
         EXPECT_EQ(p.lines[0].offer_uuid, "bread-12.5%");
         expect_figures(p.lines[0], {6500, 813, 0, 5687});
         EXPECT_EQ(p.lines[1].offer_uuid, "milk-33.5-off");
         expect_figures(p.lines[1], {18000, 101, 0, 17899});
         EXPECT_EQ(p.lines[2].offer_uuid, "sugar-at-149.995");
         expect_figures(p.lines[2], {18000, 3001, 0, 14999});
         EXPECT_EQ(p.offer_discount_cents, 3915);
         EXPECT_EQ(p.bonus_offer_uuid, "points-x1.5");
         EXPECT_EQ(p.bonus_multiplier, 1.5F);
         expect_totals(p, {42500, 3915, 38585});
       }},
      {"mix and match",
       three_sodas,
       [](const PricedCart& p) {
         // A saving of 2500 shared 12000 : 5500 by cumulative floors.
         expect_figures(p.lines[0], {12000, 1714, 0, 10286});
         expect_figures(p.lines[1], {5500, 786, 0, 4714});
         EXPECT_EQ(p.lines[0].promotion_uuids, std::vector<std::string>{"sodas-3-for-150"});
         EXPECT_EQ(p.promotions, (std::vector<AppliedPromotion>{{"sodas-3-for-150", "Deal sodas-3-for-150", 1, 2500}}));
         EXPECT_EQ(p.promotion_discount_cents, 2500);
         expect_totals(p, {17500, 2500, 15000});
       }},
      {"buy two get one half off, in whole shillings",
       [](Shop& s) {
         Promotion deal = promotion("bread-2+1", PromotionKind::BuyGet, {"bread"});
         deal.buy_quantity = Quantity{2000};
         deal.get_quantity = Quantity{1000};
         deal.percent_off = 50;
         s.context.promotions = {deal};
         s.context.settings.promotions_at_till = true;
         s.context.settings.whole_shillings = true;
         // Three loaves make exactly one set: two at full price and a third at half price.
         s.sell("bread", 3000);
       },
       [](const PricedCart& p) {
         // Half of 6500 is 3250, rounded half up to 3300.
         expect_figures(p.lines[0], {19500, 3300, 0, 16200});
         EXPECT_EQ(p.promotions, (std::vector<AppliedPromotion>{{"bread-2+1", "Deal bread-2+1", 1, 3300}}));
         expect_totals(p, {19500, 3300, 16200});
       }},
      {"tiered",
       [](Shop& s) {
         Promotion deal = promotion("egg-tray", PromotionKind::Tiered, {"eggs"});
         // Six eggs just reach the first tier, where each costs 1400 instead of 1500, so the line
         // saves 6 * 100 = 600. The second tier needs twelve.
         deal.tiers = {{Quantity{6000}, 1400}, {Quantity{12000}, 1300}};
         s.context.promotions = {deal};
         s.context.settings.promotions_at_till = true;
         s.sell("eggs", 6000);
       },
       [](const PricedCart& p) {
         expect_figures(p.lines[0], {9000, 600, 0, 8400});
         EXPECT_EQ(p.promotions, (std::vector<AppliedPromotion>{{"egg-tray", "Deal egg-tray", 1, 600}}));
         expect_totals(p, {9000, 600, 8400});
       }},
      {"promotions pass off",
       [](Shop& s) {
         three_sodas(s);
         // Must come after three_sodas, which switches promotions on. The deal stays in the
         // context and only the setting keeps it from applying.
         s.context.settings.promotions_at_till = false;
       },
       [](const PricedCart& p) {
         expect_figures(p.lines[0], {12000, 0, 0, 12000});
         EXPECT_TRUE(p.lines[0].promotion_uuids.empty());
         EXPECT_TRUE(p.promotions.empty());
         expect_totals(p, {17500, 0, 17500});
       }},
      {"membership with one use left covers the first of two lines",
       [](Shop& s) {
         auto wash = item("wash", "Car wash", 50000);
         wash.kind = ItemKind::Service;
         s.stock(wash);
         CustomerMembership plan;
         plan.uuid = "m-wash";
         plan.usage_limit = 5;
         // Four of five uses are spent, so the membership covers one wash, and the first line in
         // the cart takes it.
         plan.term_uses = 4;
         plan.covered_items = {{"wash", std::nullopt}};
         s.context.memberships = {plan};
         s.sell("wash");
         s.sell("wash");
       },
       [](const PricedCart& p) {
         EXPECT_TRUE(p.lines[0].membership_covered);
         EXPECT_EQ(p.lines[0].membership_uuid, "m-wash");
         EXPECT_EQ(p.lines[0].charged_cents, 0);
         EXPECT_EQ(p.lines[0].net_cents, 0);
         EXPECT_FALSE(p.lines[1].membership_covered);
         expect_figures(p.lines[1], {50000, 0, 0, 50000});
         // The covered wash adds nothing to the subtotal and does not appear as a discount, so
         // only the second wash is counted.
         expect_totals(p, {50000, 0, 50000});
       }},
      {"a discount reward and a free-line reward",
       [](Shop& s) {
         s.on(BusinessFeature::CheckoutRewards);
         Reward off = reward("r-100", "KES 100 off", "discount_fixed", 500);
         off.reward_value = 100;
         Reward bread = reward("r-bread", "Free bread", "free_item", 300);
         bread.item_uuid = "bread";
         s.context.rewards = {off, bread};
         s.sell("milk", 3000);
         s.redeem("r-100");
         // No line is named and no bread is in the cart, so the engine adds a line. Its uuid is
         // the reward's with the redemption's index, r-bread-1.
         s.redeem("r-bread");
       },
       [](const PricedCart& p) {
         // The next checks read lines[1]. A failed ASSERT leaves only this lambda, and the loop
         // still goes on to check the nets.
         ASSERT_EQ(p.lines.size(), 2U);
         EXPECT_EQ(p.lines[1].line_uuid, "r-bread-1");
         EXPECT_TRUE(p.lines[1].added_by_reward);
         EXPECT_EQ(p.lines[1].discount_reason, "Free bread");
         // 100 shillings off the sale falls on the milk; the bread is free.
         expect_figures(p.lines[0], {18000, 0, 10000, 8000});
         expect_figures(p.lines[1], {6500, 6500, 0, 0});
         EXPECT_EQ(p.lines[1].reward_discount_cents, 6500);
         // Each entry keeps the index of its redemption. The free bread also names the line it
         // went to, 1, while the discount belongs to no single line.
         const std::vector<PricedRedemption> redemptions{
             {0, "r-100", std::nullopt, "KES 100 off", RedemptionKind::Discount, std::nullopt, 10000, 500},
             {1, "r-bread", std::nullopt, "Free bread", RedemptionKind::FreeLine, 1, 6500, 300},
         };
         EXPECT_EQ(p.redemptions, redemptions);
         // The 10000 off the sale plus the free bread's 6500; the points are 500 + 300.
         EXPECT_EQ(p.reward_discount_cents, 16500);
         EXPECT_EQ(p.points_spent, 800);
         expect_totals(p, {24500, 16500, 8000});
       }},
      {"birthday treat of 10 percent",
       [](Shop& s) {
         s.sell("bread", 2000);
         s.sell("milk");
         s.cart.birthday_treat =
             CartBirthdayTreat{"g-1", "Birthday 10% off", {BirthdayTreatKind::PercentOff{10}}, std::nullopt, {}};
       },
       [](const PricedCart& p) {
         // The treat is taken from each line as a line discount, 1300 and 600, and not as a share
         // of a sale discount, which stays zero.
         expect_figures(p.lines[0], {13000, 1300, 0, 11700});
         expect_figures(p.lines[1], {6000, 600, 0, 5400});
         EXPECT_EQ(p.lines[0].reward_discount_cents, 1300);
         EXPECT_EQ(p.treat, (BirthdayTreatResult{"g-1", "Birthday 10% off", RedemptionKind::Discount, std::nullopt,
                                                 false, 1900}));
         EXPECT_EQ(p.treat_discount_cents, 1900);
         // The treat is reported on its own and is also part of the reward discounts. The two
         // figures overlap and must not be added together.
         EXPECT_EQ(p.reward_discount_cents, 1900);
         expect_totals(p, {19000, 1900, 17100});
       }},
      {"area with a minimum charge and meat sold by money",
       [](Shop& s) {
         s.on(BusinessFeature::PerUnitPricing);
         auto carpet = item("carpet", "Carpet cleaning", 30000);
         carpet.kind = ItemKind::Service;
         carpet.pricing_type = PricingType::PerUnit;
         carpet.price_unit = PriceUnit::Sqm;
         carpet.min_charge_cents = 100000;
         s.stock(carpet);
         auto beef = item("beef", "Beef", 89900);
         beef.pricing_type = PricingType::PerUnit;
         beef.price_unit = PriceUnit::Kg;
         s.stock(beef);
         // The engine rounds the measured area to hundredths, so 2.345 becomes 2.350 square
         // metres.
         s.sell("carpet", 2345);
         // This line is sold by money: 45000 / 89900 is 0.5006 kilos, kept as 501 thousandths. The
         // customer still pays the 45000 asked for and not a price worked back from the rounded
         // weight.
         s.sell("beef").amount_cents = 45000;
       },
       [](const PricedCart& p) {
         // 2.350 square metres come to 705 shillings, below the minimum of 1000.
         EXPECT_EQ(p.lines[0].quantity, Quantity{2350});
         EXPECT_EQ(p.lines[0].per_unit, (PerUnit{Quantity{2350}, PriceUnit::Sqm, 30000}));
         expect_figures(p.lines[0], {100000, 0, 0, 100000});
         // 450 shillings of beef at 899 a kilo.
         EXPECT_EQ(p.lines[1].quantity, Quantity{501});
         EXPECT_EQ(p.lines[1].per_unit, (PerUnit{Quantity{501}, PriceUnit::Kg, 89900}));
         EXPECT_EQ(p.lines[1].amount_cents, 45000);
         expect_figures(p.lines[1], {45000, 0, 0, 45000});
         expect_totals(p, {145000, 0, 145000});
       }},
      {"bottle deposit left out of the sale discount",
       [](Shop& s) {
         auto soda = item("soda", "Soda 300ml glass", 5000);
         soda.deposit_item_uuid = "bottle";
         s.stock(soda);
         auto bottle = item("bottle", "Bottle deposit", 1000, TaxType::A);
         bottle.is_deposit = true;
         // The bottle is inactive and can still be charged as a deposit, since the sodas that are
         // on sale need it.
         bottle.is_active = false;
         s.stock(bottle);
         s.on(BusinessFeature::Discounts);
         s.context.settings.staff_max_discount_percent = 10;
         s.sell("soda", 6000);
         // Works out the deposit from the line just sold, so this has to follow the sale of the
         // sodas: six bottles for six sodas.
         const auto need = deposits::deposit_line(s.cart.lines[0], s.context.catalogue);
         ASSERT_TRUE(need);
         // The link uses l0, the uuid that sell() gave the first line.
         s.sell(need->item_uuid, need->quantity.thousandths).deposit_for_line_uuid = "l0";
         s.cart.sale_discount_basis_points = 1000;
       },
       [](const PricedCart& p) {
         ASSERT_EQ(p.lines.size(), 2U);
         EXPECT_TRUE(p.lines[1].is_deposit);
         EXPECT_EQ(p.lines[1].quantity, Quantity{6000});
         EXPECT_EQ(p.lines[1].deposit_for_line_uuid, "l0");
         // 10% of the sodas only, which is also the cashier's cap.
         expect_figures(p.lines[0], {30000, 0, 3000, 27000});
         expect_figures(p.lines[1], {6000, 0, 0, 6000});
         EXPECT_EQ(p.sale_discount_cents, 3000);
         expect_totals(p, {36000, 3000, 33000});
       }},
      {"late offer on Friday at 23:30",
       [](Shop& s) {
         happy_hour(s);
         s.now = nairobi_time(kFriday, 23, 30);
       },
       check_happy_hour_taken},
      {"late offer on Saturday at 01:30, started on Friday",
       [](Shop& s) {
         happy_hour(s);
         // 01:30 falls on Saturday, yet the offer allows only Fridays; it holds because the window
         // opened on Friday evening.
         s.now = nairobi_time(kSaturday, 1, 30);
       },
       check_happy_hour_taken},
      // Friday 23:30 in UTC, which a host clock would read as inside the window.
      {"late offer over on Saturday at 02:30",
       [](Shop& s) {
         happy_hour(s);
         s.now = nairobi_time(kSaturday, 2, 30);
       },
       check_happy_hour_over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop s;
    c.arrange(s);
    const auto got = s.price();
    // A refused cart is reported with its message and skipped, since there is no result to check.
    if (!got) {
      ADD_FAILURE() << "refused: " << got.error().message();
      continue;
    }
    c.check(*got);
    expect_nets_make_the_total(*got);
  }
}

// ---- Same inputs, same answer ------------------------------------------------------------------------

// Offers, a promotion, a deposit, a reward, a birthday treat, a sale discount and tax all at once.
Shop busy_shop() {
  Shop s;
  s.on(BusinessFeature::Tax).on(BusinessFeature::Discounts).on(BusinessFeature::CheckoutRewards);
  // Lets the typed line discount and the sale discount through whatever the cashier's cap is.
  s.may_change_prices();
  s.context.settings.promotions_at_till = true;
  s.context.offers = {offer("milk-10%", OfferKind::PercentOff, "10", {"milk"}, 0),
                      offer("points-x2", OfferKind::BonusPoints, "2", {}, 1)};
  Promotion deal = promotion("bread-2+1", PromotionKind::BuyGet, {"bread"});
  deal.buy_quantity = Quantity{2000};
  deal.get_quantity = Quantity{1000};
  // Taking 100 percent off makes the third loaf free, so the three loaves on the cart cost the
  // price of two.
  deal.percent_off = 100;
  s.context.promotions = {deal};
  Reward off = reward("r-50", "KES 50 off", "discount_fixed", 250);
  off.reward_value = 50;
  s.context.rewards = {off};
  auto soda = item("soda", "Soda 300ml glass", 5000);
  soda.deposit_item_uuid = "bottle";
  s.stock(soda);
  auto bottle = item("bottle", "Bottle deposit", 1000, TaxType::A);
  bottle.is_deposit = true;
  s.stock(bottle);

  s.sell("bread", 3000);
  s.sell("milk", 2000).discount_cents = 300;
  s.sell("soda", 2000);
  // Refers to the soda as l2, its place as the third line sold. Adding or moving a sale above this
  // one would tie the bottles to another line.
  s.sell("bottle", 2000).deposit_for_line_uuid = "l2";
  s.sell("paraffin").note = "For the lamp";
  s.redeem("r-50");
  s.cart.sale_discount_cents = 1000;
  s.cart.birthday_treat =
      CartBirthdayTreat{"g-1", "Birthday 5% off", {BirthdayTreatKind::PercentOff{5}}, std::nullopt, {}};
  return s;
}

TEST(PriceCart, SameInputsGiveTheSameResultAndLeaveTheCartAlone) {
  // The shop is const and price() takes no arguments, so both runs read exactly the same inputs.
  const Shop s = busy_shop();
  const Cart before = s.cart;
  const auto first = s.price();
  const auto second = s.price();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*first, *second);
  // The text form is compared as well, so the order and format of the output must repeat, not just
  // the values.
  EXPECT_EQ(first->to_json_text(), second->to_json_text());
  EXPECT_EQ(s.cart, before);
  // Every step took its part, so the comparison covers them all.
  EXPECT_GT(first->offer_discount_cents, 0);
  EXPECT_GT(first->promotion_discount_cents, 0);
  EXPECT_GT(first->treat_discount_cents, 0);
  EXPECT_EQ(first->bonus_offer_uuid, "points-x2");
  EXPECT_EQ(first->redemptions.size(), 1U);
  EXPECT_TRUE(first->tax_cents.has_value());
  expect_nets_make_the_total(*first);
}

TEST(PriceCart, WithoutTheTaxFeatureNoTaxIsWorkedOut) {
  Shop s = busy_shop();
  // Built up again from an empty set with the three features the cart needs, leaving out tax.
  s.context.settings.features = features::FeatureSet{}
                                    .with(BusinessFeature::QuantityOnAnyItem)
                                    .with(BusinessFeature::Discounts)
                                    .with(BusinessFeature::CheckoutRewards);
  s.context.settings.prices_include_tax = false;
  const auto got = s.price();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->tax_cents, std::nullopt);
  EXPECT_TRUE(got->tax_summary.empty());
  for (const auto& line : got->lines) EXPECT_EQ(line.tax, std::nullopt) << "line " << line.index;
  // Nothing is added on top, even though prices exclude tax.
  expect_nets_make_the_total(*got);
  const auto with_tax = busy_shop().price();
  ASSERT_TRUE(with_tax);
  // The two totals agree because busy_shop keeps prices that include tax, so its tax is part of
  // the total and not an addition to it.
  EXPECT_EQ(got->total_cents, with_tax->total_cents);
}

}  // namespace

// A line made from a bill line that carries its own discount.
void bill_line(Shop& s, std::string item, std::int64_t discount) {
  CartLine& line = s.sell(std::move(item));
  line.discount_cents = discount;
  // Marks the discount as brought by the bill and not typed at the till. The feature check and the
  // cap both depend on this flag.
  line.bill_discount = true;
}

TEST(PriceCart, DiscountsABillLineBroughtCountNeitherAgainstTheCapNorTheDiscountsFeature) {
  const struct {
    const char* what;
    void (*arrange)(Shop&);
    std::optional<PricingError> refusal;
  } cases[] = {
      {"without the feature", [](Shop& s) { bill_line(s, "bread", 500); }, std::nullopt},
      {"beyond the cap",
       [](Shop& s) {
         s.on(BusinessFeature::Discounts);
         s.context.settings.staff_max_discount_percent = 5;
         // A discount of 2000 on 6500 is far beyond 5 percent, so the case passes only if the
         // bill's discount is left out of the cap.
         bill_line(s, "bread", 2000);
       },
       std::nullopt},
      // 4500 + 4800 + 1200: the cap is 10% of 10500, the bill's discount left out.
      {"a typed line discount beside it still counts",
       [](Shop& s) {
         s.on(BusinessFeature::Discounts);
         s.context.settings.staff_max_discount_percent = 10;
         // The bill's discount lowers what the cap is measured on: bread counts as 4500. The
         // milk's 1200 is then above the 1050 allowed and is refused.
         bill_line(s, "bread", 2000);
         s.sell("milk").discount_cents = 1200;
       },
       err(perr::DiscountNeedsApproval{1050, 10})},
      {"a sale discount still needs the feature",
       [](Shop& s) {
         bill_line(s, "bread", 500);
         // The bill's discount alone would pass without the feature; this typed sale discount is
         // what brings the refusal.
         s.cart.sale_discount_cents = 100;
       },
       err(perr::DiscountsOff{})},
  };
  for (const auto& c : cases) {
    Shop s;
    c.arrange(s);
    EXPECT_EQ(s.refusal(), c.refusal) << c.what;
  }
  Shop s;
  bill_line(s, "bread", 500);
  const auto got = s.price();
  ASSERT_TRUE(got) << got.error().message();
  // Leaving the bill's discount out of the checks does not leave it out of the figures: it is
  // still reported under staff discounts and lowers the total from 6500 to 6000.
  EXPECT_EQ(got->staff_discount_cents, 500);
  EXPECT_EQ(got->total_cents, 6000);
}

}  // namespace price_cart_test
