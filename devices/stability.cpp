#include "devices/stability.hpp"

#include <algorithm>

namespace scale {

bool StabilityWindow::push(std::int64_t grams, Clock::time_point at) {
  if (!readings_.empty() && readings_.back().grams != grams) readings_.clear();
  readings_.push_back({grams, at});
  while (readings_.size() > most_kept) readings_.pop_front();
  const auto needed = std::max<std::uint64_t>(rule_.samples, 2);
  if (readings_.size() < needed) return false;
  const auto span = std::max(readings_.back().at - readings_.front().at, Clock::duration::zero());
  // Capped so that the span in clock ticks cannot overflow; the cap is decades.
  const std::chrono::milliseconds wanted(std::min<std::uint64_t>(rule_.span_ms, 1'000'000'000'000));
  return span >= wanted;
}

}  // namespace scale
