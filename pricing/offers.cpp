/*
 * Picks the best discount for each cart line and at most one bonus-points offer for the whole
 * cart. `choose_offers` first narrows the offers with `eligible_offers`, which tests activity,
 * lists, dates and time windows, then has `line_discount` price each remaining offer on each open
 * line; `bonus_offer` looks through the same eligible list separately. Values stay exact fractions
 * of integers until one final rounding, so comparisons and discounts carry no floating-point
 * error. The eligible list holds pointers into the caller's offers, which must outlive it.
 */
#include "pricing/offers.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

#include "pricing/listed.hpp"
#include "records/money.hpp"

namespace pricing::offers {

namespace {

using money::Wide;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// 10^scale, the denominator of the value's units; none for a scale the parser never makes (its power
// would not fit in 128 bits).
std::optional<Wide> denominator(ExactDecimal value) {
  if (value.scale > ExactDecimal::kMaxScale) return std::nullopt;
  Wide p = 1;
  for (unsigned i = 0; i < value.scale; ++i) p *= 10;
  return p;
}

// The kind's discount on a line of amount A with U units, unrounded: num / den.
struct Fraction {
  Wide num = 0;
  Wide den = 1;
};

// Every product is of two 64-bit numbers or of one and at most 10^18, so none leaves 128 bits.
Fraction raw_discount(OfferKind kind, Wide units, Wide scale, std::int64_t amount, std::int64_t whole_units) {
  switch (kind) {
    case OfferKind::PercentOff: {
      if (units <= 0) return {0, 1};
      if (units >= 100 * scale) return {amount, 1};
      // 12.5 percent is 125 units over a scale of 10, so an amount of 2000 gives 2000 x 125 / 1000
      // = 250.
      return {Wide{amount} * units, 100 * scale};
    }
    case OfferKind::AmountOff:
      return {units * whole_units, scale};
    case OfferKind::FixedPrice: {
      // The value is a price per unit: 3 units at 8000 on an amount of 30000 leave 6000 off. A
      // line already below the fixed price gets 0, so its price is not raised.
      const Wide left = Wide{amount} * scale - units * whole_units;
      return {std::max<Wide>(0, left), scale};
    }
    case OfferKind::BonusPoints:
      break;
  }
  return {0, 1};
}

// The offer's discount on one line, rounded and kept between 0 and the line amount.
std::int64_t line_discount(const Offer& offer, const OfferLineInput& line, bool whole_shillings) {
  const std::int64_t amount = line.amount_cents;
  if (amount < 1) return 0;
  const auto scale = denominator(offer.value);
  if (!scale) return 0;
  // The per-unit kinds multiply by this count; anything below 2 is treated as a single unit.
  const std::int64_t units = line.whole_units >= 2 ? line.whole_units : 1;
  const Fraction d = raw_discount(offer.kind, offer.value.units, *scale, amount, units);
  // Whole shillings are rounded in one step from the fraction, since rounding to cents first could
  // tip a half the wrong way. 10 percent of 9950 is 995 cents, or 1000 in whole shillings.
  // Rounding up can pass the line amount, which the clamp below cuts back.
  const Wide rounded = whole_shillings ? money::div_round(d.num, d.den * 100) * 100 : money::div_round(d.num, d.den);
  return static_cast<std::int64_t>(std::clamp<Wide>(rounded, 0, amount));
}

// a < b by value, exactly.
bool less_value(ExactDecimal a, Wide a_scale, ExactDecimal b, Wide b_scale) {
  // Cross-multiplying avoids a division: 1.25 < 1.5 becomes 125 x 10 < 15 x 100.
  return Wide{a.units} * b_scale < Wide{b.units} * a_scale;
}

// One line that is not excluded is enough. An offer without an item list accepts even a line with
// no item, and a line covered by a membership still counts here, unlike for discounts.
bool reaches_cart(const Offer& offer, std::span<const OfferLineInput> lines) {
  return std::ranges::any_of(lines, [&](const OfferLineInput& line) {
    if (line.excluded) return false;
    if (offer.rules.item_uuids.empty()) return true;
    return line.item_uuid && contains(offer.rules.item_uuids, *line.item_uuid);
  });
}

std::optional<Offer> bonus_offer(const std::vector<const Offer*>& eligible, std::span<const OfferLineInput> lines) {
  struct Candidate {
    const Offer* offer;
    Wide scale;
  };
  std::vector<Candidate> candidates;
  for (const Offer* offer : eligible) {
    if (offer->kind != OfferKind::BonusPoints) continue;
    const auto scale = denominator(offer->value);
    if (!scale || Wide{offer->value.units} <= *scale) continue;  // at most 1
    if (reaches_cart(*offer, lines)) candidates.push_back({offer, *scale});
  }
  if (candidates.empty()) return std::nullopt;
  // Highest value first, then lowest `sort_order`; a full tie keeps the eligible order.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (less_value(b.offer->value, b.scale, a.offer->value, a.scale)) return true;
    if (less_value(a.offer->value, a.scale, b.offer->value, b.scale)) return false;
    return a.offer->sort_order < b.offer->sort_order;
  });
  return *candidates.front().offer;
}

}  // namespace

