// Each line's discounts in their fixed order: membership cover, the best offer, promotions on what the
// offer left, then the cashier's own discount checked against the room that is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pricing/engine_steps.hpp"
#include "pricing/membership.hpp"
#include "pricing/offers.hpp"
#include "pricing/overflow.hpp"
#include "pricing/promotions.hpp"
#include "records/money.hpp"

namespace pricing::engine {

namespace {

using money::Wide;

// Without a branch the result is none, and the membership, offer and promotion calls all receive
// it as it stands. The view borrows the text held in the context, so it must not outlive it.
std::optional<std::string_view> branch_of(const PricingContext& context) {
  if (!context.branch_uuid) return std::nullopt;
  return std::string_view(*context.branch_uuid);
}

// Asks about all lines in one call and reads the answers back by position, so inputs must keep the
// order and length of pricing.lines. It has to run before take_offers and take_promotions, because
// both read membership_covered.
void cover_by_memberships(const PricingContext& context, Instant now, const Cart& cart, LinePricing& pricing) {
  std::vector<membership::MembershipLineInput> inputs;
  inputs.reserve(pricing.lines.size());
  for (std::size_t i = 0; i < pricing.lines.size(); ++i) {
    // The wish to use a membership is kept on the cart line, not on the priced one. working_line
    // also finds it for reward lines, whose index lies past the end of cart.lines.
    inputs.push_back({pricing.lines[i].item_uuid, working_line(cart, pricing, i).apply_membership});
  }
  const auto cover = membership::cover_lines(context.memberships, inputs, branch_of(context), now,
                                             context.settings.time_zone);
  for (std::size_t i = 0; i < pricing.lines.size(); ++i) {
    pricing.lines[i].membership_uuid = cover[i].membership_uuid;
    pricing.lines[i].membership_covered = cover[i].membership_uuid.has_value();
  }
}

// One entry per line: the offer taken (none on covered lines and with offers off).
std::vector<offers::LineOffer> take_offers(const PricingContext& context, Instant now,
                                           const std::vector<PricedLine>& lines, DiscountSums& sums) {
  // Sized up front, so that the early return and the skipped covered lines still leave an entry
  // for every line. discount_lines indexes this vector by line without checking its size.
  std::vector<offers::LineOffer> taken(lines.size());
  if (!context.settings.offers_at_till) return taken;
  std::vector<offers::OfferLineInput> inputs;
  inputs.reserve(lines.size());
  for (const auto& line : lines) {
    // Units are counted whole and rounded down: 2.750 gives 2750 / 1000 = 2, and 0.500 gives 0. A
    // line priced per measure counts as 1 whatever it measures. Custom and deposit lines are
    // passed in marked as excluded instead of being left out, which keeps the positions equal to
    // those in lines.
    inputs.push_back({
        .item_uuid = line.item_uuid,
        .whole_units = line.per_unit ? 1 : line.quantity.thousandths / 1000,
        .amount_cents = line.price_cents,
        .excluded = line.is_custom || line.is_deposit,
        .membership_covered = line.membership_covered,
    });
  }
  auto outcome = offers::choose_offers(context.offers, inputs, now, context.settings.time_zone, branch_of(context),
                                       context.settings.whole_shillings);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].membership_covered) taken[i] = std::move(outcome.lines[i]);
  }
  sums.bonus_offer = std::move(outcome.bonus_offer);
  return taken;
}

// Custom lines carry no item_uuid, so they end at the first check. An item that is not found or
// has no stock unit also counts as not allowing decimals.
bool stock_unit_allows_decimals(const PricingContext& context, const PricedLine& line) {
  if (!line.item_uuid) return false;
  const CatalogueItem* item = context.catalogue.item(*line.item_uuid);
  return item && item->stock_unit && item->stock_unit->allows_decimals;
}

// Sets each line's promotion discount and uuids; the amounts offered are what the offers left.
std::expected<void, PricingError> take_promotions(const PricingContext& context, Instant now,
                                                  std::vector<PricedLine>& lines,
                                                  const std::vector<offers::LineOffer>& taken_offers,
                                                  DiscountSums& sums) {
  if (!context.settings.promotions_at_till) return {};
  std::vector<promotions::PromotionLineInput> inputs;
  inputs.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PricedLine& line = lines[i];
    // This decides only whether the quantity is passed on; the line's amount goes in either way. A
    // line sold in a sale unit does not count, and neither does one below 0.001.
    const bool counts_units = !line.is_custom && line.item_uuid && !line.is_deposit && !line.membership_covered &&
                              !line.added_by_reward && !line.per_unit && !line.item_unit_uuid &&
                              line.quantity.thousandths >= 1;
    // A line of 1000 cents with an offer of 200 goes in as 800. Covered lines go in too, to keep
    // the positions aligned, and their result is dropped in the loop below.
    const auto amount = money::sub(line.price_cents, taken_offers[i].discount_cents);
    if (!amount) return std::unexpected(overflow());
    inputs.push_back({
        .item_uuid = line.item_uuid,
        .variant_uuid = line.variant_uuid,
        .counts_units = counts_units,
        .quantity = counts_units ? line.quantity : Quantity{},
        .amount_cents = *amount,
        .allows_decimals = stock_unit_allows_decimals(context, line),
    });
  }
  // Time and branch matter only in this step; apply_promotions receives neither and works on the
  // promotions that passed.
  const auto eligible =
      promotions::eligible_promotions(context.promotions, now, context.settings.time_zone, branch_of(context));
  auto outcome = promotions::apply_promotions(eligible, inputs, context.settings.whole_shillings);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].membership_covered) continue;
    lines[i].promotion_discount_cents = outcome.line_discounts[i];
    // The uuids are attached only when at least one cent came off, so a line that gained nothing
    // names no promotion.
    if (outcome.line_discounts[i] >= 1) lines[i].promotion_uuids = std::move(outcome.line_promotion_uuids[i]);
  }
  sums.applied_promotions = std::move(outcome.applied);
  return {};
}

