/*
 * Keeps the latest poll time per station and device under one lock, overwriting it on each new
 * request.
 */
#include "hub/screen_presence.hpp"

#include <algorithm>

namespace server {

void ScreenPresence::record(std::string_view device_uuid, const std::vector<std::string>& station_uuids) {
  const std::int64_t now = now_ms_();
  auto lock = mutex_.lock();
  if (!lock) return;
  for (const auto& station : station_uuids) stations_[station][std::string(device_uuid)] = now;
}

bool ScreenPresence::is_watched(std::string_view station_uuid) {
  const std::int64_t now = now_ms_();
  auto lock = mutex_.lock();
  if (!lock) return false;
  const auto station = stations_.find(std::string(station_uuid));
  if (station == stations_.end()) return false;
  // A poll at 1000 still counts at 26000, not at 26001; old times are left in place and simply
  // stop counting.
  return std::ranges::any_of(station->second, [&](const auto& poll) { return now - poll.second <= SCREEN_WATCH_MS; });
}

}  // namespace server
