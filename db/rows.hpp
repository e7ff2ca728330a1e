#pragma once
// Reading result rows by column position into typed values.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"

namespace db {

namespace detail {
DbError wrong_column_type(const Statement& stmt, int i);
}

// One column read strictly: text and integer refuse NULL and other storage types.
template <class T>
std::expected<T, DbError> read_column(const Statement& stmt, int i);

template <>
inline std::expected<std::string, DbError> read_column<std::string>(const Statement& stmt, int i) {
  if (stmt.column_type(i) != SQLITE_TEXT) return std::unexpected(detail::wrong_column_type(stmt, i));
  return stmt.text(i);
}
template <>
inline std::expected<std::optional<std::string>, DbError> read_column<std::optional<std::string>>(
    const Statement& stmt, int i) {
  if (stmt.column_type(i) == SQLITE_NULL) return std::optional<std::string>{};
  if (stmt.column_type(i) != SQLITE_TEXT) return std::unexpected(detail::wrong_column_type(stmt, i));
  return std::optional<std::string>(stmt.text(i));
}
template <>
inline std::expected<std::int64_t, DbError> read_column<std::int64_t>(const Statement& stmt, int i) {
  if (stmt.column_type(i) != SQLITE_INTEGER) return std::unexpected(detail::wrong_column_type(stmt, i));
  return stmt.integer(i);
}
template <>
inline std::expected<std::optional<std::int64_t>, DbError> read_column<std::optional<std::int64_t>>(
    const Statement& stmt, int i) {
  if (stmt.column_type(i) == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (stmt.column_type(i) != SQLITE_INTEGER) return std::unexpected(detail::wrong_column_type(stmt, i));
  return std::optional<std::int64_t>(stmt.integer(i));
}

// A BLOB or NULL; an empty blob is an empty byte list.
template <>
inline std::expected<std::optional<std::vector<std::uint8_t>>, DbError>
read_column<std::optional<std::vector<std::uint8_t>>>(const Statement& stmt, int i) {
  if (stmt.column_type(i) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>{};
  if (stmt.column_type(i) != SQLITE_BLOB) return std::unexpected(detail::wrong_column_type(stmt, i));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.raw(), i));
  const int size = sqlite3_column_bytes(stmt.raw(), i);
  if (data == nullptr || size <= 0) return std::optional<std::vector<std::uint8_t>>(std::in_place);
  return std::optional<std::vector<std::uint8_t>>(std::in_place, data, data + size);
}

// The current row as a tuple of the given column types, by position.
template <class... Ts>
std::expected<std::tuple<Ts...>, DbError> read_row(const Statement& stmt) {
  std::optional<DbError> failure;
  auto take = [&]<class T>(int i) -> T {
    if (failure) return T{};
    auto v = read_column<T>(stmt, i);
    if (!v) {
      failure = v.error();
      return T{};
    }
    return std::move(*v);
  };
  auto row = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<Ts...>{take.template operator()<Ts>(static_cast<int>(I))...};
  }(std::index_sequence_for<Ts...>{});
  if (failure) return std::unexpected(*failure);
  return row;
}

// Steps a bound statement to the end and maps every row to a tuple of the given types, in row order.
// The first row that fails to map, or a failing step, ends the call with that error.
template <class... Ts>
std::expected<std::vector<std::tuple<Ts...>>, DbError> collect_rows(Statement& stmt) {
  std::vector<std::tuple<Ts...>> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    auto row = read_row<Ts...>(stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

namespace rows {
// Rows of three columns (text, text, integer).
std::expected<std::vector<std::tuple<std::string, std::string, std::int64_t>>, DbError> read_text_text_integer(
    Statement& stmt);
// The first column of every row, as text, in row order.
std::expected<std::vector<std::string>, DbError> read_texts(Statement& stmt);
// Rows of (text key, integer) in query order; a row whose key is NULL is skipped.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> read_text_amounts(Statement& stmt);
}  // namespace rows

}  // namespace db

namespace repo {

// Runs one SELECT with its parameters and maps the first row; no row is nullopt, not an error.
// map: (const db::Statement&) -> std::expected<T, db::DbError>.
template <class Map, class... A>
auto query_one_row(db::Connection& conn, std::string_view sql, Map&& map, const A&... args)
    -> std::expected<std::optional<typename std::invoke_result_t<Map, const db::Statement&>::value_type>, db::DbError> {
  using T = typename std::invoke_result_t<Map, const db::Statement&>::value_type;
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  auto value = map(std::as_const(*stmt));
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace repo
