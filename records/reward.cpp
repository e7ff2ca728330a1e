#include "records/reward.hpp"

#include <algorithm>
#include <limits>

std::int64_t Reward::discount_for(std::int64_t room_cents) const {
  const std::int64_t value = std::max<std::int64_t>(reward_value, 0);
  const bool percentage = reward_type == "discount_percent" ||
                          (reward_value_type && (*reward_value_type == "percentage" || *reward_value_type == "percent"));
  if (percentage) {
    // Room times at most 100 fits in 128 bits; the quotient is at most the room.
    return static_cast<std::int64_t>(static_cast<__int128>(room_cents) * std::min<std::int64_t>(value, 100) / 100);
  }
  // Shillings to cents, held at the largest value before the room caps it.
  const std::int64_t cents =
      value > std::numeric_limits<std::int64_t>::max() / 100 ? std::numeric_limits<std::int64_t>::max() : value * 100;
  return std::min(cents, room_cents);
}
