// What belongs to the sale as a whole: the sale discount and the cashier's cap, rewards, the birthday
// treat, the spreading of sale-wide amounts over the lines, tax and the totals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pricing/birthday_treat.hpp"
#include "pricing/engine_steps.hpp"
#include "pricing/overflow.hpp"
#include "records/exact_decimal.hpp"
#include "records/money.hpp"

namespace pricing::engine {

namespace {

using money::Wide;

// Money sums refuse to wrap: a total held at the edge would misstate the sale.
using money::add_to;
using money::take_from;

// A reward or the treat taking `cents` off one line.
[[nodiscard]] bool take_off_line(PricedLine& line, std::int64_t cents) {
  // The chain stops at the first step that doesn't fit, so a false result can leave the line half
  // updated. Both callers then give up on the whole sale instead of going on with that line.
  return add_to(line.reward_discount_cents, cents) && add_to(line.discount_cents, cents) &&
         take_from(line.charged_cents, cents);
}

// What rewards and the treat may still take: the total less what the deposits charge, never below 0.
std::expected<std::int64_t, PricingError> room_left(std::int64_t total, std::int64_t charged_of_deposits) {
  // The difference is taken in Wide so that it can't wrap before the clamp. A total of 5000 with
  // 1200 of deposits leaves 3800; a total of 1000 with the same deposits leaves 0.
  const auto room = money::narrow(std::max<Wide>(Wide{total} - charged_of_deposits, 0));
  if (!room) return std::unexpected(overflow());
  return *room;
}

// The sale discount K on the discountable amount D.
std::expected<std::int64_t, PricingError> sale_discount(const PricingSettings& settings, const Cart& cart,
                                                        std::int64_t discountable) {
  // The fixed amount counts only when no percentage is given; a percentage replaces it and the two
  // are not added.
  std::int64_t discount = cart.sale_discount_cents;
  if (const auto basis_points = cart.sale_discount_basis_points) {
    if (*basis_points > 10000) return std::unexpected(PricingError{perr::DiscountPercentOutOfRange{}});
    // The division drops fractions of a cent: 1000 basis points on 2555 give 255. A negative
    // discountable amount counts as 0 here.
    const auto percent = money::narrow(std::max<Wide>(discountable, 0) * *basis_points / 10000);
    if (!percent) return std::unexpected(overflow());
    discount = settings.whole_shillings ? money::whole_shillings_down(*percent) : *percent;
  }
  // This holds for fixed and percentage discounts alike. When the discountable amount is negative
  // even a discount of 0 is refused, and the error then reports a limit of 0.
  if (discount < 0 || discount > discountable) {
    return std::unexpected(PricingError{perr::SaleDiscountOutOfRange{std::max<std::int64_t>(discountable, 0)}});
  }
  return discount;
}

// Either sign of a stamp card, a progress record or the reward type, means the reward is paid for
// in stamps and costs no points.
std::int64_t points_spent(const Reward& reward) {
  if (reward.stamp_progress_uuid || reward.reward_type == "stamp_card") return 0;
  return reward.points_required;
}

struct RewardTotals {
  std::vector<PricedRedemption> redemptions;
  std::int64_t sale_wide = 0;  // W: discount rewards, spread over the lines later
  // Counts line rewards and sale-wide ones together, so sale_wide is a part of this and must not
  // be added to it again.
  std::int64_t taken = 0;
  std::int64_t points = 0;
};

// Takes the rewards in the order given and lowers the caller's total as it goes, so an earlier
// reward leaves less for a later one. Rewards on a line change that line at once, while discount
// rewards only gather in sale_wide until settle_sale spreads them.
std::expected<RewardTotals, PricingError> apply_redemptions(const std::vector<ResolvedRedemption>& resolved,
                                                            std::vector<PricedLine>& lines, std::int64_t& total,
                                                            std::int64_t charged_of_deposits) {
  RewardTotals totals;
  for (const ResolvedRedemption& redemption : resolved) {
    const Reward& reward = *redemption.reward;
    // Worked out anew for each reward because the total has moved. With a total of 1000 and no
    // deposits, a discount reward of 700 leaves 300, and a free line worth 500 then takes only
    // 300.
    const auto room = room_left(total, charged_of_deposits);
    if (!room) return std::unexpected(room.error());
    const auto nothing_to_take_off = PricingError{perr::RewardNothingToTakeOff{redemption.position}};

    // Stays null for Discount and HandedOver; further down this decides whether the amount goes to
    // a line or to the sale-wide sum.
    PricedLine* line = nullptr;
    std::int64_t value = 0;
    switch (redemption.kind) {
      case RedemptionKind::Discount:
        value = reward.discount_for(*room);
        break;
      case RedemptionKind::FreeUnit:
      case RedemptionKind::FreeLine:
        // The index is checked before use; a missing or outdated one refuses the sale with the
        // reward's position.
        if (!redemption.line_index || *redemption.line_index >= lines.size()) {
          return std::unexpected(nothing_to_take_off);
        }
        line = &lines[*redemption.line_index];
        // Deposits were already left out of the room, so taking from one would lower a charge that
        // the room treats as untouchable.
        if (line->is_deposit) return std::unexpected(nothing_to_take_off);
        // A free line gives up whatever it still charges at this point, after earlier rewards on
        // the same line, not its original price.
        value = redemption.kind == RedemptionKind::FreeUnit ? free_unit_value(*line) : line->charged_cents;
        break;
      case RedemptionKind::HandedOver:
        break;
    }
    const std::int64_t taken = redemption.kind == RedemptionKind::HandedOver ? 0 : std::min(*room, value);
    // A reward that would save nothing refuses the sale, so no points are spent for nothing.
    // Something handed over is exempt, since its value is 0 by nature.
    if (redemption.kind != RedemptionKind::HandedOver && taken < 1) return std::unexpected(nothing_to_take_off);

    // The amount goes either to the line or to sale_wide, never to both, otherwise the later
    // spreading would take it off a second time. A handed-over reward passes through here with 0
    // and still has its points counted.
    const bool counted = (line ? take_off_line(*line, taken) : add_to(totals.sale_wide, taken)) &&
                         take_from(total, taken) && add_to(totals.taken, taken) &&
                         add_to(totals.points, points_spent(reward));
    if (!counted) return std::unexpected(overflow());
    totals.redemptions.push_back({
        .position = redemption.position,
        .reward_uuid = reward.uuid,
        .stamp_progress_uuid = reward.stamp_progress_uuid,
        .title = reward.name,
        .kind = redemption.kind,
        .line_index = line ? redemption.line_index : std::nullopt,
        .discount_cents = taken,
        .points_spent = points_spent(reward),
    });
  }
  return totals;
}

// B and E at the business's own rate when it has one, else the law's; the other bands carry no tax.
std::int64_t tax_rate(const PricingSettings& settings, tax::TaxType code) {
  if (code != tax::TaxType::B && code != tax::TaxType::E) return 0;
  if (const auto found = settings.tax_rates.find(code); found != settings.tax_rates.end()) {
    return found->second.rate_basis_points;
  }
  // Rates are in basis points, so 1600 is 16% and 800 is 8%.
  return code == tax::TaxType::B ? 1600 : 800;
}

struct TaxTotals {
  std::int64_t tax = 0;
  std::vector<TaxSummaryEntry> summary;
};

// Works from net_cents, so the sale-wide amounts must have been spread first. Tax is rounded line
// by line and the rounded figures are summed, which keeps the summary and the total equal to what
// the lines show.
std::expected<TaxTotals, PricingError> tax_lines(const PricingSettings& settings, std::vector<PricedLine>& lines) {
  // Being an ordered map, it gives the summary in tax code order whatever the order of the lines.
  std::map<tax::TaxType, TaxSummaryEntry> summary;
  TaxTotals totals;
  for (PricedLine& line : lines) {
    const std::int64_t rate = tax_rate(settings, line.tax_code);
    const std::int64_t net = line.net_cents;
    std::int64_t tax = 0;
    std::int64_t taxable = net;
    if (rate != 0) {
      // At 1600 with tax included, a net of 11600 gives 11600 * 1600 / 11600 = 1600 of tax and
      // taxable stays 11600. With tax on top, a net of 10000 gives 1600 as well and taxable grows
      // to 11600. So taxable holds the tax in both cases.
      const Wide base = settings.prices_include_tax ? Wide{10000} + rate : Wide{10000};
      // A band configured at -100% has no price it could be included in.
      if (base == 0) return std::unexpected(overflow());
      const auto computed = money::narrow(money::div_round(Wide{net} * rate, base));
      if (!computed) return std::unexpected(overflow());
      tax = *computed;
      if (!settings.prices_include_tax && !add_to(taxable, tax)) return std::unexpected(overflow());
    }
    line.tax = LineTax{.code = line.tax_code, .rate_basis_points = rate, .taxable_cents = taxable, .tax_cents = tax};

    // The first line of a band sets its label and rate; later lines of the same band only add to
    // its sums.
    auto [entry, first] = summary.try_emplace(line.tax_code);
    if (first) {
      entry->second.code = line.tax_code;
      entry->second.name = tax::tax_label(settings.tax_rates, line.tax_code);
      entry->second.rate_basis_points = rate;
    }
    if (!add_to(entry->second.taxable_cents, taxable) || !add_to(entry->second.tax_cents, tax) ||
        !add_to(totals.tax, tax)) {
      return std::unexpected(overflow());
    }
  }
  for (auto& [code, entry] : summary) totals.summary.push_back(std::move(entry));
  return totals;
}

// Sums that can only be whole when each step fits.
std::expected<std::int64_t, PricingError> sum_of(std::initializer_list<std::int64_t> values) {
  std::int64_t sum = 0;
  for (const std::int64_t value : values) {
    if (!add_to(sum, value)) return std::unexpected(overflow());
  }
  return sum;
}

}  // namespace

// The order of the checks matters. A sale without staff discounts passes even when the Discounts
// feature is off, and the permission to change prices lifts the cap but not the feature check.
std::expected<void, PricingError> check_cashier_cap(const PricingSettings& settings, const PermissionSet& permissions,
                                                    std::int64_t staff_cents, std::int64_t sale_discount_cents,
                                                    std::int64_t discountable_cents) {
  const auto given = money::add(staff_cents, sale_discount_cents);
  if (!given) return std::unexpected(overflow());
  if (*given < 1) return {};
  if (!settings.features.contains(BusinessFeature::Discounts)) return std::unexpected(PricingError{perr::DiscountsOff{}});
  if (permissions.holds(kChangePricesPermission)) return {};
  // The discountable amount is already net of the staff's line discounts, so they are added back
  // to measure the cap on the price before them. With 9000 left after 1000 off and a limit of 10%,
  // the cap is 1000: the line discount passes, and one more cent off the sale needs approval.
  const Wide cap = (Wide{discountable_cents} + staff_cents) * settings.staff_max_discount_percent / 100;
  if (*given <= cap) return {};
  const auto cap_cents = money::narrow(cap);
  if (!cap_cents) return std::unexpected(overflow());
  return std::unexpected(PricingError{perr::DiscountNeedsApproval{*cap_cents, settings.staff_max_discount_percent}});
}

// Earlier discounts may have brought the line below one unit's price: at a unit price of 300 and a
// remaining charge of 250, the free unit is worth 250. A per_unit line is given in full.
std::int64_t free_unit_value(const PricedLine& line) {
  if (line.per_unit) return line.charged_cents;
  return std::min(line.unit_price_cents, line.charged_cents);
}

// Builds a list of line and amount pairs, either from amounts fixed beforehand or from
// allocate_treat, then takes them off the lines in list order until the room is used up. Lines are
// changed in place, but the caller must still lower the total by discount_cents.
std::expected<BirthdayTreatResult, PricingError> apply_birthday_treat(const CartBirthdayTreat& treat,
                                                                      std::span<const CartLine> cart_lines,
                                                                      std::span<PricedLine> lines,
                                                                      std::int64_t room_cents) {
  BirthdayTreatResult result;
  result.grant_uuid = treat.grant_uuid;
  result.description = treat.description;
  const auto line_of = [&](const std::string& uuid) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].line_uuid == uuid) return i;
    }
    return std::nullopt;
  };

  std::vector<std::pair<std::size_t, std::int64_t>> parts;
  // Fixed amounts take precedence over a new allocation. An entry whose line is gone, is a deposit
  // or has nothing left to charge is skipped without an error.
  if (!treat.fixed_line_offs.empty()) {
    for (const auto& [uuid, cents] : treat.fixed_line_offs) {
      const auto index = line_of(uuid);
      if (!index || cents < 0 || lines[*index].is_deposit) continue;
      const std::int64_t amount = std::min(cents, std::max<std::int64_t>(lines[*index].charged_cents, 0));
      if (amount == 0) continue;
      parts.emplace_back(*index, amount);
    }
    // allocate_treat isn't called on this path, so the redemption is derived from the kind of
    // treat. The compile-time test keeps catalogue_item_uuid from being read on PercentOff.
    std::visit(
        [&](const auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, BirthdayTreatKind::PercentOff>) {
            result.redemption = RedemptionKind::Discount;
          } else if (!kind.catalogue_item_uuid) {
            result.redemption = RedemptionKind::HandedOver;
          } else {
            result.redemption = RedemptionKind::FreeUnit;
            if (!parts.empty()) result.free_line_index = parts.front().first;
          }
        },
        treat.kind.kind);
  } else {
    std::vector<TreatLine> treat_lines;
    treat_lines.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const PricedLine& line = lines[i];
      // The two lists are matched by index, and the check keeps added reward lines from reading
      // past the end of cart_lines.
      const bool own_line = i < cart_lines.size();  // reward lines come after the cart's own
      // Covered lines and deposits stay in the list with an amount of 0, because the returned
      // parts refer to lines by their index.
      treat_lines.push_back({
          .item_uuid = line.item_uuid,
          .unit_price_cents = line.unit_price_cents,
          .amount_cents = line.membership_covered || line.is_deposit ? 0 : line.charged_cents,
          .is_option = own_line && cart_lines[i].is_option,
          .is_service_charge = own_line && cart_lines[i].is_service_charge,
      });
    }
    const auto free_line = treat.free_line_uuid ? line_of(*treat.free_line_uuid) : std::nullopt;
    TreatAllocation allocation = allocate_treat(treat.kind, treat_lines, free_line);
    parts = std::move(allocation.parts);
    result.redemption = allocation.redemption;
    result.free_line_index = allocation.free_line_index;
    result.needs_line = allocation.needs_line;
  }

  std::int64_t taken_sum = 0;
  for (const auto& [index, cents] : parts) {
    if (index >= lines.size() || lines[index].is_deposit) continue;
    PricedLine& line = lines[index];
    const std::int64_t part = std::min(cents, line.charged_cents);
    // Cuts each part to what is left of the room: with a room of 500, parts of 300 and 400 take
    // 300 and 200. The lower bound of 0 keeps a negative charge from adding money to a line.
    const std::int64_t taken = std::max<std::int64_t>(std::min(room_cents - taken_sum, part), 0);
    if (!take_off_line(line, taken)) return std::unexpected(overflow());
    taken_sum += taken;  // at most the room
  }
  result.discount_cents = taken_sum;
  return result;
}

