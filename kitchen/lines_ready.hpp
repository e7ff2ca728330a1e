#pragma once
// When a ticket on the store hub counts as ready.
#include <cstdint>
#include <optional>
#include <vector>

#include "records/kitchen_tickets.hpp"

namespace kitchen_ops {

// The latest ready time of the lines not voided, once each of them has one; none while one is not ready
// and none when every line is voided.
std::optional<std::int64_t> lines_ready_at(const std::vector<HubTicketLine>& lines);

}  // namespace kitchen_ops
