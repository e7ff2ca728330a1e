// Evaluating one promotion: which lines take part, which of their units a deal takes, and what the
// three kinds save on them. Quantities are thousandths, products are formed in 128 bits before dividing.
#include <algorithm>
#include <cstdint>
#include <map>

#include "pricing/promotion_plan.hpp"
#include "pricing/promotions.hpp"
#include "records/money.hpp"

namespace pricing::promotions {
namespace {

using money::Wide;

// One whole unit in thousandths: the step for telling whole quantities, and the divisor when a
// tier's unit price is applied.
constexpr std::int64_t kUnit = 1000;

// What the first `upto` thousandths of a line are worth of its amount; cumulative, so the shares of
// successive takes add up exactly to the amount.
Wide worth_upto(const PromotionLineInput& line, Wide upto) {
  // Keeps the division below from meeting a zero or negative quantity.
  if (line.quantity.thousandths < 1) return 0;
  // Multiplies before dividing and rounds down. For 3 units worth 1000 cents, the first one, two
  // and three units come to 333, 666 and 1000.
  return Wide{line.amount_cents} * upto / line.quantity.thousandths;
}

// The difference of two cumulative values, so rounding is never lost: taking those 3 units one at
// a time gives 333, 333 and 334, which make 1000 again.
std::int64_t share_of(const PromotionLineInput& line, std::int64_t from, std::int64_t count) {
  // Never above the line's amount, as from + count never passes the quantity.
  return static_cast<std::int64_t>(worth_upto(line, Wide{from} + count) - worth_upto(line, from));
}

bool whole(std::int64_t thousandths) { return thousandths % kUnit == 0; }

// A deal that does not count by measure must have whole quantities throughout; one of 1500
// thousandths drops the promotion altogether. Absent quantities pass here and are refused when the
// deal is evaluated.
bool passes_whole_unit_gate(const Promotion& promotion) {
  if (promotion.counts_by_measure) return true;
  if (promotion.buy_quantity && !whole(promotion.buy_quantity->thousandths)) return false;
  if (promotion.get_quantity && !whole(promotion.get_quantity->thousandths)) return false;
  return std::ranges::all_of(promotion.tiers, [](const PromotionTier& t) { return whole(t.min_quantity.thousandths); });
}

// One flag per line, at the line's own index.
std::vector<bool> eligible_lines(const Promotion& promotion, std::span<const PromotionLineInput> lines) {
  std::vector<bool> eligible(lines.size(), false);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const auto& line = lines[j];
    // The positive quantity and amount matter later: unit prices are compared by cross products
    // that assume a quantity above zero.
    if (!line.counts_units || line.quantity.thousandths <= 0 || line.amount_cents <= 0 || !line.item_uuid) continue;
    const bool whole_quantity = whole(line.quantity.thousandths);
    // By measure, 2.000 counts on any line and 0.750 only where decimals are allowed. By units, a
    // line that allows decimals stays out even when it happens to hold exactly 2.000.
    eligible[j] = promotion.counts_by_measure ? (whole_quantity || line.allows_decimals)
                                              : (whole_quantity && !line.allows_decimals);
  }
  return eligible;
}

// The eligible lines some entry of the group matches, in line order. An entry with a variant matches only
// lines of that variant; one without matches every variant of its item.
std::vector<std::size_t> matching_lines(std::span<const PromotionGroupItem> group, const std::vector<bool>& eligible,
                                        std::span<const PromotionLineInput> lines, const LineIndex& index) {
  // Flags rather than a list, so a line matched by several entries appears once, and the result
  // follows the cart's order instead of the group's.
  std::vector<char> hit(lines.size(), 0);
  for (const auto& entry : group) {
    const auto found = index.by_item.find(entry.item_uuid);
    if (found == index.by_item.end()) continue;
    for (const std::size_t j : found->second) {
      // The line's variant is optional too: a line without one does not match an entry that names
      // a variant.
      if (eligible[j] && (!entry.variant_uuid || entry.variant_uuid == lines[j].variant_uuid)) hit[j] = 1;
    }
  }
  std::vector<std::size_t> matching;
  for (std::size_t j = 0; j < lines.size(); ++j)
    if (hit[j]) matching.push_back(j);
  return matching;
}

// The matching lines with units left, by unit price a / q compared by cross products; ties in line order.
std::vector<std::pair<std::size_t, Quantity>> available_lines(std::span<const std::size_t> matching,
                                                              bool most_expensive_first,
                                                              std::span<const PromotionLineInput> lines,
                                                              std::span<const Quantity> used) {
  std::vector<std::pair<std::size_t, Quantity>> listed;
  for (const std::size_t j : matching) {
    // Formed in 128 bits, so an odd used value cannot overflow the subtraction before the test
    // below rejects it.
    const Wide available = Wide{lines[j].quantity.thousandths} - used[j].thousandths;
    // Above the quantity only with a negative used entry; such a line has nothing sound to offer.
    if (available > 0 && available <= lines[j].quantity.thousandths) {
      listed.emplace_back(j, Quantity{static_cast<std::int64_t>(available)});
    }
  }
  // No division, so no rounding decides the order. With 500 cents for 2 units against 300 for 1,
  // the products are 500 * 1000 and 300 * 2000, so the second line is the dearer. The stable sort
  // keeps ties in line order.
  std::ranges::stable_sort(listed, [&](const auto& x, const auto& y) {
    const Wide left = Wide{lines[x.first].amount_cents} * lines[y.first].quantity.thousandths;
    const Wide right = Wide{lines[y.first].amount_cents} * lines[x.first].quantity.thousandths;
    return most_expensive_first ? left > right : left < right;
  });
  return listed;
}

// Takes units greedily in price order, all or nothing. It does not change the used quantities; the
// caller does that with mark_used once the deal is accepted.
std::optional<std::vector<UnitTake>> take_available(std::span<const std::size_t> matching, std::int64_t needed,
                                                    bool most_expensive_first,
                                                    std::span<const PromotionLineInput> lines,
                                                    std::span<const Quantity> used) {
  std::vector<UnitTake> takes;
  std::int64_t need = needed;
  for (const auto& [j, available] : available_lines(matching, most_expensive_first, lines, used)) {
    if (need <= 0) break;
    const std::int64_t t = std::min(available.thousandths, need);
    const std::int64_t u = used[j].thousandths;
    // The share starts where earlier takes from the line ended, so the shares of one line over
    // several applications still add up to its amount.
    takes.push_back(UnitTake{j, Quantity{u}, Quantity{t}, share_of(lines[j], u, t)});
    need -= t;
  }
  // Too few units left: the partial takes are dropped.
  if (need > 0) return std::nullopt;
  return takes;
}

// The takes must have been made against this same used state, or units would be counted twice.
void mark_used(std::vector<Quantity>& used, std::span<const UnitTake> takes) {
  // used_before + taken never passes the line's quantity.
  for (const auto& take : takes) used[take.line].thousandths += take.taken.thousandths;
}

Wide share_sum(std::span<const UnitTake> takes) {
  Wide sum = 0;
  for (const auto& take : takes) sum += take.share_cents;
  return sum;
}

// Spreads `discount` over the takes by their shares with cumulative floors, so the parts add up to it.
// Both the discount and the shares' sum fit 64 bits, so every product fits 128.
void spread(std::int64_t discount, std::span<const UnitTake> takes, std::map<std::size_t, std::int64_t>& discounts) {
  const Wide total = share_sum(takes);
  // Units worth nothing carry no discount, and the total is the divisor below.
  if (total < 1) return;
  Wide running = 0;
  Wide given_so_far = 0;
  for (const auto& take : takes) {
    running += take.share_cents;
    // A discount of 100 over shares of 333, 333 and 334 reaches 33, 66 and 100, so the parts are
    // 33, 33 and 34.
    const Wide upto = Wide{discount} * running / total;
    const auto part = static_cast<std::int64_t>(upto - given_so_far);
    given_so_far = upto;
    // Adds, because one line can be taken from in several applications. Zero parts make no entry,
    // so only discounted lines are listed.
    if (part != 0) discounts[take.line] += part;
  }
}

// The running result of the deals that repeat. The loops ask can_add before they spread and count
// a saving.
struct Tally {
  std::int64_t applications = 0;
  std::int64_t discount_cents = 0;
  std::map<std::size_t, std::int64_t> line_discounts;