// Weighs lines by what they still charge, so rewards and the treat must be off them already. It
// also sets net_cents, the figure tax is worked out on, and so has to run even when the amount is
// 0.
void spread_sale_discount(std::span<PricedLine> lines, std::int64_t amount_cents) {
  const auto weight = [](const PricedLine& line) -> std::int64_t {
    return line.is_deposit ? 0 : std::max<std::int64_t>(line.charged_cents, 0);
  };
  Wide total_weight = 0;
  // The last line with any weight takes the remainder, so that cents lost in rounding down still
  // land somewhere and never on a deposit or an empty line.
  std::optional<std::size_t> last_weighted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    total_weight += weight(lines[i]);
    if (weight(lines[i]) > 0) last_weighted = i;
  }
  // The lines can't give up more than they charge; an amount above the sum of the weights is cut
  // to it.
  const Wide amount = std::clamp<Wide>(amount_cents, 0, total_weight);
  Wide shared = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PricedLine& line = lines[i];
    Wide share = 0;
    // An amount of 100 over three lines of 300 each gives 33, 33 and 100 - 66 = 34. Without any
    // weight the shares stay 0 and nothing is divided by zero.
    if (total_weight > 0) share = i == last_weighted ? amount - shared : amount * weight(line) / total_weight;
    shared += share;
    // Every share is at most the amount, which is at most the weights' sum.
    line.sale_discount_share_cents = static_cast<std::int64_t>(share);
    line.net_cents = std::max<std::int64_t>(line.charged_cents, 0) - line.sale_discount_share_cents;
  }
}