std::optional<int> clock_minutes(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  if (!is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) || !is_digit(text[4])) return std::nullopt;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  // Hour 24 is accepted so that a window can end at "24:00", which is 1440 and above every minute
  // of the day.
  if (hours > 24 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

bool allows_day(const OfferRules& rules, std::chrono::year_month_day local_date) {
  if (rules.starts_on && local_date < *rules.starts_on) return false;
  if (rules.ends_on && local_date > *rules.ends_on) return false;
  if (rules.days_of_week.empty()) return true;
  // ISO numbering: Monday is 1 and Sunday is 7, so a rule's days must use the same numbers.
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{local_date}}.iso_encoding();
  return std::ranges::find(rules.days_of_week, weekday) != rules.days_of_week.end();
}

bool applies_at(const OfferRules& rules, Instant now, const TimeZone& zone) {
  const LocalTime local = zone.local(now);
  if (rules.time_windows.empty()) return allows_day(rules, local.date);
  const int t = local.minutes;
  for (const TimeWindow& window : rules.time_windows) {
    // A window with a missing or unreadable end is skipped, not treated as open: if no window can
    // be read, the offer does not apply.
    if (!window.from || !window.to) continue;
    const auto from_minutes = clock_minutes(*window.from);
    const auto to_minutes = clock_minutes(*window.to);
    if (!from_minutes || !to_minutes) continue;
    const int from = *from_minutes;
    const int to = *to_minutes;
    if (from < to) {
      // The end is exclusive, so windows 08:00-12:00 and 12:00-14:00 do not both match at noon.
      if (from <= t && t < to && allows_day(rules, local.date)) return true;
      continue;
    }
    // Across midnight: the morning part keeps the day rules of the evening before, read 24 hours back.
    if (t >= from && allows_day(rules, local.date)) return true;
    // For 22:00-02:00 at 01:00 on Tuesday, `t` is 60 and Monday's date is tested, so a Monday-only
    // offer still holds. Equal ends also come this way and span the full day.
    if (t < to && allows_day(rules, zone.local_date(now - std::chrono::hours{24}))) return true;
  }
  return false;
}

std::vector<const Offer*> eligible_offers(std::span<const Offer> offers, Instant now, const TimeZone& zone,
                                          std::optional<std::string_view> vehicle_type,
                                          std::optional<std::string_view> branch_uuid) {
  std::vector<const Offer*> kept;
  for (const Offer& offer : offers) {
    if (!offer.is_active) continue;
    const OfferRules& rules = offer.rules;
    if (!listed_or_open(rules.vehicle_types, vehicle_type) || !listed_or_open(rules.branch_uuids, branch_uuid)) continue;
    if (!applies_at(rules, now, zone)) continue;
    kept.push_back(&offer);
  }
  std::ranges::stable_sort(kept, {}, &Offer::sort_order);
  return kept;
}

OfferOutcome choose_offers(std::span<const Offer> offers, std::span<const OfferLineInput> lines, Instant now,
                           const TimeZone& zone, std::optional<std::string_view> branch_uuid, bool whole_shillings) {
  // No vehicle type is passed, so an offer that lists vehicle types is left out here.
  const std::vector<const Offer*> eligible = eligible_offers(offers, now, zone, std::nullopt, branch_uuid);
  OfferOutcome outcome;
  outcome.lines.reserve(lines.size());
  for (const OfferLineInput& line : lines) {
    LineOffer best;
    if (!line.excluded && !line.membership_covered && line.item_uuid) {
      for (const Offer* offer : eligible) {
        if (offer->kind == OfferKind::BonusPoints) continue;
        if (!offer->rules.item_uuids.empty() && !contains(offer->rules.item_uuids, *line.item_uuid)) continue;
        const std::int64_t discount = line_discount(*offer, line, whole_shillings);
        // Strictly greater, so of two equal discounts the offer earlier in `sort_order` wins.
        if (discount > best.discount_cents) best = {offer->uuid, discount};
      }
    }
    outcome.lines.push_back(std::move(best));
  }
  outcome.bonus_offer = bonus_offer(eligible, lines);
  return outcome;
}

}  // namespace pricing::offers
