/*
 * Answers four read-only questions about the branches and staff tables, each with one fixed
 * statement. The two lookups by uuid go through query_one_row and keep a failed query apart from a
 * missing row: the outer expected carries the error, the inner optional the absence. The two lists
 * prepare their own statement and collect its rows. Nothing is kept between calls, and an error is
 * handed up unchanged.
 */
#include "db/sign_in_lookups.hpp"

#include <tuple>

#include "db/rows.hpp"

namespace repo::restaurant {

namespace {

constexpr std::string_view SELECT_QUICK_SIGN_IN =
    "SELECT pos_quick_sign_in, pin_lookup_key FROM branches WHERE uuid = ?1";
constexpr std::string_view SELECT_PIN_LENGTH = "SELECT pin_length FROM staff WHERE uuid = ?1";
constexpr std::string_view SELECT_RIDERS =
    "SELECT uuid, name FROM staff WHERE job_role = 'delivery_rider' AND is_active = 1 ORDER BY name";
constexpr std::string_view SELECT_BY_PIN_LOOKUP = "SELECT uuid FROM staff WHERE pin_lookup = ?1 AND is_active = 1";

// Stored lookup values are lower-case hex; only A to Z fold, every other byte stays.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<std::pair<bool, std::optional<std::string>>, db::DbError> quick_sign_in(db::Connection& conn,
                                                                                      std::string_view branch_uuid) {
  auto row = repo::query_one_row(
      conn, SELECT_QUICK_SIGN_IN,
      [](const db::Statement& s) { return db::read_row<std::int64_t, std::optional<std::string>>(s); }, branch_uuid);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::pair<bool, std::optional<std::string>>{false, std::nullopt};
  // The first star opens the expected, the second the optional. The bindings refer into row, so
  // the key can be moved out instead of copied.
  auto& [on, key] = **row;
  return std::pair<bool, std::optional<std::string>>{on != 0, std::move(key)};
}

std::expected<std::optional<std::int64_t>, db::DbError> staff_pin_length(db::Connection& conn,
                                                                         std::string_view staff_uuid) {
  auto row = repo::query_one_row(
      conn, SELECT_PIN_LENGTH,
      [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); }, staff_uuid);
  if (!row) return std::unexpected(row.error());
  // An unknown member ends here; a known one with a NULL length leaves by the next return, whose
  // inner optional is then empty. Callers see none in both cases.
  if (!*row) return std::optional<std::int64_t>{};
  return **row;
}

std::expected<std::vector<std::pair<std::string, std::string>>, db::DbError> delivery_riders(db::Connection& conn) {
  auto stmt = conn.prepare(SELECT_RIDERS);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<std::string, std::string>> riders;
  riders.reserve(rows->size());
  for (auto& [uuid, name] : *rows) riders.emplace_back(std::move(uuid), std::move(name));
  return riders;
}

std::expected<std::vector<std::string>, db::DbError> staff_by_pin_lookup(db::Connection& conn,
                                                                         std::string_view pin_lookup) {
  auto stmt = conn.prepare(SELECT_BY_PIN_LOOKUP);
  if (!stmt) return std::unexpected(stmt.error());
  // Only the parameter is folded, not the column: "3F0A" finds a stored "3f0a", but a value stored
  // with capitals would not be found. The lowered text is a temporary; bind has SQLite copy it, so
  // it may be gone before the rows are read.
  if (auto bound = stmt->bind(1, ascii_lower(pin_lookup)); !bound) return std::unexpected(bound.error());
  return db::rows::read_texts(*stmt);
}

}  // namespace repo::restaurant
