#pragma once
// What staff sign-in and the bill screens look up about the branch and its staff: PIN-only sign-in,
// PIN lengths, delivery riders and staff by PIN lookup value. Whether the branch shares its bills is
// repo::restaurant::shared_bills_enabled (db/shared_bills_switch.hpp). Nothing here writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// (switch on, pin_lookup_key): any stored value but 0 is on; a branch without a row is off with no key.
std::expected<std::pair<bool, std::optional<std::string>>, db::DbError> quick_sign_in(db::Connection& conn,
                                                                                      std::string_view branch_uuid);

// None for an unknown member or one without a recorded length.
std::expected<std::optional<std::int64_t>, db::DbError> staff_pin_length(db::Connection& conn,
                                                                         std::string_view staff_uuid);

// (staff uuid, name) of the active staff of every branch whose job role is "delivery_rider", by name in
// byte order.
std::expected<std::vector<std::pair<std::string, std::string>>, db::DbError> delivery_riders(db::Connection& conn);

// The active staff, of any branch, whose stored lookup value equals `pin_lookup` with its ASCII letters
// lowered; in no set order. Sign-in decides among several.
std::expected<std::vector<std::string>, db::DbError> staff_by_pin_lookup(db::Connection& conn,
                                                                         std::string_view pin_lookup);

}  // namespace repo::restaurant
