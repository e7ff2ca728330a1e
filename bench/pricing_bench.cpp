// Pricing a full cart: 100 lines against 50 active promotions, of which 10 apply (some sharing items, so
// later picks find fewer units), and 50 offers of every kind. The figure is the median time of one pricing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pricing/context.hpp"
#include "pricing/engine.hpp"
#include "records/decimal.hpp"
#include "records/exact_decimal.hpp"

namespace {

using Clock = std::chrono::steady_clock;


// Items numbered from 0 up to this are on the cart; context() uses the same bound to pick
// promotion items that are not.
constexpr int kLines = 100;

// Catalogue, offers, promotions and cart all build their item uuids here, which is what makes them
// match.
std::string item_uuid(int i) { return "item-" + std::to_string(i); }

pricing::PricingContext context() {
  pricing::PricingContext c;
  auto& s = c.settings;
  for (auto f : {BusinessFeature::Tax, BusinessFeature::Discounts, BusinessFeature::QuantityOnAnyItem,
                 BusinessFeature::CheckoutRewards})
    s.features = s.features.with(f);
  s.time_zone = *pricing::TimeZone::named("Africa/Nairobi");
  s.promotions_at_till = true;
  s.offers_at_till = true;
  s.prices_include_tax = true;
  s.default_tax_type = pricing::tax::TaxType::B;
  c.branch_uuid = "branch-1";

  // Items 0 to 199, enough for every uuid named below: offers reach item 199 and promotions item
  // 152. Prices rise by 37 cents an item, from 5000 to 12363, so no two are equal.
  for (int i = 0; i < kLines + 100; ++i) {
    CatalogueItem item;
    item.uuid = item_uuid(i);
    item.name = "Item " + std::to_string(i);
    item.price_cents = 5000 + 37 * i;
    item.is_active = true;
    item.tracks_stock = true;
    c.catalogue.insert(item);
  }

  const OfferKind kinds[] = {OfferKind::PercentOff, OfferKind::AmountOff, OfferKind::FixedPrice,
                             OfferKind::BonusPoints};
  for (int i = 0; i < 50; ++i) {
    Offer o;
    o.uuid = "offer-" + std::to_string(i);
    o.name = o.uuid;
    o.kind = kinds[i % 4];
    // Parallel to kinds: both are indexed by i % 4, so a new kind needs its value at the same
    // position and the modulus raised.
    const char* values[] = {"12.5", "150", "4800", "1.5"};
    o.value = *pricing::decimal::parse_exact(values[i % 4]);
    o.sort_order = i;
    o.is_active = true;
    // Offer i takes two neighbouring cart items and one that is not on the cart: offer 7 names
    // items 14, 15 and 157. Over the 50 offers each cart line is named exactly once.
    o.rules.item_uuids = {item_uuid(i * 2), item_uuid(i * 2 + 1), item_uuid(150 + i)};
    // All seven days are listed, so every fifth offer carries a day rule that excludes no day.
    if (i % 5 == 0) o.rules.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    c.offers.push_back(o);
  }

  const PromotionKind promotion_kinds[] = {PromotionKind::MixAndMatch, PromotionKind::BuyGet, PromotionKind::Tiered};
  for (int i = 0; i < 50; ++i) {
    Promotion p;
    p.uuid = "promotion-" + std::to_string(i);
    p.name = p.uuid;
    p.kind = promotion_kinds[i % 3];
    p.sort_order = i;
    p.is_active = true;
    // The first ten name cart items, overlapping pairwise; the rest name items not on the cart.
    const int base = i < 10 ? i * 8 : kLines + i;
    for (int k = 0; k < (i < 10 ? 12 : 4); ++k) p.group.push_back({item_uuid(base + k), std::nullopt});
    // The terms below are set on every promotion, whatever its kind.
    p.buy_quantity = pricing::Quantity{3000};
    p.get_quantity = pricing::Quantity{1000};
    p.bundle_price_cents = 12000;
    p.percent_off = 50;
    p.tiers = {{pricing::Quantity{4000}, 4000}, {pricing::Quantity{10000}, 3500}};
    c.promotions.push_back(p);
  }
  return c;
}

Cart cart() {
  Cart cart;
  for (int i = 0; i < kLines; ++i) {
    CartLine line;
    line.line_uuid = "line-" + std::to_string(i);
    line.item.source = CartLineItem::Catalogue{item_uuid(i), std::nullopt, std::nullopt};
    line.quantity = pricing::Quantity{2000};
    cart.lines.push_back(line);
  }
  // 500 basis points are 5% off the whole sale.
  cart.sale_discount_basis_points = 500;
  return cart;
}

void cart100_ms(benchmark::State& state) {
  // Context and cart are built once, outside the timing, and are const, so each pricing starts
  // from the same input.
  const auto ctx = context();
  const auto c = cart();
  const pricing::PermissionSet permissions{{std::string(pricing::kChangePricesPermission)}, {}};
  // A Wednesday noon in Nairobi.
  const auto now = pricing::Instant{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{9}};
  std::vector<double> times;
  std::size_t applied = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      auto priced = pricing::engine::price_cart(ctx, permissions, now, c);
      const auto end = Clock::now();
      if (!priced) {
        state.SkipWithError(priced.error().message().c_str());
        return;
      }
      // Without this check a change that stopped promotions from applying would show up as a
      // faster figure. The count is also reported as promotions_applied.
      if (priced->promotions.size() < 2) {
        state.SkipWithError("the promotions meant to apply did not");
        return;
      }
      applied = priced->promotions.size();
      benchmark::DoNotOptimize(priced);
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  // The picks below are by position, so the times must be in order: of 2000 samples, index 1000
  // gives the median and index 1900 the 95th percentile.
  std::sort(times.begin(), times.end());
  state.counters["figure_ms"] = times[times.size() / 2];
  state.counters["p95_ms"] = times[times.size() * 95 / 100];
  state.counters["promotions_applied"] = static_cast<double>(applied);
}
BENCHMARK(cart100_ms)->Name("pricing.cart100_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
