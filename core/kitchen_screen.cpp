/*
 * Decides whether this till serves as a kitchen screen and what stands in its way. Each question
 * builds on the next: kitchen_screen_blocker asks is_kitchen_screen, which loads the device record
 * and the settings for kitchen_screen_with, which looks for stations through screen_stations. All
 * reads use the caller's connection, and the first one that fails ends the chain with its error.
 */
#include "core/kitchen_screen.hpp"

#include <utility>

#include "core/settings.hpp"
#include "db/device_state.hpp"
#include "db/kitchen_stations.hpp"
#include "db/parked_sales.hpp"
#include "db/shifts.hpp"

namespace kitchen_screen {

std::expected<std::vector<KitchenScreenStation>, errors::PosError> screen_stations(db::Connection& conn,
                                                                                   std::string_view device_uuid) {
  auto stations = repo::restaurant::kitchen_stations(conn);
  if (!stations) return std::unexpected(errors::PosError::from_db_error(std::move(stations.error())));
  std::vector<KitchenScreenStation> shown;
  // Filtering keeps the order of the query. The list is local, so a matching station's texts can
  // be moved out.
  for (auto& station : *stations) {
    if (!station.shows_on_screen() || station.screen_device_uuid != device_uuid) continue;
    shown.push_back(KitchenScreenStation{std::move(station.uuid), std::move(station.name)});
  }
  return shown;
}

std::expected<bool, errors::PosError> is_kitchen_screen(db::Connection& conn) {
  auto device = repo::device_state::require(conn);
  if (!device) return std::unexpected(errors::PosError::from_db_error(std::move(device.error())));
  auto settings = settings::Settings::load(conn);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return kitchen_screen_with(conn, *device, *settings);
}

std::expected<bool, errors::PosError> kitchen_screen_with(db::Connection& conn, const DeviceState& device,
                                                          const settings::Settings& settings) {
  // Without the feature the answer is false before any station is read, even if stations still
  // name this device; screen_stations itself does not look at the feature.
  if (!settings.features.contains(BusinessFeature::Tables)) return false;
  auto shown = screen_stations(conn, device.device_uuid);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return !shown->empty();
}

std::expected<std::optional<std::string>, errors::PosError> kitchen_screen_blocker(db::Connection& conn) {
  auto screen = is_kitchen_screen(conn);
  if (!screen) return std::unexpected(std::move(screen.error()));
  if (!*screen) return std::nullopt;
  auto shift = repo::shifts::current(conn);
  if (!shift) return std::unexpected(errors::PosError::from_db_error(std::move(shift.error())));
  // The shift comes first: with both an open shift and parked sales the answer is "open_shift",
  // and "parked_sales" shows once the shift is closed.
  if (*shift) return std::string("open_shift");
  auto parked = repo::sales::parked_sales(conn);
  if (!parked) return std::unexpected(errors::PosError::from_db_error(std::move(parked.error())));
  if (!parked->empty()) return std::string("parked_sales");
  return std::nullopt;
}

}  // namespace kitchen_screen