  // An application whose saving would take the total out of 64 bits is not made.
  bool can_add(std::int64_t discount) const { return money::add(discount_cents, discount).has_value(); }

  // No application gives no evaluation at all, rather than one with zero discount. The map hands
  // the line discounts over in line order.
  std::optional<PromotionEvaluation> result(std::vector<Quantity> used) && {
    if (applications == 0) return std::nullopt;
    return PromotionEvaluation{applications, discount_cents, {line_discounts.begin(), line_discounts.end()},
                               std::move(used)};
  }
};

// One evaluation of one promotion. It works on its own copy of the used quantities and moves it
// into the result, which is why the three deals can only be called on an rvalue, once. The
// promotion, plan and lines are borrowed and must outlive it.
struct Evaluation {
  const Promotion& promotion;
  const PromotionPlan& plan;
  std::span<const PromotionLineInput> lines;
  std::vector<Quantity> used;
  bool whole_shillings = false;

  // The used quantities are a parameter because buy_get also tries a take against a copy it has
  // not committed to.
  std::optional<std::vector<UnitTake>> take(std::span<const std::size_t> matching, std::int64_t needed,
                                            bool most_expensive_first, std::span<const Quantity> used_now) const {
    return take_available(matching, needed, most_expensive_first, lines, used_now);
  }