// The cashier's discount on one line, checked against the room B that offers and promotions left.
std::expected<std::int64_t, PricingError> staff_discount(const PricingSettings& settings, const Cart& cart,
                                                         const PricedLine& line, std::size_t index, Wide room) {
  // The 0 returned here replaces whatever the cashier typed, and no error is raised for it.
  if (line.membership_covered || line.is_deposit) return 0;
  // The limit reported is the room itself, shown as 0 when the room is negative. after_offer tells
  // whether an offer or promotion had already used part of the price.
  const auto out_of_range = [&]() -> PricingError {
    const auto max_cents = money::narrow(std::max<Wide>(room, 0));
    if (!max_cents) return overflow();
    return PricingError{perr::LineDiscountOutOfRange{
        .line_index = index,
        .max_cents = *max_cents,
        .after_offer = line.offer_discount_cents >= 1 || line.promotion_discount_cents >= 1,
    }};
  };
  std::int64_t discount = line.staff_discount_cents;  // as typed; reward lines keep their 0
  // A percentage, when present, replaces the typed amount. Lines past the end of cart.lines come
  // from rewards and have none.
  const auto basis_points = index < cart.lines.size() ? cart.lines[index].discount_basis_points : std::nullopt;
  if (basis_points) {
    // A negative percentage would raise the line's price; it is as far out of range as one above 100.
    if (*basis_points > 10000 || *basis_points < 0) {
      return std::unexpected(PricingError{perr::DiscountPercentOutOfRange{}});
    }
    // At most the room, so it fits whenever the room does.
    const auto percent = money::narrow(std::max<Wide>(room, 0) * *basis_points / 10000);
    if (!percent) return std::unexpected(overflow());
    // The division has already dropped the fraction: 15% of a room of 999 is 999 * 1500 / 10000 =
    // 149. A typed amount is not rounded to shillings.
    discount = settings.whole_shillings ? money::whole_shillings_down(*percent) : *percent;
  } else if (discount < 0) {
    return std::unexpected(out_of_range());
  }
  // With a room of 700 a discount of 700 passes and 701 is refused. A negative room refuses even a
  // discount of 0.
  if (room < discount) return std::unexpected(out_of_range());
  return discount;
}

using money::add_to;

}  // namespace

// Expects the result of price_lines, where staff_discount_cents still holds the typed amount, and
// overwrites that field with the accepted one. When an error is returned, pricing may already be
// partly changed.
std::expected<DiscountSums, PricingError> discount_lines(const PricingContext& context, Instant now, const Cart& cart,
                                                         LinePricing& pricing) {
  DiscountSums sums;
  cover_by_memberships(context, now, cart, pricing);
  const auto taken_offers = take_offers(context, now, pricing.lines, sums);
  for (std::size_t i = 0; i < pricing.lines.size(); ++i) {
    pricing.lines[i].offer_discount_cents = taken_offers[i].discount_cents;
  }
  if (auto done = take_promotions(context, now, pricing.lines, taken_offers, sums); !done) {
    return std::unexpected(std::move(done.error()));
  }

  for (std::size_t i = 0; i < pricing.lines.size(); ++i) {
    PricedLine& line = pricing.lines[i];
    // At a price of 1000 with an offer of 200 and a promotion of 100, the room is 700. A staff
    // discount of 10% is then 70, the whole discount 370 and the charge 630.
    const Wide room = Wide{line.price_cents} - line.offer_discount_cents - line.promotion_discount_cents;
    auto staff = staff_discount(context.settings, cart, line, i, room);
    if (!staff) return std::unexpected(std::move(staff.error()));

    line.offer_uuid = line.offer_discount_cents >= 1 ? taken_offers[i].offer_uuid : std::nullopt;
    line.staff_discount_cents = *staff;
    const auto discount = money::narrow(Wide{line.offer_discount_cents} + line.promotion_discount_cents + *staff);
    const auto charged = discount ? money::sub(line.price_cents, *discount) : std::nullopt;
    if (!charged) return std::unexpected(overflow());
    line.discount_cents = *discount;
    // A covered line is charged 0 directly; the cover itself is not added to discount_cents.
    line.charged_cents = line.membership_covered ? 0 : *charged;

    // A discount carried over from a bill counts in sums.staff but not in sums.staff_capped.
    // Reward lines have no cart line and so never count as coming from a bill.
    const bool from_bill = i < cart.lines.size() && cart.lines[i].bill_discount;
    if (!add_to(sums.offers, line.offer_discount_cents) || !add_to(sums.promotions, line.promotion_discount_cents) ||
        !add_to(sums.staff, line.staff_discount_cents) ||
        (!from_bill && !add_to(sums.staff_capped, line.staff_discount_cents)) ||
        !add_to(sums.charged, line.charged_cents) ||
        (line.is_deposit && !add_to(sums.charged_of_deposits, line.charged_cents))) {
      return std::unexpected(overflow());
    }
  }
  return sums;
}

}  // namespace pricing::engine
