#pragma once
// How a reward or a birthday treat is taken on a sale.
#include <array>
#include <string_view>

namespace pricing {

enum class RedemptionKind {
  Discount,    // money off the sale as a whole
  FreeLine,    // a line added for the reward's item, made free
  FreeUnit,    // one unit of a line on the sale made free
  HandedOver,  // given over the counter; takes nothing off the sale
};

inline constexpr std::array<std::string_view, 4> kRedemptionKindTexts{"discount", "free_line", "free_unit",
                                                                       "handed_over"};

constexpr std::string_view redemption_kind_text(RedemptionKind kind) {
  return kRedemptionKindTexts[static_cast<std::size_t>(kind)];
}

}  // namespace pricing
