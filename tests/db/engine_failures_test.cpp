// What the engine's failures carry out of the store: the system's error behind them and the file it names,
// where the engine itself keeps neither; and what a check of damaged pages lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "db/connection.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace engine_failures_test {

namespace {

namespace fs = std::filesystem;
using testing_support::FailingDisk;

// A store whose last pages are a table's filler, written and closed.
void make_store(const fs::path& store) {
  db::Connection conn = testing_support::open_test_db(store);
  auto made = conn.execute_batch(
      "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO filler SELECT randomblob(1000) FROM n;");
  ASSERT_TRUE(made.has_value()) << made.error().message();
}

const db::dberr::Sqlite& engine_of(const db::DbError& error) {
  static const db::dberr::Sqlite none{};
  const auto* engine = error.get<db::dberr::Sqlite>();
  EXPECT_NE(engine, nullptr) << error.message();
  return engine != nullptr ? *engine : none;
}

TEST(EngineFailures, APageTheDiskWouldNotGiveReadsAsMalformedWithTheSystemsErrorBehindIt) {
  testing_support::TempDir dir;
  const fs::path store = dir / "till.db";
  make_store(store);
  const auto key = testing_support::test_key();
  auto conn = db::open_connection(store, key, db::Access::read);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();

  FailingDisk disk(store, FailingDisk::Call::read, EIO, static_cast<off_t>(fs::file_size(store)) - 4096);
  auto read = conn->prepare("SELECT sum(length(x)) FROM filler");
  ASSERT_TRUE(read.has_value());
  auto row = read->step();

  ASSERT_FALSE(row.has_value());
  const auto& engine = engine_of(row.error());
  EXPECT_EQ(engine.code, SQLITE_CORRUPT) << "the engine's own answer stays";
  EXPECT_EQ(engine.system_errno, EIO);
  EXPECT_EQ(engine.file, store.string());
}

TEST(EngineFailures, ACheckOfPagesThatDoNotVerifyListsWhatItFoundBeforeItStops) {
  testing_support::TempDir dir;
  const fs::path store = dir / "till.db";
  make_store(store);
  {
    std::fstream out(store, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(fs::file_size(store) - 3 * 4096 + 500));
    out << std::string(300, '\x5a');
  }
  const auto key = testing_support::test_key();
  auto conn = db::open_connection(store, key, db::Access::write);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();

  auto checked = db::run_check_pragma(*conn, "PRAGMA quick_check");

  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_FALSE(checked->sound);
  EXPECT_NE(checked->detail.find("returns error code 11"), std::string::npos) << checked->detail;
}

// On an ext4 of the test's own, where the system's refusal is real.
class EngineFailuresOnADisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
    make_store(store);
  }

  testing_support::SmallDisk disk;
  const fs::path store = disk.root() / "till.db";
  const std::array<std::uint8_t, 32> key = testing_support::test_key();
};

TEST_F(EngineFailuresOnADisk, ALogTheEngineCouldNotMakeIsNamedWithTheSystemsFirstRefusal) {
  ASSERT_FALSE(fs::exists(store.string() + "-wal")) << "a closed store keeps no log";
  disk.use_up_inodes();

  auto conn = db::open_connection(store, key, db::Access::write);

  ASSERT_FALSE(conn.has_value());
  const auto& engine = engine_of(conn.error());
  EXPECT_EQ(engine.code, SQLITE_CANTOPEN);
  EXPECT_EQ(engine.system_errno, ENOSPC) << "not the ENOENT of the engine's read-only retry";
  EXPECT_EQ(engine.file, store.string() + "-wal");
  disk.unfill();
  EXPECT_TRUE(db::open_connection(store, key, db::Access::write).has_value());
}

TEST_F(EngineFailuresOnADisk, AStoreOnAReadOnlyMountIsRefusedToItsWriterAndReaders) {
  disk.remount(true);

  for (db::Access access : {db::Access::write, db::Access::read, db::Access::backup}) {
    auto conn = db::open_connection(store, key, access);
    ASSERT_FALSE(conn.has_value()) << "a connection that may not write would not hold the store's lock";
    const auto& engine = engine_of(conn.error());
    EXPECT_EQ(engine.code, SQLITE_CANTOPEN);
    EXPECT_EQ(engine.system_errno, EROFS);
    EXPECT_EQ(engine.file, store.string());
  }
  disk.remount(false);
  EXPECT_TRUE(db::open_connection(store, key, db::Access::write).has_value());
}

}  // namespace

}  // namespace engine_failures_test
