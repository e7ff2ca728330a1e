#pragma once
// The arithmetic of a birthday treat: turning a grant into a treat and spreading it over priced lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pricing/redemption_kind.hpp"
#include "records/birthday_treat.hpp"

namespace pricing::engine {

// One per priced line, in line order.
struct TreatLine {
  std::optional<std::string> item_uuid;
  std::int64_t unit_price_cents = 0;
  std::int64_t amount_cents = 0;  // what the line still charges; 0 for a line that takes nothing
  bool is_option = false;         // may take a percentage part, never becomes the free item
  bool is_service_charge = false; // takes no part of any treat
};

struct TreatAllocation {
  std::vector<std::pair<std::size_t, std::int64_t>> parts;  // (line index, cents), line order, 1 cent or more
  std::int64_t total_cents = 0;
  std::optional<std::size_t> free_line_index;
  RedemptionKind redemption = RedemptionKind::Discount;
  bool needs_line = false;  // a free item with no line of its item on the bill

  bool operator==(const TreatAllocation&) const = default;
};

// None for a grant that is no usable treat.
std::optional<BirthdayTreatKind> treat_from_grant(std::string_view kind, std::optional<std::int64_t> percent_off,
                                                  std::optional<std::string> reward_item_uuid);

TreatAllocation allocate_treat(const BirthdayTreatKind& treat, std::span<const TreatLine> lines,
                               std::optional<std::size_t> picked_line);

}  // namespace pricing::engine
