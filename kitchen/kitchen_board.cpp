#include "kitchen/kitchen_board.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/kitchen_screen.hpp"
#include "db/device_state.hpp"
#include "hub_link/percent_encoding.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/screen_session.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;

constexpr std::chrono::seconds kBoardRequestMargin{10};

// nlohmann keeps integers above the signed range as unsigned; those, fractions and texts give none.
std::optional<std::int64_t> hub_clock(const nlohmann::json& answer) {
  const auto now = answer.find("now");
  if (now == answer.end()) return std::nullopt;
  if (now->is_number_unsigned()) {
    const auto value = now->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (now->is_number_integer()) return now->get<std::int64_t>();
  return std::nullopt;
}

std::expected<std::vector<KitchenScreenStation>, PosError> stations_of(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<std::vector<KitchenScreenStation>, PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    return screen_stations(conn, state.device_uuid);
  });
}

}  // namespace

BoardRequest board_request(const std::vector<KitchenScreenStation>& stations, std::int64_t since,
                           std::uint64_t wait_seconds) {
  const std::uint64_t wait = std::min(wait_seconds, kLongestBoardWaitSeconds);
  std::string path = "/hub/v1/tickets?stations=";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (i > 0) path += ',';
    path += hub_link::percent_encode(stations[i].uuid);
  }
  path += "&since=" + std::to_string(since < 1 ? 0 : since);
  path += "&wait=" + std::to_string(wait);
  return BoardRequest{std::move(path), std::chrono::seconds(wait) + kBoardRequestMargin};
}

std::expected<KitchenBoard, PosError> kitchen_board(till::Till& till, const auth::Session& session, std::int64_t since,
                                                    std::uint64_t wait_seconds) {
  VORLEK_TRY(const ScreenSession screen, require_screen_session(till, session));
  VORLEK_TRY(std::vector<KitchenScreenStation> stations, stations_of(*screen.device));
  if (stations.empty()) return std::unexpected(PosError(errors::kinds::NotKitchenScreen{}));
  VORLEK_TRY(const host::HubClient client, hub_client(till, *screen.device));
  const BoardRequest request = board_request(stations, since, wait_seconds);
  VORLEK_TRY(const nlohmann::json answer, hub_request(client, "GET", request.path, std::nullopt, request.time_limit));
  VORLEK_TRY_AS(TicketChanges changes, TicketChanges::from_json(answer), answer_unreadable);
  KitchenBoard board;
  board.seq = changes.seq;
  board.tickets = std::move(changes.tickets);
  board.stations = std::move(stations);
  board.hub_time = hub_clock(answer).value_or(time_util::now_ms());
  return board;
}

}  // namespace kitchen_screen
