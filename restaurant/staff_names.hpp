#pragma once
// The name a bill shows for a staff member.
#include <expected>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/sqlite.hpp"

namespace restaurant_ops {

// The staff member's name; "Staff" for a uuid this till does not know.
std::expected<std::string, errors::PosError> staff_name(db::Connection& conn, std::string_view staff_uuid);

}  // namespace restaurant_ops
