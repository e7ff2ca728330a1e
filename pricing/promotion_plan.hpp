#pragma once
// What stays fixed while the promotions pass picks one promotion after another: which lines each
// promotion's groups can ever take units from. Only the used quantities change between picks.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pricing/promotions.hpp"

namespace pricing::promotions {

// The cart's lines by item, to match groups without comparing every line with every entry.
struct LineIndex {
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_item;

  explicit LineIndex(std::span<const PromotionLineInput> lines);
};

struct PromotionPlan {
  const Promotion* promotion = nullptr;
  std::vector<std::size_t> group_lines;  // eligible lines matching the group, in line order
  std::vector<std::size_t> get_lines;    // the same for a buy-get's separate get group
};

// None when the promotion can never apply to these lines: it fails the whole-unit gate or no
// eligible line matches a group it takes units from.
std::optional<PromotionPlan> plan_promotion(const Promotion& promotion, std::span<const PromotionLineInput> lines,
                                            const LineIndex& index);

std::optional<PromotionEvaluation> evaluate_planned(const PromotionPlan& plan,
                                                    std::span<const PromotionLineInput> lines,
                                                    std::span<const Quantity> used, bool whole_shillings);

}  // namespace pricing::promotions
