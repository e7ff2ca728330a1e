#pragma once
// Booking data following the lines when a bill is split or merged, inside the caller's transaction. No
// mutation of their own: the split or merge carries the change to the back office.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"

namespace reservation_ops {

// One new bill of a split and the lines that moved to it.
struct SplitGroup {
  std::string sale_uuid;
  std::vector<std::string> line_uuids;
};

// The birthday treat goes with its free dish to the first group holding it; the reservation, its header
// and deposit stay on the source bill.
std::expected<void, errors::PosError> split_tab_reservation(db::Connection& transaction,
                                                            std::string_view source_sale_uuid,
                                                            const std::vector<SplitGroup>& groups);

// The merged-away bill's treat (when the kept bill has none), deposit and reservation (when the kept bill
// has none) join the kept bill; the merged-away bill's link is left empty.
std::expected<void, errors::PosError> merge_tab_reservations(db::Connection& transaction,
                                                             std::string_view kept_sale_uuid,
                                                             std::string_view merged_sale_uuid);

}  // namespace reservation_ops
