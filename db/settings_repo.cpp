/*
 * Reads settings rows and parses their text leniently: a database failure comes back as an error,
 * while text that does not parse is treated like a row that is not there, alike in the single and
 * the batch read.
 */
#include "db/settings_repo.hpp"

#include <string>

#include "db/rows.hpp"
#include "db/sql_places.hpp"
#include "records/bounded_json.hpp"

namespace repo::settings {

std::expected<std::optional<nlohmann::json>, db::DbError>
get(db::Connection &conn, std::string_view key) {
  auto row = repo::query_one_row(
      conn, "SELECT value FROM settings WHERE key = ?1",
      [](const db::Statement &s) {
        return db::read_column<std::optional<std::string>>(s, 0);
      },
      std::string(key));
  if (!row)
    return std::unexpected(row.error());
  // The outer optional is empty without a row, the inner one when the value is NULL.
  if (!*row || !**row)
    return std::optional<nlohmann::json>{};
  auto parsed = json::parse_value(***row);
  if (!parsed)
    return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(std::move(*parsed));
}

std::expected<std::map<std::string, nlohmann::json, std::less<>>, db::DbError>
get_many(db::Connection &conn, std::span<const std::string_view> keys) {
  std::map<std::string, nlohmann::json, std::less<>> values;
  // Without keys there is no list for IN, so nothing is prepared.
  if (keys.empty())
    return values;
  auto stmt = conn.prepare("SELECT key, value FROM settings WHERE key IN " +
                           db::numbered_places(keys.size()));
  if (!stmt)
    return std::unexpected(stmt.error());
  // Parameters count from 1 and the span from 0: keys[2] binds as parameter 3.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (auto bound = stmt->bind(static_cast<int>(i + 1), keys[i]); !bound)
      return std::unexpected(bound.error());
  auto rows =
      db::collect_rows<std::string, std::optional<std::string>>(*stmt);
  if (!rows)
    return std::unexpected(rows.error());
  for (auto &[key, text] : *rows) {
    if (!text)
      continue;
    auto parsed = json::parse_value(*text);
    // Text that does not parse costs only its own key.
    if (parsed)
      values.emplace(std::move(key), std::move(*parsed));
  }
  return values;
}

} // namespace repo::settings
