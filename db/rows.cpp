/*
 * Builds the error text for a column of the wrong type and offers fixed-shape readers that run a
 * bound statement to its end through collect_rows.
 */
#include "db/rows.hpp"

namespace db {

namespace detail {
DbError wrong_column_type(const Statement& stmt, int i) {
  // SQLite numbers its types from 1 (integer) to 5 (null), so the code serves as the index and any
  // other code shows as "?". Code 3 gives "Text".
  static constexpr const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  const int t = stmt.column_type(i);
  return DbError::access("invalid column type " + std::string(names[(t >= 1 && t <= 5) ? t : 0]) + " at index " +
                         std::to_string(i) + ", name " + stmt.column_name(i));
}
}  // namespace detail

namespace rows {
std::expected<std::vector<std::tuple<std::string, std::string, std::int64_t>>, DbError> read_text_text_integer(
    Statement& stmt) {
  return collect_rows<std::string, std::string, std::int64_t>(stmt);
}

std::expected<std::vector<std::string>, DbError> read_texts(Statement& stmt) {
  auto rows = collect_rows<std::string>(stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> texts;
  texts.reserve(rows->size());
  for (auto& [text] : *rows) texts.push_back(std::move(text));
  return texts;
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> read_text_amounts(Statement& stmt) {
  // The key is read as optional so that a NULL gets through to be skipped below; a NULL amount
  // still fails the whole read.
  auto rows = collect_rows<std::optional<std::string>, std::int64_t>(stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (auto& [key, amount] : *rows)
    if (key) out.emplace_back(std::move(*key), amount);
  return out;
}
}  // namespace rows

}  // namespace db
