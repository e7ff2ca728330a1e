#pragma once
// Which kitchen stations a till shows as their kitchen screen, and whether this till is one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/kitchen_screen_station.hpp"
#include "records/status_records.hpp"

namespace settings {
struct Settings;
}

namespace kitchen_screen {

// Active stations whose tickets go to a screen and whose screen device is exactly this uuid, in station
// order (sort order, then name).
std::expected<std::vector<KitchenScreenStation>, errors::PosError> screen_stations(db::Connection& conn,
                                                                                   std::string_view device_uuid);

// A till with the "tables" feature that shows at least one station. Fails on a till without a device
// record.
std::expected<bool, errors::PosError> is_kitchen_screen(db::Connection& conn);
// As above, with the device record and the settings already read on `conn`.
std::expected<bool, errors::PosError> kitchen_screen_with(db::Connection& conn, const DeviceState& device,
                                                          const settings::Settings& settings);

// What keeps this kitchen-screen till from serving as one: "open_shift" while a shift is open, else
// "parked_sales" while a sale is parked; none on any other till or when nothing does.
std::expected<std::optional<std::string>, errors::PosError> kitchen_screen_blocker(db::Connection& conn);

}  // namespace kitchen_screen
