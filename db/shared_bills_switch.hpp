#pragma once
// Whether this till's branch shares its bills with the branch's other devices.
#include <expected>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// The branch's switch when the back office set it; otherwise whether a shared bill has ever arrived
// (local setting "restaurant.shared_bills_seen").
std::expected<bool, db::DbError> shared_bills_enabled(db::Connection& conn);

}  // namespace repo::restaurant
