#pragma once
// The settings rows the back office sends, each a JSON value under a key.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::settings {

// The row's value parsed as JSON; nothing when the row is missing, NULL or not
// JSON.
std::expected<std::optional<nlohmann::json>, db::DbError>
get(db::Connection &conn, std::string_view key);

} // namespace repo::settings
