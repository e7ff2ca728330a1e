/*
 * Writes the change flag through the local settings store and hands a failed write back to the
 * caller.
 */
#include "db/reservations_marks.hpp"

#include "db/local_settings.hpp"
#include "records/time_util.hpp"

namespace repo::reservations {

std::expected<void, db::DbError> mark_changed(db::Connection& conn) {
  return repo::local_settings::set(conn, CHANGED_SETTING, "1", time_util::now_ms());
}

}  // namespace repo::reservations
