// The write-ahead log's index on an ext4 of the test's own with 1 KiB blocks, where the engine's one byte at
// the end of each 4 KiB page allocates only the last block of the page it then maps.
#include "db/wal_index_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/connection.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_db.hpp"

namespace wal_index_file_test {

namespace {

namespace fs = std::filesystem;
using testing_support::SmallDisk;

class WalIndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  }
  fs::path store() const { return disk.root() / "till.db"; }
  fs::path index() const { return disk.root() / "till.db-shm"; }

  SmallDisk disk;
};

TEST_F(WalIndexFile, IsAllocatedWholeBeforeTheEngineMapsIt) {
  {
    auto conn = testing_support::open_test_db(store());
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES ('kept');").has_value());
  }
  // A read stores only into the index's first page; the others stay as the engine made them.
  auto conn = testing_support::open_test_db(store());
  ASSERT_EQ(testing_support::first_row(conn, "SELECT x FROM t"), "kept");

  struct stat st {};
  ASSERT_EQ(::stat(index().c_str(), &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 32768);
  EXPECT_GE(st.st_blocks * 512, st.st_size) << "the mapped index has holes";
}

TEST_F(WalIndexFile, OnAFullDiskTheOpenFailsWithTheSystemsErrorAndLaterOpensWhole) {
  {
    auto conn = testing_support::open_test_db(store());
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES ('kept');").has_value());
  }
  testing_support::write_crashed_start_index(index());
  disk.fill();

  const auto key = testing_support::test_key();
  const int ended = testing_support::in_child([&] {
    auto conn = db::open_connection(store(), key, false);
    if (conn) return 1;
    const auto* engine = conn.error().get<db::dberr::Sqlite>();
    if (engine == nullptr || engine->code != SQLITE_IOERR) return 2;
    return engine->system_errno == ENOSPC ? 0 : 3;
  });
  EXPECT_EQ(ended, 0) << (ended > 128 ? std::string("the open ended by ") + strsignal(ended - 128)
                                      : "1 opened, 2 not an I/O error, 3 not ENOSPC");

  disk.unfill();
  auto conn = testing_support::open_test_db(store());
  EXPECT_EQ(testing_support::first_row(conn, "SELECT x FROM t"), "kept");
}

}  // namespace

}  // namespace wal_index_file_test
