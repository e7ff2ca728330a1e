#pragma once
// Which kitchen screens are watching which stations: each accepted board request notes the time per
// station it names, and a station counts as watched for 25000 ms after the latest. In memory only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/poison_mutex.hpp"

namespace server {

inline constexpr std::int64_t SCREEN_WATCH_MS = 25'000;

class ScreenPresence {
 public:
  explicit ScreenPresence(std::function<std::int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

  // Stamps the device's time on every listed station. Nothing is recorded once the lock is poisoned.
  void record(std::string_view device_uuid, const std::vector<std::string>& station_uuids);
  // Some device asked for the station at most 25000 ms ago; false once the lock is poisoned.
  bool is_watched(std::string_view station_uuid);

 private:
  std::function<std::int64_t()> now_ms_;
  guarded::PoisonMutex mutex_;  // guards stations_
  // Station uuid as the screen sent it, then device uuid, to the time of that device's latest poll.
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> stations_;
};

}  // namespace server
