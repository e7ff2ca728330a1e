/*
 * Reads kitchen stations through three fixed selects that name the same ten columns in the same
 * order. Each query function pairs its select with kitchen_station_from_row, which maps by
 * position. A column that is added or moved must therefore change in all the selects, the type
 * list, the bindings and the struct initialiser together.
 */
#include "db/kitchen_stations.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

namespace {

// The three reads share the station column list of kitchen_station_from_row.
constexpr std::string_view SELECT_ACTIVE =
    "SELECT uuid, name, printer_connection, printer_address, paper_width_mm, copies, print_from_device_uuid, "
    "sort_order, ticket_output, screen_device_uuid FROM kitchen_stations WHERE is_active = 1 "
    "ORDER BY sort_order, name";
// trim() and lower() without arguments strip only U+0020 and fold only A to Z.
constexpr std::string_view SELECT_BY_NAME =
    "SELECT uuid, name, printer_connection, printer_address, paper_width_mm, copies, print_from_device_uuid, "
    "sort_order, ticket_output, screen_device_uuid FROM kitchen_stations "
    "WHERE is_active = 1 AND lower(trim(name)) = lower(trim(?1)) ORDER BY sort_order LIMIT 1";
constexpr std::string_view SELECT_BY_UUID =
    "SELECT uuid, name, printer_connection, printer_address, paper_width_mm, copies, print_from_device_uuid, "
    "sort_order, ticket_output, screen_device_uuid FROM kitchen_stations WHERE uuid = ?1";

}  // namespace

std::expected<KitchenStation, db::DbError> kitchen_station_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  // MaybeText marks the columns that may be without a value: the address, the printing device and
  // the screen device. Neighbouring columns often share a type, so a swapped pair would still
  // compile and end up in the wrong fields.
  auto row = db::read_row<Text, Text, Text, MaybeText, std::int64_t, std::int64_t, MaybeText, std::int64_t, Text,
                          MaybeText>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, name, connection, address, width, copies, print_from, sort_order, output, screen] = *row;
  // The bindings refer to the local row, which is not used again, so its strings can be moved out.
  return KitchenStation{std::move(uuid),       std::move(name), std::move(connection), std::move(address),
                        width,                 copies,          std::move(print_from), sort_order,
                        std::move(output),     std::move(screen)};
}

std::expected<std::vector<KitchenStation>, db::DbError> kitchen_stations(db::Connection& conn) {
  return repo::query_rows(conn, SELECT_ACTIVE, kitchen_station_from_row);
}

// The name is bound as given because the SQL normalises both sides: " Grill " finds a station
// stored as "GRILL".
std::expected<std::optional<KitchenStation>, db::DbError> kitchen_station_named(db::Connection& conn,
                                                                                std::string_view name) {
  return repo::query_one_row(conn, SELECT_BY_NAME, kitchen_station_from_row, name);
}

std::expected<std::optional<KitchenStation>, db::DbError> kitchen_station(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, SELECT_BY_UUID, kitchen_station_from_row, uuid);
}

}  // namespace repo::restaurant
