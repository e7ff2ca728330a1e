#pragma once
// The lines of a bill summary, built from the bill's stored lines.
#include <span>
#include <vector>

#include "records/bill_summary.hpp"
#include "records/tab_line.hpp"

namespace shared_bills {

// One summary line per dish line (neither an option nor a deposit line), in the order given, each with the
// charged amount of the dish, its own option lines and its own deposit lines. Links through an option or
// deposit line, or to a line not in the list, count nowhere.
std::vector<BillSummaryLine> summary_lines(std::span<const TabLine> lines);

}  // namespace shared_bills
