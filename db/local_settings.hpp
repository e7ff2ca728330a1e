#pragma once
// Settings made on this till only (table local_settings), kept as text.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::local_settings {

std::expected<std::optional<std::string>, db::DbError>
get(db::Connection &conn, std::string_view key);

// The values of those of the keys that are set, by key, with one read.
std::expected<std::map<std::string, std::string, std::less<>>, db::DbError>
get_many(db::Connection &conn, std::span<const std::string_view> keys);

// Inserts the key or replaces its value and updated_at. Runs inside the caller's write transaction.
std::expected<void, db::DbError> set(db::Connection &conn, std::string_view key, std::string_view value,
                                     std::int64_t updated_at);

// Removing a key that is not set succeeds.
std::expected<void, db::DbError> remove(db::Connection &conn, std::string_view key);

} // namespace repo::local_settings