  // Repeats the bundle while it saves money. With 7 units at 400 cents and 3 for 1000, two bundles
  // save 200 each, and the seventh unit is too few for a third.
  std::optional<PromotionEvaluation> mix_and_match() && {
    const std::int64_t buy = promotion.buy_quantity.value_or(Quantity{}).thousandths;
    const std::int64_t bundle = promotion.bundle_price_cents.value_or(0);
    // With nothing to buy, take would succeed with no units and use none up.
    if (buy < 1) return std::nullopt;
    Tally tally;
    // Dearest units first, so the first bundles save the most.
    while (auto takes = take(plan.group_lines, buy, true, used)) {
      const auto worth = money::narrow(share_sum(*takes));
      if (!worth) break;
      const auto saving = money::narrow(Wide{*worth} - bundle);
      // Leaves before anything is marked, so the units of a refused bundle stay free.
      if (!saving || *saving <= 0 || !tally.can_add(*saving)) break;
      spread(*saving, *takes, tally.line_discounts);
      mark_used(used, *takes);
      ++tally.applications;
      tally.discount_cents += *saving;
    }
    return std::move(tally).result(std::move(used));
  }

  // The selected units split in order: the first `buy` thousandths bought, the rest given.
  std::vector<UnitTake> given_part(std::span<const UnitTake> takes, std::int64_t buy) const {
    std::vector<UnitTake> given;
    std::int64_t to_buy = buy;
    for (const auto& take : takes) {
      const std::int64_t t = take.taken.thousandths;
      const std::int64_t u = take.used_before.thousandths;
      // A take that falls wholly within the bought part gives nothing. With 1000 to buy and takes
      // of 2000 and 1000, the first is split into 1000 bought and 1000 given, and the second is
      // given whole.
      if (to_buy >= t) {
        to_buy -= t;
        continue;
      }
      const std::int64_t b = to_buy;
      to_buy = 0;
      // The share is worked out afresh for the given part, which starts b thousandths further into
      // the line.
      given.push_back(UnitTake{take.line, Quantity{u + b}, Quantity{t - b}, share_of(lines[take.line], u + b, t - b)});
    }
    return given;
  }

  std::optional<std::int64_t> buy_get_saving(Wide given_worth, std::int64_t percent) const {
    if (!money::fits(given_worth)) return std::nullopt;
    // A free item saves its full worth, with no rounding to shillings. That may be zero, which the
    // caller turns away.
    if (percent > 99) return static_cast<std::int64_t>(given_worth);
    if (percent < 1 || given_worth < 1) return std::nullopt;
    // Doubled so that half can be added in whole numbers. 15 percent of 1250 is 187.5: in cents
    // (37500 + 100) / 200 gives 188, in whole shillings (37500 + 10000) / 20000 * 100 gives 200.
    const Wide doubled = 2 * given_worth * percent;
    const Wide rounded = whole_shillings ? (doubled + 10000) / 20000 * 100 : (doubled + 100) / 200;
    // Rounding to 100 can pass the worth: 90 percent of 60 cents rounds to 100, and is held at 60.
    return static_cast<std::int64_t>(std::min(given_worth, rounded));
  }

