#pragma once
// Settings made on this till only (table local_settings), kept as text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::local_settings {

std::expected<std::optional<std::string>, db::DbError>
get(db::Connection &conn, std::string_view key);

} // namespace repo::local_settings
