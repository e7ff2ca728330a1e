#include "pricing/promotions.hpp"

#include <algorithm>
#include <cstdint>

#include "pricing/listed.hpp"
#include "pricing/offers.hpp"
#include "pricing/promotion_plan.hpp"
#include "records/money.hpp"

namespace pricing::promotions {
namespace {

// Whether the pick's discounts still fit every line's running sum. Only promotions with negative
// prices can save more on a line than its units are worth, so this is never false on a sound catalogue.
bool fits_line_sums(const PromotionEvaluation& evaluation, const std::vector<std::int64_t>& line_discounts) {
  return std::ranges::all_of(evaluation.line_discounts, [&](const auto& entry) {
    return money::add(line_discounts[entry.first], entry.second).has_value();
  });
}

}  // namespace

std::vector<const Promotion*> eligible_promotions(std::span<const Promotion> promotions, Instant now,
                                                  const TimeZone& zone, std::optional<std::string_view> branch_uuid) {
  std::vector<const Promotion*> kept;
  for (const auto& promotion : promotions) {
    if (promotion.is_active && listed_or_open(promotion.rules.branch_uuids, branch_uuid) &&
        offers::applies_at(promotion.rules, now, zone)) {
      kept.push_back(&promotion);
    }
  }
  return kept;
}

PromotionOutcome apply_promotions(std::span<const Promotion* const> eligible, std::span<const PromotionLineInput> lines,
                                  bool whole_shillings) {
  std::vector<const Promotion*> sorted(eligible.begin(), eligible.end());
  std::ranges::stable_sort(sorted, {}, [](const Promotion* p) { return p->sort_order; });
  // A promotion none of whose groups matches an eligible line can never be picked, so it is left out here
  // instead of being evaluated on every pass.
  const LineIndex index(lines);
  std::vector<PromotionPlan> remaining;
  for (const Promotion* promotion : sorted)
    if (auto plan = plan_promotion(*promotion, lines, index)) remaining.push_back(std::move(*plan));

  PromotionOutcome outcome;
  outcome.line_discounts.assign(lines.size(), 0);
  outcome.line_promotion_uuids.resize(lines.size());
  std::vector<Quantity> used(lines.size());

  while (true) {
    std::optional<PromotionEvaluation> best;
    std::size_t best_at = 0;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      auto evaluation = evaluate_planned(remaining[i], lines, used, whole_shillings);
      if (!evaluation || evaluation->discount_cents < 1) continue;
      if (!fits_line_sums(*evaluation, outcome.line_discounts)) continue;
      if (!best || evaluation->discount_cents > best->discount_cents) {
        best = std::move(evaluation);
        best_at = i;
      }
    }
    if (!best) break;

    const Promotion& picked = *remaining[best_at].promotion;
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_at));
    used = std::move(best->used_after);
    for (const auto& [line, cents] : best->line_discounts) {
      outcome.line_discounts[line] += cents;
      if (cents >= 1) outcome.line_promotion_uuids[line].push_back(picked.uuid);
    }
    outcome.applied.push_back(AppliedPromotion{picked.uuid, picked.name, best->applications, best->discount_cents});
  }
  return outcome;
}

}  // namespace pricing::promotions
