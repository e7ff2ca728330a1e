#pragma once
// A loyalty reward a customer can buy with points, or a customer's stamp card standing as one.
#include <cstdint>
#include <optional>
#include <string>

struct Reward {
  std::string uuid;
  std::string name;
  std::string reward_type;  // "discount_fixed" and "discount_percent" are discounts
  std::int64_t reward_value = 0;
  std::optional<std::string> reward_value_type;
  std::optional<std::string> item_uuid;
  std::int64_t points_required = 0;
  // A customer's stamp card; the catalogue reads never set them.
  std::optional<std::string> stamp_progress_uuid;
  std::int64_t stamp_rewards_ready = 0;  // rewards the stamp card has ready

  // What the reward takes off a sale whose room is `room_cents`: a whole percent of it for percentage
  // rewards, else its value in whole shillings, at most the room.
  std::int64_t discount_for(std::int64_t room_cents) const;

  bool operator==(const Reward&) const = default;
};
