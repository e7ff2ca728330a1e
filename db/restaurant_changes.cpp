#include "db/restaurant_changes.hpp"

#include <string>

namespace repo::restaurant {

std::expected<void, db::DbError> apply_change(db::Connection&, std::string_view entity, bool, std::string_view,
                                              const nlohmann::json&, std::int64_t) {
  // Refused until the restaurant store can take them, so the page rolls back and comes again.
  return std::unexpected(
      db::DbError::access("this build cannot store the back office's \"" + std::string(entity) + "\" records yet"));
}

}  // namespace repo::restaurant
