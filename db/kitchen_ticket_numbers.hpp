#pragma once
// Each kitchen station's ticket numbers per business day (table kitchen_ticket_numbers). Both operations
// must run inside the caller's write transaction, so that no two tickets of a station and day share a number.
#include <cstdint>
#include <expected>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// 1 for the station's first ticket of the day, then one more each call.
std::expected<std::int64_t, db::DbError> next_ticket_number(db::Connection& conn, std::string_view station_uuid,
                                                            std::string_view business_date);
// Makes sure numbers handed out later come after `number`; the stored last number never goes down.
std::expected<void, db::DbError> raise_ticket_number(db::Connection& conn, std::string_view station_uuid,
                                                     std::string_view business_date, std::int64_t number);

}  // namespace repo::restaurant
