/*
 * Keeps one ticket counter for each pair of station and business date, so numbering starts again
 * at 1 on a new date. One function counts up and returns the new number, the other lifts the
 * counter to a given number.
 */
#include "db/kitchen_ticket_numbers.hpp"

#include "db/rows.hpp"

namespace repo::restaurant {

// The first call for a pair inserts 1, the next raises it to 2. Counting and reading are separate
// statements, so no other writer may come between them.
std::expected<std::int64_t, db::DbError> next_ticket_number(db::Connection& conn, std::string_view station_uuid,
                                                            std::string_view business_date) {
  if (auto r =
          conn.run("INSERT INTO kitchen_ticket_numbers (station_uuid, business_date, last_number) VALUES (?1, ?2, 1) "
                   "ON CONFLICT (station_uuid, business_date) DO UPDATE SET last_number = last_number + 1",
                   station_uuid, business_date);
      !r)
    return std::unexpected(r.error());
  auto number = repo::query_one_row(
      conn, "SELECT last_number FROM kitchen_ticket_numbers WHERE station_uuid = ?1 AND business_date = ?2",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, station_uuid, business_date);
  if (!number) return std::unexpected(number.error());
  if (!*number) return std::unexpected(db::DbError::access("query returned no rows"));
  return **number;
}

// The counter never goes down: at 7, a raise to 5 leaves 7, while a raise to 9 makes the next
// ticket 10.
std::expected<void, db::DbError> raise_ticket_number(db::Connection& conn, std::string_view station_uuid,
                                                     std::string_view business_date, std::int64_t number) {
  return conn.run(
      "INSERT INTO kitchen_ticket_numbers (station_uuid, business_date, last_number) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (station_uuid, business_date) DO UPDATE SET last_number = max(last_number, excluded.last_number)",
      station_uuid, business_date, number);
}

}  // namespace repo::restaurant
