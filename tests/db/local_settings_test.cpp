#include "db/local_settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace ls = repo::local_settings;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class LocalSettings : public ::testing::Test {
 protected:
  std::int64_t rows_for(std::string_view key) {
    auto stmt = conn.prepare("SELECT count(*) FROM local_settings WHERE key = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_all(key).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->integer(0);
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "till.db");
};

TEST_F(LocalSettings, SetThenDeleteGoesBackToUnset) {
  EXPECT_EQ(ls::get(conn, "sync.online").value(), std::nullopt);
  ASSERT_TRUE(ls::set(conn, "sync.online", "1", 1000).has_value());
  EXPECT_EQ(ls::get(conn, "sync.online").value(), "1");
  ASSERT_TRUE(ls::remove(conn, "sync.online").has_value());
  EXPECT_EQ(ls::get(conn, "sync.online").value(), std::nullopt);
}

TEST_F(LocalSettings, SecondSetReplacesValueAndTimeInOneRow) {
  ASSERT_TRUE(ls::set(conn, "sync.failure_streak", "1", 1000).has_value());
  ASSERT_TRUE(ls::set(conn, "sync.failure_streak", "2", 2000).has_value());
  EXPECT_EQ(rows_for("sync.failure_streak"), 1);
  EXPECT_EQ(ls::get(conn, "sync.failure_streak").value(), "2");
  auto stmt = conn.prepare("SELECT updated_at FROM local_settings WHERE key = 'sync.failure_streak'");
  ASSERT_TRUE(stmt.has_value() && stmt->step().value_or(false));
  EXPECT_EQ(stmt->integer(0), 2000);
}

TEST_F(LocalSettings, DeletingAnUnsetKeySucceeds) {
  EXPECT_TRUE(ls::remove(conn, "auth.token_rejected").has_value());
}

TEST_F(LocalSettings, EmptyValueIsSetNotMissing) {
  ASSERT_TRUE(ls::set(conn, "hub.discovered_address", "", 5).has_value());
  EXPECT_EQ(ls::get(conn, "hub.discovered_address").value(), std::optional<std::string>(""));
}

}  // namespace
