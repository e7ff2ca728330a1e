#pragma once
// Reading a row by column name into a record's fields, for rows of "SELECT * FROM <table>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/rows.hpp"

namespace db {

// Reads columns by name, keeping the first failure; later reads after a failure do nothing.
// Besides the types of read_column: bool and std::optional<bool> (an INTEGER read as true when not 0)
// and std::vector<std::uint8_t> (a BLOB, nothing else).
class NamedColumns {
 public:
  explicit NamedColumns(const Statement& stmt) : stmt_(stmt) {}

  template <class T>
  void read(std::string_view name, T& out) {
    if (failure_) return;
    const int i = index_of(name);
    if (i < 0) {
      failure_ = DbError::access("no column named " + std::string(name));
      return;
    }
    auto v = column<T>(i);
    if (!v) {
      failure_ = std::move(v.error());
      return;
    }
    out = std::move(*v);
  }

  const std::optional<DbError>& failure() const { return failure_; }

 private:
  template <class T>
  std::expected<T, DbError> column(int i) const {
    if constexpr (std::is_same_v<T, bool>) {
      auto v = read_column<std::int64_t>(stmt_, i);
      if (!v) return std::unexpected(v.error());
      return *v != 0;
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
      auto v = read_column<std::optional<std::int64_t>>(stmt_, i);
      if (!v) return std::unexpected(v.error());
      if (!*v) return std::optional<bool>{};
      return std::optional<bool>(**v != 0);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      if (stmt_.column_type(i) != SQLITE_BLOB) return std::unexpected(detail::wrong_column_type(stmt_, i));
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.raw(), i));
      const int size = sqlite3_column_bytes(stmt_.raw(), i);
      if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
      return std::vector<std::uint8_t>(data, data + size);
    } else {
      return read_column<T>(stmt_, i);
    }
  }

  // The first column of that name. The names are taken from the statement once per row, not per read.
  int index_of(std::string_view name) {
    if (names_.empty()) {
      const int count = stmt_.column_count();
      names_.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(stmt_.raw(), i);
        names_.emplace_back(n != nullptr ? n : "");
      }
    }
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<int>(i);
    return -1;
  }

  const Statement& stmt_;
  std::vector<std::string_view> names_;
  std::optional<DbError> failure_;
};

}  // namespace db

namespace repo {

// Runs one SELECT with its parameters and maps every row, in row order; the first failure ends it.
// map: (const db::Statement&) -> std::expected<T, db::DbError>.
template <class Map, class... A>
auto query_rows(db::Connection& conn, std::string_view sql, Map&& map, const A&... args)
    -> std::expected<std::vector<typename std::invoke_result_t<Map, const db::Statement&>::value_type>, db::DbError> {
  using T = typename std::invoke_result_t<Map, const db::Statement&>::value_type;
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
  std::vector<T> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto value = map(std::as_const(*stmt));
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

}  // namespace repo
