#pragma once
// The settings rows the back office sends, each a JSON value under a key.
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::settings {

// The row's value parsed as JSON; nothing when the row is missing, NULL or not
// JSON.
std::expected<std::optional<nlohmann::json>, db::DbError>
get(db::Connection &conn, std::string_view key);

// get of each key, with one read: the keys whose row is missing, NULL or not
// JSON are left out.
std::expected<std::map<std::string, nlohmann::json, std::less<>>, db::DbError>
get_many(db::Connection &conn, std::span<const std::string_view> keys);

} // namespace repo::settings
