#pragma once
// The guest's check of an open bill: priced, laid out and queued on the receipt printer, optionally split
// into equal shares per guest. Printing stamps the bill and records "tab.bill_printed"; it is no receipt and
// leaves the lines as they are.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/kitchen_documents.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

struct BillPrintResult {
  TabView tab;                               // the bill after the print
  std::vector<std::string> preview;          // the printed lines as the screen shows them
  std::optional<std::string> print_job_uuid;  // none without a receipt printer
  std::vector<std::int64_t> shares;          // empty when not split or the total is below a cent

  bool operator==(const BillPrintResult&) const = default;
};

// At most this many shares.
inline constexpr std::int64_t kMaxGuestShares = 50;

// Equal shares of the total, the first taking the remainder; fewer than two guests make one share.
std::vector<std::int64_t> guest_shares(std::int64_t total_cents, std::optional<std::int64_t> guests);

// The dishes of a bill in line order, each with its options and the deposits of the dish and its options.
std::vector<BillDocLine> bill_lines(const std::vector<TabLine>& lines);
std::vector<BillDocModifier> bill_line_options(const TabLine& dish, const std::vector<TabLine>& lines);

// Body of "print_bill"; `guests` none for a bill that is not split.
std::expected<BillPrintResult, errors::PosError> print_bill(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid,
                                                            std::optional<std::int64_t> guests);

}  // namespace restaurant_ops
