/*
 * Asks the database first and falls back to a local setting only when the branch gives no value.
 */
#include "db/shared_bills_switch.hpp"

#include <cstdint>
#include <optional>

#include "db/local_settings.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

std::expected<bool, db::DbError> shared_bills_enabled(db::Connection& conn) {
  auto row = repo::query_one_row(
      conn, "SELECT b.shared_bills FROM device_state d JOIN branches b ON b.uuid = d.branch_uuid WHERE d.id = 1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); });
  if (!row) return std::unexpected(row.error());
  // A stored 0 is an answer too and returns false here, without a look at the local setting.
  if (*row && **row) return ***row != 0;
  auto seen = repo::local_settings::get(conn, "restaurant.shared_bills_seen");
  if (!seen) return std::unexpected(seen.error());
  return seen->has_value();
}

}  // namespace repo::restaurant
