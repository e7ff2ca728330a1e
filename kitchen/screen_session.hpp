#pragma once
// Who works a kitchen screen: any signed-in, active staff member on the opened device; and the stations
// this till shows.
#include <expected>
#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/kitchen_screen_station.hpp"
#include "records/staff_session.hpp"

namespace kitchen_screen {

struct ScreenSession {
  std::shared_ptr<till::OpenTill> device;
  auth::Session session;
};

// The opened device and the till's own copy of the session: not_enrolled or database_busy, then
// session_expired or staff_inactive. No permission is asked.
std::expected<ScreenSession, errors::PosError> require_screen_session(till::Till& till, const auth::Session& session);

// The stations shown on this till, in station order.
std::expected<std::vector<KitchenScreenStation>, errors::PosError> kitchen_screen_stations(till::Till& till);

}  // namespace kitchen_screen
