#pragma once
// The back office's multi-unit deals (mix and match, buy-get, tiered): which hold now, how one is
// evaluated against the cart's units, and the greedy choice of the ones applied. Nothing here fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pricing/local_time.hpp"
#include "records/decimal.hpp"
#include "records/promotions.hpp"

namespace pricing::promotions {

// One per priced line, in line order.
struct PromotionLineInput {
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  bool counts_units = false;  // the line may take part at all
  Quantity quantity;          // 0 when it may not
  std::int64_t amount_cents = 0;  // the line's worth before promotions (after its offer)
  bool allows_decimals = false;   // the item's stock unit allows decimal quantities
};

struct UnitTake {
  std::size_t line = 0;
  Quantity used_before;
  Quantity taken;
  std::int64_t share_cents = 0;  // what the taken units are worth of the line's amount

  bool operator==(const UnitTake&) const = default;
};

struct PromotionEvaluation {
  std::int64_t applications = 0;
  std::int64_t discount_cents = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> line_discounts;  // ascending line index
  std::vector<Quantity> used_after;                                  // one per line

  bool operator==(const PromotionEvaluation&) const = default;
};

// One promotion picked for a cart.
struct AppliedPromotion {
  std::string promotion_uuid;
  std::string name;
  std::int64_t applications = 0;
  std::int64_t discount_cents = 0;

  bool operator==(const AppliedPromotion&) const = default;
};

struct PromotionOutcome {
  std::vector<std::int64_t> line_discounts;                   // one per input line
  std::vector<std::vector<std::string>> line_promotion_uuids;  // one list per input line, picking order
  std::vector<AppliedPromotion> applied;                       // picking order
};

// Active promotions whose rules hold now at the branch, in the given order.
std::vector<const Promotion*> eligible_promotions(std::span<const Promotion> promotions, Instant now,
                                                  const TimeZone& zone, std::optional<std::string_view> branch_uuid);

// Repeatedly picks the promotion saving the most on the units still unused.
PromotionOutcome apply_promotions(std::span<const Promotion* const> eligible, std::span<const PromotionLineInput> lines,
                                  bool whole_shillings);

// None when the promotion cannot apply or saves nothing. `used` has one entry per line.
std::optional<PromotionEvaluation> evaluate_promotion(const Promotion& promotion,
                                                      std::span<const PromotionLineInput> lines,
                                                      std::span<const Quantity> used, bool whole_shillings);

// (line index, available quantity) of the eligible lines matching the group, by unit price.
std::vector<std::pair<std::size_t, Quantity>> group_lines(std::span<const PromotionGroupItem> group,
                                                          bool most_expensive_first,
                                                          const std::vector<bool>& eligible,
                                                          std::span<const PromotionLineInput> lines,
                                                          std::span<const Quantity> used);

// None when the group holds fewer available units than needed.
std::optional<std::vector<UnitTake>> take_units(std::span<const PromotionGroupItem> group, Quantity needed,
                                                bool most_expensive_first, const std::vector<bool>& eligible,
                                                std::span<const PromotionLineInput> lines,
                                                std::span<const Quantity> used);

}  // namespace pricing::promotions
