/*
 * Runs the row readers against a three-column table in a temporary database. The table is created
 * and filled before each test, a statement is prepared on it, and the reader then turns the
 * statement's rows into typed values or an error. The checks keep apart outcomes that callers must
 * not mix up: a value, an absent value and a failed read.
 */
#include "db/rows.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_test_db;
using testing_support::TempDir;

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The columns have no declared type, so SQLite keeps each value as inserted and 1 and 2 stay
    // integers.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b, c);"
                                   "INSERT INTO t VALUES ('x', 'y', 1), ('p', NULL, 2);")
                    .has_value());
  }
  TempDir dir;
  db::Connection conn = open_test_db(dir / "t.db");
};

TEST_F(Rows, CollectsTypedTuplesInRowOrder) {
  auto stmt = conn.prepare("SELECT a, b, c FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::collect_rows<std::string, std::optional<std::string>, std::int64_t>(*stmt);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(std::get<0>((*rows)[0]), "x");
  EXPECT_EQ(std::get<1>((*rows)[0]), "y");
  EXPECT_EQ(std::get<1>((*rows)[1]), std::nullopt);
  EXPECT_EQ(std::get<2>((*rows)[1]), 2);
}

TEST_F(Rows, StrictColumnsRefuseNullAndOtherTypes) {
  // The first query fails at its row ('p', NULL, 2), the other two on a column holding the wrong
  // type. One bad row fails the whole read, even when an earlier row was readable.
  struct Case {
    const char* sql;
  } cases[] = {{"SELECT a, b, c FROM t"}, {"SELECT a, a, a FROM t"}, {"SELECT c, a, c FROM t"}};
  for (const auto& tc : cases) {
    auto stmt = conn.prepare(tc.sql);
    ASSERT_TRUE(stmt.has_value());
    auto rows = db::rows::read_text_text_integer(*stmt);
    ASSERT_FALSE(rows.has_value()) << tc.sql;
    EXPECT_TRUE(rows.error().is<db::dberr::Sqlite>());
    EXPECT_EQ(rows.error().message().rfind("sqlite: invalid column type", 0), 0u) << rows.error().message();
  }
}

TEST_F(Rows, TextAmountsSkipNullKeysAndKeepReading) {
  // The NULL key sits at c = 3, between kept rows, so reaching q shows that reading goes on after
  // the skip.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES (NULL, NULL, 3), ('q', NULL, 4);").has_value());
  auto stmt = conn.prepare("SELECT a, c FROM t ORDER BY c");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::rows::read_text_amounts(*stmt);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  const std::vector<std::pair<std::string, std::int64_t>> want{{"x", 1}, {"p", 2}, {"q", 4}};
  EXPECT_EQ(*rows, want);

  auto bad = conn.prepare("SELECT a, a FROM t ORDER BY c");
  ASSERT_TRUE(bad.has_value());
  auto failed = db::rows::read_text_amounts(*bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<db::dberr::Sqlite>());
}

TEST_F(Rows, QueryOneRowTellsNoRowApart) {
  auto map = [](const db::Statement& s) -> std::expected<std::string, db::DbError> {
    return db::read_column<std::string>(s, 0);
  };
  // The outer result tells whether the query ran, the inner optional whether a row came back: 2
  // gives p, 9 gives success with nothing inside, and the unknown table gives an error.
  auto found = repo::query_one_row(conn, "SELECT a FROM t WHERE c = ?1", map, 2);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->value(), "p");
  auto none = repo::query_one_row(conn, "SELECT a FROM t WHERE c = ?1", map, 9);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto bad = repo::query_one_row(conn, "SELECT a FROM missing WHERE c = ?1", map, 9);
  EXPECT_FALSE(bad.has_value());
}

}  // namespace
