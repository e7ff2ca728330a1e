#include "db/kitchen_stations.hpp"

#include <utility>

#include "db/rows.hpp"

namespace repo::restaurant {

std::expected<KitchenStation, db::DbError> kitchen_station_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  auto row = db::read_row<Text, Text, Text, MaybeText, std::int64_t, std::int64_t, MaybeText, std::int64_t, Text,
                          MaybeText>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, name, connection, address, width, copies, print_from, sort_order, output, screen] = *row;
  return KitchenStation{std::move(uuid),       std::move(name), std::move(connection), std::move(address),
                        width,                 copies,          std::move(print_from), sort_order,
                        std::move(output),     std::move(screen)};
}

std::expected<std::vector<KitchenStation>, db::DbError> kitchen_stations(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT uuid, name, printer_connection, printer_address, paper_width_mm, copies, print_from_device_uuid, "
      "sort_order, ticket_output, screen_device_uuid FROM kitchen_stations WHERE is_active = 1 "
      "ORDER BY sort_order, name");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<KitchenStation> stations;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return stations;
    auto station = kitchen_station_from_row(*stmt);
    if (!station) return std::unexpected(station.error());
    stations.push_back(std::move(*station));
  }
}

}  // namespace repo::restaurant
