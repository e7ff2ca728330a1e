#include "kitchen/lines_ready.hpp"

#include <algorithm>

namespace kitchen_ops {

std::optional<std::int64_t> lines_ready_at(const std::vector<HubTicketLine>& lines) {
  std::optional<std::int64_t> latest;
  for (const HubTicketLine& line : lines) {
    if (line.voided_at) continue;
    if (!line.ready_at) return std::nullopt;
    latest = std::max(latest.value_or(*line.ready_at), *line.ready_at);
  }
  return latest;
}

}  // namespace kitchen_ops
