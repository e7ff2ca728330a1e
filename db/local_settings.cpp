#include "db/local_settings.hpp"

#include "db/rows.hpp"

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
  return std::move(**row);
}

} // namespace repo::local_settings
