/*
 * Resolves who is working and on which device before a kitchen screen does anything, and lists the
 * stations that belong to this device.
 */
#include "kitchen/screen_session.hpp"

#include <utility>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/kitchen_screen.hpp"
#include "db/device_state.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

std::expected<ScreenSession, errors::PosError> require_screen_session(till::Till& till, const auth::Session& session) {
  VORLEK_TRY(std::shared_ptr<till::OpenTill> device, till.opened());
  // The device must be opened first because the session is checked against its database. The
  // result shares ownership, so the device outlives the call.
  VORLEK_TRY(auth::Session checked, auth_ops::require_active_staff(till, device->db, session));
  return ScreenSession{std::move(device), std::move(checked)};
}

std::expected<std::vector<KitchenScreenStation>, errors::PosError> kitchen_screen_stations(till::Till& till) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::vector<KitchenScreenStation>, errors::PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    return screen_stations(conn, state.device_uuid);
  });
}

}  // namespace kitchen_screen
