/*
 * Checks that the ready-made migrated databases handed to tests equal one migrated from scratch,
 * do not open with another key and share nothing. Equality is judged on a text dump of the schema
 * and of the rows in ordinary tables. The last test makes copies from six threads at once and then
 * writes to them, to show that neither a sibling nor a later copy changes.
 */
#include "tests/support/migrated_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "db/migrations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::TempDir;

std::vector<std::string> rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    std::string row;
    // A bar follows each column, the last one too, which is why contents cuts one character off
    // the table names: "shifts|" becomes "shifts". NULL has no text of its own and is written as a
    // word.
    for (int i = 0; i < stmt->column_count(); ++i) row += (stmt->is_null(i) ? "NULL" : stmt->text(i)) + "|";
    out.push_back(row);
  }
  return out;
}

// The schema, then every table's rows in a stable order.
std::vector<std::string> contents(db::Connection& conn) {
  auto out = rows(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& table : rows(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                                      "'CREATE VIRTUAL%' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const auto name = table.substr(0, table.size() - 1);
    auto table_rows = rows(conn, "SELECT * FROM \"" + name + "\"");
    // A select without ORDER BY promises no order, so the rows are sorted as text.
    std::ranges::sort(table_rows);
    // The count keeps an empty table visible in the dump and marks where its rows begin.
    out.push_back("table " + name + ": " + std::to_string(table_rows.size()));
    out.insert(out.end(), table_rows.begin(), table_rows.end());
  }
  return out;
}

TEST(MigratedDb, CopyHoldsWhatAFreshMigrationGives) {
  TempDir dir;
  auto fresh = testing_support::open_test_db(dir / "fresh.db");
  auto report = migrations::run_migrations(fresh, dir / "backups", testing_support::test_key(),
                                           migrations::migration_list());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  auto copy = testing_support::open_migrated_test_db(dir / "copy.db");

  EXPECT_EQ(migrations::user_version(copy).value_or(-1), report->to);
  const auto expected = contents(fresh);
  // Two empty dumps would be equal too.
  EXPECT_GT(expected.size(), 0u);
  EXPECT_EQ(contents(copy), expected);
}

TEST(MigratedDb, CopyOpensOnlyWithItsKey) {
  TempDir dir;
  testing_support::place_migrated_db(dir / "a" / "till.db", testing_support::test_key(3));
  // Tried first, so the open below also shows that a wrong key leaves the file usable.
  EXPECT_FALSE(db::open_connection(dir / "a" / "till.db", testing_support::test_key(7), db::Access::write).has_value());
  auto conn = db::open_connection(dir / "a" / "till.db", testing_support::test_key(3), db::Access::write);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_GT(migrations::user_version(*conn).value_or(0), 0);
}

TEST(MigratedDb, CopiesAreIndependentAndMadeSafelyFromManyThreads) {
  TempDir dir;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is copied because the loop changes it while the threads run; dir is shared by reference
    // and outlives them.
    threads.emplace_back([&dir, i] {
      // Two threads share each new key, so the template is made while another thread waits for it.
      testing_support::place_migrated_db(dir / ("t" + std::to_string(i) + ".db"),
                                         testing_support::test_key(static_cast<std::uint8_t>(40 + i / 2)));
    });
  }
  // Destroying a jthread joins it, so the copies are complete before the files are opened.
  threads.clear();
  for (int i = 0; i < 6; ++i) {
    auto conn = testing_support::open_test_db(dir / ("t" + std::to_string(i) + ".db"),
                                              static_cast<std::uint8_t>(40 + i / 2));
    EXPECT_GT(migrations::user_version(conn).value_or(0), 0);
    // Fails if two paths led to the same file, as the table would then exist already.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE only_here (x)").has_value());
  }
  // Key 40 was used by the first two threads, so this copy would show a table that had leaked back
  // into what copies are made from.
  auto other = testing_support::open_migrated_test_db(dir / "later.db", 40);
  EXPECT_EQ(rows(other, "SELECT name FROM sqlite_master WHERE name = 'only_here'").size(), 0u);
}

}  // namespace
