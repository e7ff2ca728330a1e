/*
 * Checks that a stream's cursor is kept in one row per stream: a stream without a row reads as an
 * empty optional, not an error, and a second write replaces the first.
 */
#include "db/sync_cursors.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

class SyncCursors : public ::testing::Test {
 protected:
  std::optional<std::int64_t> cursor(std::string_view stream) {
    auto c = repo::changes::cursor(conn, stream);
    EXPECT_TRUE(c.has_value());
    return c.value_or(std::nullopt);
  }

  // Declared before conn, so the connection is destroyed first and its directory last.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(SyncCursors, AStreamWithoutARowHasNoCursor) { EXPECT_EQ(cursor("changes"), std::nullopt); }

TEST_F(SyncCursors, TheLastStoredValueWinsEvenWhenItGoesBack) {
  ASSERT_TRUE(repo::changes::set_cursor(conn, "changes", 40, 1000).has_value());
  ASSERT_TRUE(repo::changes::set_cursor(conn, "changes", 35, 2000).has_value());
  EXPECT_EQ(cursor("changes"), 35);
  EXPECT_EQ(cursor("other"), std::nullopt);

  // The second write updated the first row: the count stays 1 and updated_at is 2000.
  auto stmt = conn.prepare("SELECT count(*), max(updated_at) FROM sync_cursors");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->integer(0), 1);
  EXPECT_EQ(stmt->integer(1), 2000);
}

}  // namespace
