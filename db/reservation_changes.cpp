#include "db/reservation_changes.hpp"

#include <string>

namespace repo::reservations {

std::expected<void, db::DbError> apply_change(db::Connection&, std::string_view entity,
                                              repo::changes::ChangeOperation, std::string_view,
                                              const nlohmann::json&, std::int64_t) {
  // Refused until the reservations store can take them, so the page rolls back and comes again.
  return std::unexpected(
      db::DbError::access("this build cannot store the back office's \"" + std::string(entity) + "\" records yet"));
}

std::expected<void, db::DbError> prune_before(db::Connection& conn, std::int64_t snapshot_seq) {
  if (auto r = conn.run("DELETE FROM reservations WHERE updated_seq < ?1 AND created_locally = 0", snapshot_seq); !r)
    return r;
  return conn.run("DELETE FROM birthday_grants WHERE updated_seq < ?1 AND used_on_sale_uuid IS NULL", snapshot_seq);
}

}  // namespace repo::reservations
