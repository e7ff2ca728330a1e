/*
 * Reads the name from the staff record; a missing record falls back to a fixed word, a failed
 * lookup returns an error.
 */
#include "restaurant/staff_names.hpp"

#include "db/staff.hpp"
#include "records/try.hpp"

namespace restaurant_ops {

std::expected<std::string, errors::PosError> staff_name(db::Connection& conn, std::string_view staff_uuid) {
  VORLEK_TRY_AS(auto staff, repo::people::staff_by_uuid(conn, staff_uuid), errors::PosError::from_db_error);
  if (!staff) return std::string("Staff");
  return staff->name;
}

}  // namespace restaurant_ops