// Runs in a fixed order: sale discount and cap, rewards, treat, spreading, tax, totals. Each step
// reads what the one before left in the lines or in the running total. Any error ends the pricing
// without a partial cart.
std::expected<PricedCart, PricingError> settle_sale(const PricingContext& context, const PermissionSet& permissions,
                                                    const Cart& cart, LinePricing pricing, DiscountSums sums) {
  const PricingSettings& settings = context.settings;
  std::vector<PricedLine>& lines = pricing.lines;

  const auto discountable = money::sub(sums.charged, sums.charged_of_deposits);
  if (!discountable) return std::unexpected(overflow());
  const auto sale = sale_discount(settings, cart, *discountable);
  if (!sale) return std::unexpected(sale.error());
  const auto total_after_sale = money::sub(sums.charged, *sale);
  if (!total_after_sale) return std::unexpected(overflow());
  std::int64_t total = *total_after_sale;
  // Checked before the rewards, so what customers redeem doesn't count towards the cashier's
  // limit.
  if (auto capped = check_cashier_cap(settings, permissions, sums.staff_capped, *sale, *discountable); !capped) {
    return std::unexpected(capped.error());
  }

  auto rewards = apply_redemptions(pricing.redemptions, lines, total, sums.charged_of_deposits);
  if (!rewards) return std::unexpected(rewards.error());

  std::optional<BirthdayTreatResult> treat;
  std::int64_t treat_cents = 0;
  if (cart.birthday_treat) {
    // The rewards have lowered the total by now, so the treat gets only what they left.
    const auto room = room_left(total, sums.charged_of_deposits);
    if (!room) return std::unexpected(room.error());
    auto applied = apply_birthday_treat(*cart.birthday_treat, cart.lines, lines, *room);
    if (!applied) return std::unexpected(applied.error());
    treat_cents = applied->discount_cents;
    treat = std::move(*applied);
  }

  const auto sale_wide = money::add(*sale, rewards->sale_wide);
  if (!sale_wide) return std::unexpected(overflow());
  // Only the sale discount and the discount rewards are spread; line rewards and the treat are
  // already off their lines' charges.
  spread_sale_discount(lines, *sale_wide);
  if (!take_from(total, treat_cents)) return std::unexpected(overflow());

  std::optional<std::int64_t> tax_cents;
  std::vector<TaxSummaryEntry> tax_summary;
  if (settings.features.contains(BusinessFeature::Tax)) {
    auto taxed = tax_lines(settings, lines);
    if (!taxed) return std::unexpected(taxed.error());
    // Included tax is already part of the total; adding it again would charge it twice.
    if (!settings.prices_include_tax && !add_to(total, taxed->tax)) return std::unexpected(overflow());
    tax_cents = taxed->tax;
    tax_summary = std::move(taxed->summary);
  } else {
    // Without the Tax feature the lines carry no tax and tax_cents stays empty, which is not the
    // same as a tax of 0.
    for (PricedLine& line : lines) line.tax.reset();
  }

  // sums.charged is still the figure from before the sale discount, rewards and treat, so adding
  // back the earlier discounts gives the full price. Less the discount below, it equals the total
  // before any tax added on top.
  const auto subtotal = sum_of({sums.offers, sums.promotions, sums.staff, sums.charged});
  const auto reward_discount = sum_of({rewards->taken, treat_cents});
  const auto staff_discount = sum_of({sums.staff, *sale});
  const auto discount = sum_of({sums.offers, sums.promotions, sums.staff, *sale, rewards->taken, treat_cents});
  if (!subtotal || !reward_discount || !staff_discount || !discount) return std::unexpected(overflow());

  PricedCart priced;
  // `lines` refers to pricing.lines, so it is moved out only now that spreading and tax are done
  // with it.
  priced.lines = std::move(lines);
  priced.redemptions = std::move(rewards->redemptions);
  priced.subtotal_cents = *subtotal;
  priced.offer_discount_cents = sums.offers;
  priced.promotion_discount_cents = sums.promotions;
  priced.promotions = std::move(sums.applied_promotions);
  priced.line_discount_cents = sums.staff;
  priced.sale_discount_cents = *sale;
  priced.reward_discount_cents = *reward_discount;
  priced.staff_discount_cents = *staff_discount;
  priced.discount_cents = *discount;
  priced.tax_cents = tax_cents;
  priced.tax_summary = std::move(tax_summary);
  priced.prices_include_tax = settings.prices_include_tax;
  priced.total_cents = total;
  if (sums.bonus_offer) {
    priced.bonus_offer_uuid = sums.bonus_offer->uuid;
    priced.bonus_multiplier = static_cast<float>(decimal::to_double(sums.bonus_offer->value));
  }
  priced.points_spent = rewards->points;
  priced.treat_discount_cents = treat_cents;
  priced.treat = std::move(treat);
  return priced;
}

}  // namespace pricing::engine
