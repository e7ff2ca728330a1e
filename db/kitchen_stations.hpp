#pragma once
// The branch's kitchen stations (table kitchen_stations), read-only copies of the back office's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

struct KitchenStation {
  std::string uuid;
  std::string name;
  std::string printer_connection;  // as stored: "network", "usb" or "serial"
  std::optional<std::string> printer_address;
  std::int64_t paper_width_mm = 0;
  std::int64_t copies = 0;
  std::optional<std::string> print_from_device_uuid;
  std::int64_t sort_order = 0;
  std::string ticket_output;  // as stored: "print", "screen" or "both"
  std::optional<std::string> screen_device_uuid;

  // Exactly "screen" or "both"; any other text, in any case, prints only.
  bool shows_on_screen() const { return ticket_output == "screen" || ticket_output == "both"; }

  bool operator==(const KitchenStation&) const = default;
};

// Columns 0 to 9 of a row selecting the station columns in field order.
std::expected<KitchenStation, db::DbError> kitchen_station_from_row(const db::Statement& stmt);

// Active stations by sort_order, then name.
std::expected<std::vector<KitchenStation>, db::DbError> kitchen_stations(db::Connection& conn);

// The active station whose name matches once both sides are trimmed of spaces and ASCII-lowered, the
// lowest sort_order first. Tabs, inner spaces and non-ASCII case still tell names apart.
std::expected<std::optional<KitchenStation>, db::DbError> kitchen_station_named(db::Connection& conn,
                                                                                std::string_view name);

// The station with that uuid, active or not.
std::expected<std::optional<KitchenStation>, db::DbError> kitchen_station(db::Connection& conn, std::string_view uuid);

}  // namespace repo::restaurant
