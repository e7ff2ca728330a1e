#include "core/disk_failure.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <string>

namespace disk_failure_test {

namespace {

using errors::PosError;

db::DbError engine(int extended, int system_errno, std::string message = "disk I/O error") {
  return db::DbError::sqlite(extended & 0xff, extended, std::move(message), system_errno);
}

db::DbError file_system(int err) { return db::DbError::io(platform::IoError::from_errno(err)); }

// What each failure at open makes of the disk of /srv/till/dev-1: disk_full, io or nothing (the store's own
// conversion then holds).
TEST(DiskFailure, FullOrFailingDisksAreToldFromEveryOtherFailure) {
  const struct {
    const char* name;
    db::DbError error;
    std::optional<std::uint64_t> free;
    const char* code;  // empty: not the disk's
  } cases[] = {
      {"the engine's full disk", engine(SQLITE_FULL, 0, "database or disk is full"), 5000, "disk_full"},
      {"a write that found no room", engine(SQLITE_IOERR_SHMSIZE, ENOSPC), 5000, "disk_full"},
      {"over the quota", engine(SQLITE_IOERR_WRITE, EDQUOT), 5000, "disk_full"},
      {"a read the disk failed", engine(SQLITE_IOERR_READ, EIO), 5000, "io"},
      {"an I/O failure without its cause", engine(SQLITE_IOERR_SHMMAP, 0), 5000, "io"},
      {"the same with no byte free", engine(SQLITE_IOERR_SHMMAP, 0), 0, "disk_full"},
      {"the same where free space cannot be told", engine(SQLITE_IOERR_SHMMAP, 0), std::nullopt, "io"},
      {"a file that cannot be made on a full disk", engine(SQLITE_CANTOPEN, ENOSPC), 5000, "disk_full"},
      {"a file system gone read-only", engine(SQLITE_CANTOPEN, EROFS), 5000, "io"},
      {"a folder in place of the file", engine(SQLITE_CANTOPEN, EISDIR), 0, ""},
      {"too many open files", engine(SQLITE_CANTOPEN, EMFILE), 0, ""},
      {"out of memory while mapping", engine(SQLITE_IOERR_SHMMAP, ENOMEM), 0, ""},
      {"out of memory in the engine", engine(SQLITE_IOERR_NOMEM, 0), 0, ""},
      {"a corrupt file", engine(SQLITE_CORRUPT, 0, "database disk image is malformed"), 0, ""},
      {"not a database", engine(SQLITE_NOTADB, 0, "file is not a database"), 0, ""},
      {"busy", engine(SQLITE_BUSY, 0, "database is locked"), 0, ""},
      {"a file error for lack of room", file_system(ENOSPC), 5000, "disk_full"},
      {"a file error of the disk", file_system(EIO), 5000, "io"},
      {"a file error of permissions", file_system(EACCES), 0, ""},
      {"a damaged store", db::DbError{db::dberr::IntegrityFailed{"row 3 missing"}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = errors::disk_failure(c.error, "/srv/till/dev-1",
                                           [&](const std::filesystem::path&) { return c.free; });
    if (std::string(c.code).empty()) {
      EXPECT_FALSE(disk.has_value()) << disk->message();
      continue;
    }
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->code(), c.code);
    if (const auto* full = disk->get<errors::kinds::DiskFull>()) {
      EXPECT_EQ(full->free_bytes, c.free.value_or(0));
    }
  }
}

TEST(DiskFailure, AFailingDiskNamesTheFolderAndTheSystemsError) {
  const auto free = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 30); };
  const auto disk = errors::disk_failure(engine(SQLITE_IOERR_READ, EIO), "/srv/till/dev-1", free);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->message(), "file system: /srv/till/dev-1: sqlite: disk I/O error (Input/output error)");

  const auto file = errors::disk_failure(platform::IoError::from_errno(EIO), "/srv/till/dev-1", free);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->message(), "file system: /srv/till/dev-1: " + platform::IoError::from_errno(EIO).message());
}

TEST(DiskFailure, AtOpenEveryOtherFailureKeepsTheStoresOwnConversion) {
  const auto converted = errors::open_failure(engine(SQLITE_CORRUPT, 0, "database disk image is malformed"), "/x");
  EXPECT_EQ(converted.code(), "database_error");
  EXPECT_EQ(converted.message(), "database: sqlite: database disk image is malformed");
}

}  // namespace

}  // namespace disk_failure_test
