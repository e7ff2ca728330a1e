#pragma once
// A kitchen screen's long poll: the tickets of the stations this till shows, asked of the store hub.
// Nothing is written on the till; the screen keeps its own cursor (the answer's seq).
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/kitchen_screen_station.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace kitchen_screen {

// The hub holds a poll no longer than this, whatever the screen asks.
inline constexpr std::uint64_t kLongestBoardWaitSeconds = 20;

struct BoardRequest {
  std::string path;
  std::chrono::milliseconds time_limit{0};
};

// "/hub/v1/tickets?stations=<uuids joined by ",">&since=<since, 0 below 1>&wait=<at most 20>", each uuid
// percent-encoded; the request gets 10 s more than the wait.
BoardRequest board_request(const std::vector<KitchenScreenStation>& stations, std::int64_t since,
                           std::uint64_t wait_seconds);

// not_kitchen_screen, without asking the hub, on a till that shows no station. hub_time is the answer's
// "now" when it is a whole number in the signed 64-bit range, else this till's clock.
std::expected<KitchenBoard, errors::PosError> kitchen_board(till::Till& till, const auth::Session& session,
                                                            std::int64_t since, std::uint64_t wait_seconds);

}  // namespace kitchen_screen