  // Repeats the deal until units run out or an application saves nothing. Without a group of its
  // own for the given units, both parts come from the one group.
  std::optional<PromotionEvaluation> buy_get() && {
    const std::int64_t buy = promotion.buy_quantity.value_or(Quantity{}).thousandths;
    const std::int64_t get = promotion.get_quantity.value_or(Quantity{}).thousandths;
    const std::int64_t percent = promotion.percent_off.value_or(0);
    if (buy < 1 || get < 1) return std::nullopt;
    Tally tally;
    while (true) {
      std::vector<UnitTake> given;
      std::vector<UnitTake> taken;  // bought and given, to mark used
      if (!promotion.get_group) {
        // Buying and getting more thousandths than 64 bits hold is no real cart.
        const auto both = money::add(buy, get);
        if (!both) break;
        auto selected = take(plan.group_lines, *both, true, used);
        if (!selected) break;
        // The units were taken dearest first and the bought part comes first, so the given ones
        // are the cheapest of the selection.
        given = given_part(*selected, buy);
        taken = std::move(*selected);
      } else {
        // With a group of their own, the given units are chosen first and are the dearest there.
        auto given_takes = take(plan.get_lines, get, true, used);
        if (!given_takes) break;
        // A line may be in both groups. Marking the given units on a copy keeps them from being
        // bought too, and leaves used untouched if the purchase then fails.
        auto with_given = used;
        mark_used(with_given, *given_takes);
        // Cheapest first here: the units that only qualify the deal are the low-priced ones, and
        // dearer ones stay for later applications.
        auto bought = take(plan.group_lines, buy, false, with_given);
        if (!bought) break;
        given = *given_takes;
        taken = std::move(*given_takes);
        taken.insert(taken.end(), bought->begin(), bought->end());
      }
      // Rounded once for the whole application, not per line; spread then divides the rounded sum.
      const auto saving = buy_get_saving(share_sum(given), percent);
      if (!saving || *saving < 1 || !tally.can_add(*saving)) break;
      // Only the given units bear the discount, but bought and given units alike are used up.
      spread(*saving, given, tally.line_discounts);
      mark_used(used, taken);
      ++tally.applications;
      tally.discount_cents += *saving;
    }
    return std::move(tally).result(std::move(used));
  }

  // Applies once, to all the units left in the group: their sum picks the tier, and its unit price
  // holds for each line.
  std::optional<PromotionEvaluation> tiered() && {
    const auto listed = available_lines(plan.group_lines, true, lines, used);
    Wide available = 0;
    for (const auto& [line, v] : listed) available += v.thousandths;

    const PromotionTier* tier = nullptr;
    for (const auto& candidate : promotion.tiers) {
      if (candidate.min_quantity.thousandths > available) continue;
      // The highest threshold reached wins, and the later of two equal ones. With tiers from 3 and
      // from 10, 7 units get the tier from 3.
      if (!tier || candidate.min_quantity >= tier->min_quantity) tier = &candidate;
    }
    if (!tier) return std::nullopt;

    Wide total = 0;
    std::map<std::size_t, std::int64_t> discounts;
    for (const auto& [j, v] : listed) {
      const auto& line = lines[j];
      const std::int64_t u = used[j].thousandths;
      const Wide share = share_of(line, u, v.thousandths);
      // What the units would cost at the tier price, rounded per line: 2500 thousandths at 120
      // cents are 300.
      const Wide target = money::div_round(Wide{v.thousandths} * tier->unit_price_cents, kUnit);
      const Wide d = share - target;
      // A line already at or below the tier price keeps its amount. Its shortfall is not set
      // against the savings of other lines.
      if (d >= 1) {
        // Above the share only with a negative tier price.
        const auto cents = money::narrow(d);
        if (!cents) return std::nullopt;
        discounts[j] = *cents;
        total += d;
      }
      // Undiscounted lines are used up as well, since their units counted towards the tier.
      used[j].thousandths = line.quantity.thousandths;
    }
    const auto discount = money::narrow(total);
    // Without a saving the changed used quantities are dropped along with this evaluation, so the
    // caller's stay as they were.
    if (!discount || *discount == 0) return std::nullopt;
    return PromotionEvaluation{1, *discount, {discounts.begin(), discounts.end()}, std::move(used)};
  }
};

}  // namespace

