#pragma once
// Whether the till still holds work about a reservation, a birthday grant or a bill's seating that the back
// office has not received: a current outbox row that is pending, sending or held for a dependency, or any
// deferred mutation.
#include <expected>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::reservations {

// Work of any kind whose entity is `uuid` or whose payload's "birthday_grant_uuid" is it.
std::expected<bool, db::DbError> has_unsent_work(db::Connection& conn, std::string_view uuid);
// A "reservation.seated", "reservation.walk_in" or "waitlist.seated" whose payload's "sale_uuid" is the sale.
std::expected<bool, db::DbError> has_unsent_seating(db::Connection& conn, std::string_view sale_uuid);

}  // namespace repo::reservations
