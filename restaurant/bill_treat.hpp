#pragma once
// The birthday treat a bill holds, as the bill view shows it.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

// None without a grant on the bill's reservation link. A refused redemption still shows, not applied; the
// discount is what the treat takes off these lines (0 when the grant gives nothing).
std::expected<std::optional<TabBirthdayTreat>, errors::PosError> tab_birthday_discount(
    db::Connection& conn, std::string_view sale_uuid, const std::vector<TabLine>& lines);

}  // namespace reservation_ops