// Each item's list is in ascending line order. Lines without an item are left out, so no group
// entry can reach them.
LineIndex::LineIndex(std::span<const PromotionLineInput> lines) {
  for (std::size_t j = 0; j < lines.size(); ++j)
    if (lines[j].item_uuid) by_item[*lines[j].item_uuid].push_back(j);
}

// Builds a line index on each call; plan_promotion takes a ready one, which can serve many
// promotions over the same lines.
std::vector<std::pair<std::size_t, Quantity>> group_lines(std::span<const PromotionGroupItem> group,
                                                          bool most_expensive_first,
                                                          const std::vector<bool>& eligible,
                                                          std::span<const PromotionLineInput> lines,
                                                          std::span<const Quantity> used) {
  const auto matching = matching_lines(group, eligible, lines, LineIndex{lines});
  return available_lines(matching, most_expensive_first, lines, used);
}

// As in the deals themselves, only selects: used is read, not updated.
std::optional<std::vector<UnitTake>> take_units(std::span<const PromotionGroupItem> group, Quantity needed,
                                                bool most_expensive_first, const std::vector<bool>& eligible,
                                                std::span<const PromotionLineInput> lines,
                                                std::span<const Quantity> used) {
  const auto matching = matching_lines(group, eligible, lines, LineIndex{lines});
  return take_available(matching, needed.thousandths, most_expensive_first, lines, used);
}

// Does the work that does not depend on what is already used, so one plan can be evaluated again
// as used changes. The plan points to the promotion, which must outlive it.
std::optional<PromotionPlan> plan_promotion(const Promotion& promotion, std::span<const PromotionLineInput> lines,
                                            const LineIndex& index) {
  if (!passes_whole_unit_gate(promotion)) return std::nullopt;
  const auto eligible = eligible_lines(promotion, lines);
  PromotionPlan plan{&promotion, matching_lines(promotion.group, eligible, lines, index), {}};
  // A separate get group that matches no line can never be satisfied, so the promotion is dropped
  // here. Other kinds ignore the get group.
  if (promotion.kind == PromotionKind::BuyGet && promotion.get_group) {
    plan.get_lines = matching_lines(*promotion.get_group, eligible, lines, index);
    if (plan.get_lines.empty()) return std::nullopt;
  }
  if (plan.group_lines.empty()) return std::nullopt;
  return plan;
}

// The lines must be those the plan was made from, as it holds only their indexes, and used needs
// one entry per line. The caller's used is copied; the new state comes back in the result.
std::optional<PromotionEvaluation> evaluate_planned(const PromotionPlan& plan,
                                                    std::span<const PromotionLineInput> lines,
                                                    std::span<const Quantity> used, bool whole_shillings) {
  const Promotion& promotion = *plan.promotion;
  Evaluation evaluation{promotion, plan, lines, {used.begin(), used.end()}, whole_shillings};
  switch (promotion.kind) {
    case PromotionKind::MixAndMatch:
      return std::move(evaluation).mix_and_match();
    case PromotionKind::BuyGet:
      return std::move(evaluation).buy_get();
    case PromotionKind::Tiered:
      return std::move(evaluation).tiered();
  }
  // Reached only by a kind outside the three cases.
  return std::nullopt;
}

// Plans and evaluates in one step, for a single promotion.
std::optional<PromotionEvaluation> evaluate_promotion(const Promotion& promotion,
                                                      std::span<const PromotionLineInput> lines,
                                                      std::span<const Quantity> used, bool whole_shillings) {
  const auto plan = plan_promotion(promotion, lines, LineIndex{lines});
  if (!plan) return std::nullopt;
  return evaluate_planned(*plan, lines, used, whole_shillings);
}

}  // namespace pricing::promotions
