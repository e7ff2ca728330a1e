/*
 * Folds a bill's stored lines into one line per dish, adding up what its options and deposits
 * charged.
 */
#include "core/bill_summary_lines.hpp"

#include <cstdint>
#include <limits>

namespace shared_bills {
namespace {

// Amounts are display-only here: hold at the ends rather than overflow.
std::int64_t add_held(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow needs both numbers to have the same sign, so the sign of `b` alone tells which end
  // was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool belongs_to(const TabLine& line, const std::string& main_uuid) {
  return line.uuid == main_uuid || (line.parent_line_uuid && *line.parent_line_uuid == main_uuid) ||
         (line.deposit_for_line_uuid && *line.deposit_for_line_uuid == main_uuid);
}

}  // namespace

std::vector<BillSummaryLine> summary_lines(std::span<const TabLine> lines) {
  std::vector<BillSummaryLine> out;
  for (const TabLine& main : lines) {
    if (main.parent_line_uuid || main.deposit_for_line_uuid) continue;
    std::int64_t total = 0;
    // Searches the whole list for each dish, so an option may stand before its dish. A dish of
    // 1200 with an option of 150 and a deposit of 25 totals 1375.
    for (const TabLine& line : lines)
      if (belongs_to(line, main.uuid)) total = add_held(total, line.charged_cents);
    out.push_back(BillSummaryLine{.name = main.name,
                                  .quantity = main.quantity,
                                  .sent = main.sent_at.has_value(),
                                  .total_cents = total});
  }
  return out;
}

}  // namespace shared_bills
