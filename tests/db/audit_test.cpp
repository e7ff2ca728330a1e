/*
 * Builds audit entries, stores them through a migrated database of its own for each test, and
 * reads the audit_log table back with plain SQL. The rows are compared with the entries they came
 * from, so both the column mapping and the JSON text of the detail are pinned. The last test
 * stores one entry twice to reach the error path.
 */
#include "db/audit.hpp"

#include <gtest/gtest.h>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class Audit : public ::testing::Test {
 protected:
  // Declared before the connection, which needs its path; destruction runs the other way, so the
  // database closes before its folder goes.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(Audit, EntriesMadeTogetherGetDistinctUuidsAndIncreasingIds) {
  auto a = db::AuditEntry::make("pin_failed", "staff-1", std::nullopt, std::nullopt, {{"attempts", 2}});
  auto b = db::AuditEntry::make("pin_failed", "staff-1", std::nullopt, std::nullopt, {{"attempts", 3}});
  EXPECT_NE(a.uuid, b.uuid);
  EXPECT_EQ(a.uuid.size(), 36u);
  EXPECT_FALSE(a.pushed_with.has_value());
  ASSERT_TRUE(repo::audit::record(conn, a).has_value());
  ASSERT_TRUE(repo::audit::record(conn, b).has_value());
  auto stmt = conn.prepare("SELECT uuid, detail FROM audit_log ORDER BY id");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::collect_rows<std::string, std::string>(*stmt);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(std::get<0>((*rows)[0]), a.uuid);
  // Row 0 is matched by uuid and row 1 by detail, so ids given in the wrong order fail one of the
  // two.
  EXPECT_EQ(std::get<1>((*rows)[1]), R"({"attempts":3})");
}

TEST_F(Audit, MissingPeopleAreNullAndNullDetailIsTheTextNull) {
  auto e = db::AuditEntry::make("backup_restored", std::nullopt, "manager-1", std::nullopt, nullptr);
  ASSERT_TRUE(repo::audit::record(conn, e).has_value());
  auto stmt = conn.prepare(
      "SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail, pushed_with, action FROM audit_log");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::collect_rows<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                               std::string, std::optional<std::string>, std::string>(*stmt);
  ASSERT_TRUE(rows.has_value());
  const auto& [staff, approver, subject, detail, pushed, action] = rows->at(0);
  EXPECT_FALSE(staff.has_value());
  EXPECT_EQ(approver, "manager-1");
  EXPECT_FALSE(subject.has_value());
  // The detail is JSON text: a JSON null is stored as four letters, not as an SQL NULL.
  EXPECT_EQ(detail, "null");
  EXPECT_FALSE(pushed.has_value());
  EXPECT_EQ(action, "backup_restored");
}

TEST_F(Audit, FailedInsertIsAnSqliteError) {
  auto e = db::AuditEntry::make("drawer_opened", "s", std::nullopt, std::nullopt, nlohmann::json::object());
  ASSERT_TRUE(repo::audit::record(conn, e).has_value());
  auto again = repo::audit::record(conn, e);  // same uuid: UNIQUE refuses it
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db::dberr::Sqlite>());
}

}  // namespace
