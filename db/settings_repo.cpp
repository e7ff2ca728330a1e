#include "db/settings_repo.hpp"

#include <string>

#include "db/rows.hpp"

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
  if (!*row || !**row)
    return std::optional<nlohmann::json>{};
  auto parsed =
      nlohmann::json::parse(***row, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(std::move(parsed));
}

} // namespace repo::settings
