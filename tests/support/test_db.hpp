#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace testing_support {

// A fixed key for test databases, and a second one that must not open them.
std::array<std::uint8_t, 32> test_key(std::uint8_t seed = 7);

// Opens (creating) a writable keyed database; fails the test on error.
db::Connection open_test_db(const std::filesystem::path& path, std::uint8_t seed = 7);

// Like open_test_db, but the new file is already at the newest schema (a copy of one migrated once per process).
db::Connection open_migrated_test_db(const std::filesystem::path& path, std::uint8_t seed = 7);

// The first row's columns as text joined by "|", NULL as "NULL"; "none" without a row, "error" when the
// statement does not prepare or bind (the test fails then).
template <class... A>
std::string first_row(db::Connection& conn, std::string_view sql, const A&... args) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return "error";
  EXPECT_TRUE(stmt->bind_all(args...).has_value()) << sql;
  if (!stmt->step().value_or(false)) return "none";
  std::string out;
  for (int i = 0; i < stmt->column_count(); ++i) {
    if (i > 0) out += '|';
    out += stmt->is_null(i) ? "NULL" : stmt->text(i);
  }
  return out;
}

}  // namespace testing_support
