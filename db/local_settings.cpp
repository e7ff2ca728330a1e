/*
 * Reads and writes text settings by key, passing SQLite failures back as the error and a key with
 * no value as an ordinary empty result. Each function runs at most one statement on the caller's
 * connection and keeps nothing between calls. Reads treat a NULL value like a missing key, so
 * callers cannot tell the two apart.
 */
#include "db/local_settings.hpp"

#include "db/rows.hpp"
#include "db/sql_places.hpp"

namespace repo::local_settings {

std::expected<std::optional<std::string>, db::DbError>
get(db::Connection &conn, std::string_view key) {
  auto row = repo::query_one_row(
      conn, "SELECT value FROM local_settings WHERE key = ?1",
      [](const db::Statement &s) {
        return db::read_column<std::optional<std::string>>(s, 0);
      },
      std::string(key));
  if (!row)
    return std::unexpected(row.error());
  if (!*row)
    return std::optional<std::string>{};
  // The inner optional is empty when the row exists but its value is NULL.
  return std::move(**row);
}

std::expected<std::map<std::string, std::string, std::less<>>, db::DbError>
get_many(db::Connection &conn, std::span<const std::string_view> keys) {
  std::map<std::string, std::string, std::less<>> values;
  if (keys.empty())
    return values;
  // One placeholder per key, so no key text enters the SQL. A key listed twice still yields one
  // row.
  auto stmt = conn.prepare("SELECT key, value FROM local_settings WHERE key IN " + db::numbered_places(keys.size()));
  if (!stmt)
    return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (auto bound = stmt->bind(static_cast<int>(i + 1), keys[i]); !bound)
      return std::unexpected(bound.error());
  auto rows = db::collect_rows<std::string, std::optional<std::string>>(*stmt);
  if (!rows)
    return std::unexpected(rows.error());
  // NULL values are dropped here, so a key is in the map only when it has text.
  for (auto &[key, value] : *rows)
    if (value)
      values.emplace(std::move(key), std::move(*value));
  return values;
}

} // namespace repo::local_settings

namespace repo::local_settings {

std::expected<void, db::DbError> set(db::Connection &conn, std::string_view key, std::string_view value,
                                     std::int64_t updated_at) {
  // updated_at is taken as given, without comparing it to the stored one: the last write wins.
  auto r = conn.execute("INSERT INTO local_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                        key, value, updated_at);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, db::DbError> remove(db::Connection &conn, std::string_view key) {
  auto r = conn.execute("DELETE FROM local_settings WHERE key = ?1", key);
  if (!r) return std::unexpected(r.error());
  return {};
}

} // namespace repo::local_settings
