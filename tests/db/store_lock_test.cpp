// The store as one process holds it: its writer and readers share the process's lock on the file and the log's
// index in its memory, and another program is kept out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/connection.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/store_holder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace store_lock_test {

namespace {

namespace fs = std::filesystem;
using testing_support::first_row;

// Gives an empty string when the file cannot be opened, so a log that does not exist can take part
// in a comparison too. A default-made stream iterator marks the end.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The lines of this process's memory map that name the file.
std::string mappings_of(const fs::path& file) {
  // Linux lists one mapping per line here, with the path of the mapped file at the end.
  std::ifstream maps("/proc/self/maps");
  std::string line, found;
  while (std::getline(maps, line))
    if (line.find(file.string()) != std::string::npos) found += line + "\n";
  return found;
}

class StoreLock : public ::testing::Test {
 protected:
  // A failed open marks the test as failed and hands back an empty Connection, because a function
  // that returns a value cannot use ASSERT.
  db::Connection open(db::Access access) {
    auto conn = db::open_connection(store, key, access);
    EXPECT_TRUE(conn.has_value()) << conn.error().message();
    return conn ? std::move(*conn) : db::Connection();
  }
  static void exec(db::Connection& conn, std::string_view sql) {
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message();
  }

  testing_support::TempDir dir;
  const fs::path store = dir / "till.db";
  // The name SQLite gives the shared index of a write-ahead log when it keeps that index in a
  // file.
  const fs::path index = dir / "till.db-shm";
  const std::array<std::uint8_t, 32> key = testing_support::test_key();
};

TEST_F(StoreLock, NoIndexFileIsMadeAndNothingIsMapped) {
  db::Connection writer = open(db::Access::create);
  // Opened after the writer, since the store does not exist until the creating open is done.
  db::Connection readers[] = {open(db::Access::read), open(db::Access::read), open(db::Access::backup)};
  exec(writer, "CREATE TABLE t (x); INSERT INTO t VALUES ('kept');");
  // The reads matter for the checks below: they make every reader go through the log's index
  // before the test looks for a file or a mapping.
  for (auto& reader : readers) EXPECT_EQ(first_row(reader, "SELECT x FROM t"), "kept");

  EXPECT_FALSE(fs::exists(index));
  EXPECT_EQ(mappings_of(index), "");
  // The search is for a part of the line, so the store's path also matches its -wal and -shm
  // files.
  EXPECT_EQ(mappings_of(store), "");
}

TEST_F(StoreLock, ReadersSeeTheWritersCommitsAndKeepTheirSnapshotMeanwhile) {
  db::Connection writer = open(db::Access::create);
  exec(writer, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  db::Connection held = open(db::Access::read);
  db::Connection other = open(db::Access::read);

  exec(held, "BEGIN");
  // BEGIN alone takes no snapshot in SQLite; the first read does. Without this count the held
  // reader would see the second row below.
  EXPECT_EQ(first_row(held, "SELECT count(*) FROM t"), "1");
  exec(writer, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(first_row(held, "SELECT count(*) FROM t"), "1") << "a read transaction keeps its snapshot";
  EXPECT_EQ(first_row(other, "SELECT count(*) FROM t"), "2");
  // Ending the transaction gives up the snapshot, so the next count sees both rows.
  exec(held, "COMMIT");
  EXPECT_EQ(first_row(held, "SELECT count(*) FROM t"), "2");

  // A reader changes nothing, and the writer sees what it wrote alone.
  auto refused = other.execute_batch("INSERT INTO t VALUES (3)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().get<db::dberr::Sqlite>()->code, SQLITE_READONLY);
  EXPECT_EQ(first_row(writer, "SELECT count(*) FROM t"), "2");
}

TEST_F(StoreLock, TheLogOfAKilledWriterIsReadBackWholeWithoutAnIndexFile) {
  {
    // The braces close this connection before the child starts, so the child opens a store that
    // this process no longer holds.
    db::Connection writer = open(db::Access::create);
    exec(writer, "CREATE TABLE t (x)");
  }
  const int ended = testing_support::in_child([&] {
    auto writer = db::open_connection(store, key, db::Access::write);
    // With automatic checkpoints off, the inserts stay in the log and are not copied into the
    // store file.
    if (!writer || !writer->execute_batch("PRAGMA wal_autocheckpoint = 0;").has_value()) return 1;
    for (int i = 0; i < 100; ++i)
      if (!writer->run("INSERT INTO t VALUES (?1)", i).has_value()) return 1;
    ::kill(::getpid(), SIGKILL);
    // Reached only if the kill did not work. SIGKILL runs no destructors, so the connection is not
    // closed and no closing checkpoint empties the log.
    return 1;
  });
  ASSERT_EQ(ended, 128 + SIGKILL);
  ASSERT_GT(fs::file_size(dir / "till.db-wal"), 0u) << "the rows are only in the log";

  db::Connection writer = open(db::Access::write);
  db::Connection reader = open(db::Access::read);
  // The values inserted are 0 to 99, whose sum is 4950; the sum would show a lost or repeated row
  // that the count alone might hide.
  EXPECT_EQ(first_row(reader, "SELECT count(*), sum(x) FROM t"), "100|4950");
  EXPECT_FALSE(fs::exists(index));
}

TEST_F(StoreLock, AnotherProgramHoldingTheStoreMakesEveryOpenBusyAndChangesNothing) {
  {
    db::Connection writer = open(db::Access::create);
    exec(writer, "CREATE TABLE t (x); INSERT INTO t VALUES ('kept');");
  }
  {
    testing_support::StoreHolder holder("hold", store);
    // Waiting for this answer makes sure that the other program holds the store before the opens
    // below are tried.
    ASSERT_EQ(holder.answer(), "h");
    // The log is compared along with the store, since an open that recovered or checkpointed could
    // change either.
    const std::string before = file_bytes(store) + file_bytes(dir / "till.db-wal");
    for (db::Access access : {db::Access::write, db::Access::read, db::Access::backup}) {
      auto conn = db::open_connection(store, key, access);
      ASSERT_FALSE(conn.has_value());
      const auto* engine = conn.error().get<db::dberr::Sqlite>();
      ASSERT_NE(engine, nullptr) << conn.error().message();
      EXPECT_EQ(engine->code, SQLITE_BUSY) << conn.error().message();
    }
    // Compared inside EXPECT_TRUE so that a failure does not print the raw bytes of both files.
    EXPECT_TRUE(file_bytes(store) + file_bytes(dir / "till.db-wal") == before);
  }
  // The holder was destroyed at the end of the block above, so the same open now succeeds.
  db::Connection reader = open(db::Access::read);
  EXPECT_EQ(first_row(reader, "SELECT x FROM t"), "kept");
}

TEST_F(StoreLock, AProgramOnTheEnginesDefaultFilesIsKeptOutWhileTheStoreIsHeld) {
  db::Connection writer = open(db::Access::create);
  exec(writer, "CREATE TABLE t (x); INSERT INTO t VALUES ('kept');");

  testing_support::StoreHolder probe("probe", store);

  // The probe answers with the result code it got, as text.
  EXPECT_EQ(probe.answer(), std::to_string(SQLITE_BUSY));
  EXPECT_FALSE(fs::exists(index));
  // The refused attempt must not have disturbed the writer, which goes on with the connection it
  // had.
  exec(writer, "INSERT INTO t VALUES ('after')");
  EXPECT_EQ(first_row(writer, "SELECT count(*) FROM t"), "2");
}

// Filled to the last byte while selling and killed there, on file systems that allocate blocks as a store
// reaches them (btrfs writes every change to new blocks): each start afterwards finds every row and fails only
// its writes, never dying of a signal in the log's index. One case per file system, so that a missing tool
// skips only its own.
struct FullDiskCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  testing_support::FileSystem file_system;
  std::uint64_t mebibytes;
  // Size of a file written before the store fills the disk and removed after the kill; zero leaves
  // the disk as full as the store made it.
  std::size_t spare_bytes;
};

class StoreOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(StoreOnAFullDisk, FilledKilledAndStartedAgainItReadsWholeAndNeverDiesOfASignal) {
  const FullDiskCase& c = GetParam();
  const auto key = testing_support::test_key();
  testing_support::SmallDisk disk(c.mebibytes, c.file_system);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no " << c.name << " of the test's own: " << disk.unavailable();
  const fs::path store = disk.root() / "till.db";
  // Given back after the kill: a few blocks free, as a till that was stopped near full finds them.
  const fs::path spare = disk.root() / "spare";
  std::ofstream(spare) << std::string(c.spare_bytes, 'x');
  testing_support::TempDir aside;
  // Kept outside the small disk, which has no room left by the time the count is written.
  const fs::path count_file = aside / "rows";
  const int filled = testing_support::in_child([&] {
    auto writer = db::open_connection(store, key, db::Access::create);
    if (!writer || !writer->execute_batch("CREATE TABLE t (x BLOB)").has_value()) return 1;
    std::int64_t rows = 0;
    while (writer->run("INSERT INTO t VALUES (randomblob(50000))").has_value()) ++rows;
    // The temporary stream is closed at the end of this statement, so the count is in the file
    // before the kill.
    std::ofstream(count_file) << rows;
    ::kill(::getpid(), SIGKILL);
    return 1;
  });
  ASSERT_EQ(filled, 128 + SIGKILL);
  fs::remove(spare);
  ::sync();
  // Stays -1 if the file cannot be opened, which the check below refuses just like a store that
  // took no rows.
  std::int64_t rows = -1;
  std::ifstream(count_file) >> rows;
  ASSERT_GT(rows, 0);

  // Repeated because a start writes to the store and leaves it in another state for the next one.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    const int ended = testing_support::in_child([&] {
      auto writer = db::open_connection(store, key, db::Access::write);
      auto reader = db::open_connection(store, key, db::Access::read);
      if (!writer || !reader) return 1;
      auto stmt = reader->prepare("SELECT count(*) FROM t");
      // Fewer rows is the failure, not a different number: an earlier start may have added one.
      if (!stmt || !stmt->step().value_or(false) || stmt->integer(0) < rows) return 2;
      // A write finds room or answers that there is none.
      auto written = writer->run("INSERT INTO t VALUES (randomblob(50000))");
      const auto* engine = written ? nullptr : written.error().get<db::dberr::Sqlite>();
      // A full disk can show up as SQLite's own code or as another error that carries the system's
      // ENOSPC, so both count as no room.
      const bool no_room = engine != nullptr && (engine->code == SQLITE_FULL || engine->system_errno == ENOSPC);
      return written || no_room ? 0 : 3;
    });
    // in_child reports a death by signal as 128 plus the signal number, so 139 would be signal 11.
    // Lower values are the return codes of the child above.
    EXPECT_EQ(ended, 0) << (ended > 128 ? std::string("the start ended by ") + strsignal(ended - 128)
                                        : "1 did not open, 2 rows lost, 3 a write failed for another reason");
  }
}

// 40 << 10 is 40960 bytes, less than the 50000-byte blob of a single row.
INSTANTIATE_TEST_SUITE_P(FileSystems, StoreOnAFullDisk,
                         ::testing::Values(FullDiskCase{"btrfs_full", testing_support::FileSystem::btrfs, 128, 0},
                                           FullDiskCase{"btrfs_a_few_blocks_free", testing_support::FileSystem::btrfs,
                                                        128, 40 << 10},
                                           FullDiskCase{"xfs_full", testing_support::FileSystem::xfs, 300, 0},
                                           FullDiskCase{"xfs_a_few_blocks_free", testing_support::FileSystem::xfs, 300,
                                                        40 << 10}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace store_lock_test
