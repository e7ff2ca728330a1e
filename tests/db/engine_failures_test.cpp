// What the engine's failures carry out of the store: the system's error behind them and the file it names,
// where the engine itself keeps neither; and what a check of damaged pages lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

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

// Overwrites part of the page at `offset` of the file, so that it no longer verifies.
void spoil_page(const fs::path& file, std::streamoff offset) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset + 500);
  out << std::string(300, '\x5a');
}

// The engine keeps a file's last system error while later calls succeed. After one read the disk refused once, on
// a connection that lives on, a page that is truly unsound is found so, with no system error behind it.
TEST(EngineFailures, AFailureCarriesTheErrorOfItsOwnCallNotOneAnEarlierCallLeft) {
  const struct {
    const char* name;
    std::function<void(db::Connection&)> later;
  } cases[] = {
      {"a read of the page",
       [](db::Connection& conn) {
         auto read = conn.prepare("SELECT sum(length(x)) FROM filler");
         ASSERT_TRUE(read.has_value());
         auto row = read->step();
         ASSERT_FALSE(row.has_value());
         const auto& engine = engine_of(row.error());
         EXPECT_EQ(engine.code, SQLITE_CORRUPT);
         EXPECT_EQ(engine.system_errno, 0) << row.error().message();
       }},
      {"a check",
       [](db::Connection& conn) {
         auto checked = db::run_check_pragma(conn, "PRAGMA quick_check");
         ASSERT_TRUE(checked.has_value()) << checked.error().message();
         EXPECT_FALSE(checked->sound);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path store = dir / "till.db";
    make_store(store);
    const auto last = static_cast<off_t>(fs::file_size(store)) - 4096;
    auto conn = db::open_connection(store, testing_support::test_key(), db::Access::read);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    {
      FailingDisk disk(store, FailingDisk::Call::read, EIO, last, FailingDisk::Times::once);
      auto read = conn->prepare("SELECT sum(length(x)) FROM filler");
      ASSERT_TRUE(read.has_value());
      auto row = read->step();
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(engine_of(row.error()).system_errno, EIO);
    }
    spoil_page(store, last);
    c.later(*conn);
  }
}

// A failed call names the file it was on: the log, not the store, for a commit whose log could not be written or
// flushed. A write that wrote nothing and gave no error is the disk's failure, not a full disk.
TEST(EngineFailures, AFailedCallNamesTheFileItWasOn) {
  const struct {
    const char* name;
    const char* file;  // beside "till.db"
    FailingDisk::Call call;
    int error;
    int code;
  } cases[] = {
      {"a write of the log", "-wal", FailingDisk::Call::write, EIO, SQLITE_IOERR},
      {"a write of the log without room", "-wal", FailingDisk::Call::write, ENOSPC, SQLITE_FULL},
      {"a flush of the log", "-wal", FailingDisk::Call::flush, EIO, SQLITE_IOERR},
      {"a write of the log that wrote nothing", "-wal", FailingDisk::Call::write, FailingDisk::kNoBytes, SQLITE_IOERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path store = dir / "till.db";
    make_store(store);
    auto conn = db::open_connection(store, testing_support::test_key(), db::Access::write);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO filler VALUES (randomblob(10))").has_value());

    FailingDisk disk(store.string() + c.file, c.call, c.error);
    auto written = conn->execute_batch("INSERT INTO filler VALUES (randomblob(5000))");
    ASSERT_FALSE(written.has_value());
    const auto& engine = engine_of(written.error());
    EXPECT_EQ(engine.code, c.code) << written.error().message();
    EXPECT_EQ(engine.system_errno, c.error) << written.error().message();
    EXPECT_EQ(engine.file, store.string() + c.file);
  }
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
