#pragma once
// Where a sale's bill is, for notices about a booking, a waitlist entry or a birthday treat.
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "db/sqlite.hpp"

namespace reservation_ops {

// The place label of the sale's bill (restaurant_ops::tab_place); none without a sale or when the bill is
// not on the till.
std::expected<std::optional<std::string>, errors::PosError> place_of_sale(db::Connection& conn,
                                                                          const std::optional<std::string>& sale_uuid);

}  // namespace reservation_ops
