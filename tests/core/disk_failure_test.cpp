/*
 * Feeds hand-built SQLite and file-system errors to the functions that turn a storage failure into
 * a PosError, and checks the code, detail, message and JSON that come out. Nothing here really
 * fails on disk: engine and file_system make the errors, and a lambda stands in for the free-space
 * query. Only the test on refused files touches real files, because the owner in its answer is
 * looked up from them.
 */
#include "core/disk_failure.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace disk_failure_test {

namespace {

using errors::PosError;

// Takes the extended result code and derives the primary one from its low byte:
// SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT. A system_errno of 0 means
// that no system call is known to have failed, and an empty file that the engine named none.
db::DbError engine(int extended, int system_errno, std::string message = "disk I/O error", std::string file = {}) {
  return db::DbError::sqlite(extended & 0xff, extended, std::move(message), system_errno, std::move(file));
}

// An error from the till's own file handling, which carries an errno but no SQLite code.
db::DbError file_system(int err) { return db::DbError::io(platform::IoError::from_errno(err)); }

// What each failure at open makes of the store of /srv/till/dev-1: damaged only where what was read is
// unsound and no system call failed behind it; every other failure fails the open with what is wrong. Codes
// the rule names nowhere (an I/O failure of a kind yet unknown, an errno no case lists) are tried too.
TEST(DiskFailure, OnlyAStoreProvenUnsoundIsDamagedAndEveryOtherFailureIsTheOpensOwn) {
  // The errno can overrule the engine's code: SQLITE_CORRUPT gives database_damaged with 0, io
  // with EIO and database_error with ENOMEM. Free space decides only where the cause is unknown:
  // SQLITE_IOERR_FSTAT with errno 0 is disk_full at 0 bytes free, but io at 5000 or when the space
  // cannot be told. Zero bytes free alone proves nothing, as the refused statement and the
  // rejected key show; both keep their own codes.
  const struct {
    const char* name;
    db::DbError error;
    std::optional<std::uint64_t> free;
    const char* code;
  } cases[] = {
      {"malformed pages", engine(SQLITE_CORRUPT, 0, "database disk image is malformed"), 5000, "database_damaged"},
      {"a malformed index", engine(SQLITE_CORRUPT_INDEX, 0, "database disk image is malformed"), 5000,
       "database_damaged"},
      {"not a database past the key", engine(SQLITE_NOTADB, 0, "file is not a database"), 5000, "database_damaged"},
      {"a check that found problems", db::DbError{db::dberr::IntegrityFailed{"row 3 missing"}}, 5000,
       "database_damaged"},
      {"malformed for a read the disk refused", engine(SQLITE_CORRUPT, EIO, "database disk image is malformed"),
       5000, "io"},
      {"not a database for a read that failed", engine(SQLITE_NOTADB, ENXIO, "file is not a database"), 5000, "io"},
      {"malformed behind an error of a kind no case lists", engine(SQLITE_CORRUPT, ENOLINK), 5000, "io"},
      {"malformed when memory ran out", engine(SQLITE_CORRUPT, ENOMEM), 5000, "database_error"},
      {"the engine's full disk", engine(SQLITE_FULL, 0, "database or disk is full"), 5000, "disk_full"},
      {"a write that found no room", engine(SQLITE_IOERR_WRITE, ENOSPC), 5000, "disk_full"},
      {"over the quota", engine(SQLITE_IOERR_WRITE, EDQUOT), 5000, "disk_full"},
      {"a log that cannot be made without an inode", engine(SQLITE_CANTOPEN, ENOSPC), 5000, "disk_full"},
      {"a read the disk failed", engine(SQLITE_IOERR_READ, EIO), 5000, "io"},
      {"an I/O failure without its cause", engine(SQLITE_IOERR_FSTAT, 0), 5000, "io"},
      {"the same with no byte free", engine(SQLITE_IOERR_FSTAT, 0), 0, "disk_full"},
      {"the same where free space cannot be told", engine(SQLITE_IOERR_FSTAT, 0), std::nullopt, "io"},
      {"an I/O failure of a kind yet unknown", engine(SQLITE_IOERR | (99 << 8), ESTALE), 5000, "io"},
      {"a file system gone read-only", engine(SQLITE_CANTOPEN, EROFS), 5000, "io"},
      {"no permission", engine(SQLITE_CANTOPEN, EACCES), 5000, "access_denied"},
      {"not permitted", engine(SQLITE_IOERR_WRITE, EPERM), 5000, "access_denied"},
      {"a folder in place of the file", engine(SQLITE_CANTOPEN, EISDIR), 5000, "io"},
      {"a file gone", engine(SQLITE_CANTOPEN, ENOENT), 5000, "io"},
      {"a folder that may not be written", engine(SQLITE_READONLY_DIRECTORY, EACCES), 5000, "access_denied"},
      {"a store the engine could open only to read", engine(SQLITE_READONLY, EACCES), 0, "access_denied"},
      {"the store moved away", engine(SQLITE_READONLY_DBMOVED, 0), 5000, "io"},
      {"a read-only mount under a write", engine(SQLITE_READONLY, EROFS), 5000, "io"},
      {"a reader asked to change something", engine(SQLITE_READONLY, 0, "attempt to write a readonly database"),
       5000, "database_error"},
      {"too many open files", engine(SQLITE_CANTOPEN, EMFILE), 5000, "database_error"},
      {"too many open files in the system", engine(SQLITE_CANTOPEN, ENFILE), 5000, "database_error"},
      {"out of memory while reading", engine(SQLITE_IOERR_READ, ENOMEM), 5000, "database_error"},
      {"out of memory in the engine", engine(SQLITE_NOMEM, 0, "out of memory"), 5000, "database_error"},
      {"out of memory in its I/O", engine(SQLITE_IOERR_NOMEM, 0), 5000, "database_error"},
      {"another program holds the store", engine(SQLITE_BUSY, 0, "database is locked"), 5000, "database_busy"},
      {"a log being recovered elsewhere", engine(SQLITE_BUSY_RECOVERY, 0, "database is locked"), 5000,
       "database_busy"},
      {"a table locked", engine(SQLITE_LOCKED, 0, "database table is locked"), 5000, "database_busy"},
      {"a statement the engine refused", engine(SQLITE_ERROR, 0, "no such table: t"), 0, "database_error"},
      {"a constraint", engine(SQLITE_CONSTRAINT_CHECK, 0, "CHECK constraint failed"), 0, "database_error"},
      {"the access layer's own", db::DbError::access("query returned no rows"), 0, "database_error"},
      {"the key", db::DbError{db::dberr::KeyRejected{}}, 0, "must_set_up_again"},
      {"a file error for lack of room", file_system(ENOSPC), 5000, "disk_full"},
      {"a file error of the disk", file_system(EIO), 5000, "io"},
      {"a file error of permissions", file_system(EACCES), 5000, "access_denied"},
      {"a file error of a refused operation", file_system(EPERM), 0, "access_denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda ignores the path it is given and answers with the row's figure, so the result
    // does not depend on the machine's disk or on the folder being there.
    const auto answered =
        errors::open_failure(c.error, "/srv/till/dev-1", [&](const std::filesystem::path&) { return c.free; });
    EXPECT_EQ(answered.code(), c.code) << answered.message();
    // The figure is reported as measured, even when it does not look full: the ENOSPC write
    // expects 5000 here, the SQLITE_IOERR_FSTAT row 0.
    if (const auto* full = answered.get<errors::kinds::DiskFull>()) {
      EXPECT_EQ(full->free_bytes, c.free.value_or(0));
    }
    // Only a failure of the disk or of its files is one.
    const auto disk =
        errors::disk_failure(c.error, "/srv/till/dev-1", [&](const std::filesystem::path&) { return c.free; });
    // Both functions must agree: disk_failure gives a value exactly for these three codes and
    // nullopt for a damaged or busy store, a rejected key or another database error.
    EXPECT_EQ(disk.has_value(),
              answered.code() == "disk_full" || answered.code() == "io" || answered.code() == "access_denied");
  }
}

// The detail is the path, the error's message and, where an errno is known, the system's text for
// it in brackets. Without a file in the error, the folder passed in takes the path's place.
TEST(DiskFailure, AFailingDiskNamesTheFileAndTheSystemsError) {
  // 1 << 30 is 1073741824 bytes, plenty of room, so the row without an errno stays an I/O failure
  // and does not become disk_full.
  const auto free = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 30); };
  const struct {
    const char* name;
    db::DbError error;
    std::string detail;
  } cases[] = {
      {"a log the engine could not make",
       engine(SQLITE_CANTOPEN, EROFS, "unable to open database file", "/srv/till/dev-1/till.db-wal"),
       "/srv/till/dev-1/till.db-wal: sqlite: unable to open database file (Read-only file system)"},
      {"a read of the store", engine(SQLITE_IOERR_READ, EIO, "disk I/O error", "/srv/till/dev-1/till.db"),
       "/srv/till/dev-1/till.db: sqlite: disk I/O error (Input/output error)"},
      {"no file named", engine(SQLITE_IOERR_READ, EIO), "/srv/till/dev-1: sqlite: disk I/O error (Input/output error)"},
      {"no system error known", engine(SQLITE_IOERR_FSTAT, 0, "disk I/O error", "/srv/till/dev-1/till.db"),
       "/srv/till/dev-1/till.db: sqlite: disk I/O error"},
      {"a file error", file_system(EIO),
       "/srv/till/dev-1: file system: " + platform::IoError::from_errno(EIO).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = errors::disk_failure(c.error, "/srv/till/dev-1", free);
    ASSERT_TRUE(disk.has_value());
    const auto* io = disk->get<errors::kinds::Io>();
    // get gives null for another kind, so this has to stop the test before the detail is read.
    ASSERT_NE(io, nullptr) << disk->message();
    EXPECT_EQ(io->detail, c.detail);
  }
}

// The entry belongs to the C library and a later getpwuid may overwrite it, hence the copy into a
// string. A uid without an account gives its number, so 65534 becomes "65534" where no user has
// it.
std::string name_of(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// A file or folder the system refuses to the till's user is no failing disk: the answer names what is refused
// (the folder, for a file not made yet), the user the till runs as and who owns it, for the screen's instruction
// to give the files back. Run as root, the store is handed to another user first, as a run of the till as root
// leaves it the other way round.
TEST(DiskFailure, AFileRefusedToTheTillsUserNamesItItsOwnerAndTheUser) {
  testing_support::TempDir dir;
  const std::filesystem::path store = dir / "till.db";
  // The unnamed stream is closed at the end of this statement, so the file exists before its owner
  // is changed and read.
  std::ofstream(store) << "x";
  // Only root can give a file away. In that run the store's owner differs from the running user,
  // so swapping the two in the answer would show; otherwise both are normally the same user.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  struct stat of_store {}, of_folder {};
  // Read after the chown, since the expected owners come from these results.
  ASSERT_EQ(::stat(store.c_str(), &of_store), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &of_folder), 0);
  const auto free = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 30); };
  // Each row holds a call rather than an error because the rows go through different functions.
  // The -wal file and counters.json are never created, so those rows expect the folder and its
  // owner; till.db exists and is named itself.
  const struct {
    const char* name;
    std::function<std::optional<PosError>()> failure;
    std::string path;
    uid_t owner;
    int error;
  } cases[] = {
      {"the store the engine could not open to write",
       [&] { return errors::disk_failure(engine(SQLITE_CANTOPEN, EACCES, "x", store.string()), dir.path(), free); },
       store.string(), of_store.st_uid, EACCES},
      {"its log, which the folder does not let it make",
       [&] { return errors::disk_failure(engine(SQLITE_CANTOPEN, EACCES, "x", store.string() + "-wal"), dir.path(), free); },
       dir.path().string(), of_folder.st_uid, EACCES},
      {"a write the system does not permit",
       [&] { return errors::disk_failure(engine(SQLITE_IOERR_WRITE, EPERM, "x", store.string()), dir.path(), free); },
       store.string(), of_store.st_uid, EPERM},
      {"a file of the till's own code",
       [&] { return errors::file_failure(platform::IoError::from_errno(EACCES), dir / "counters.json", free); },
       dir.path().string(), of_folder.st_uid, EACCES},
      {"the same through the store's conversion",
       [&] {
         // This conversion is given neither a folder nor a free-space query, so the path can come
         // only from the file named in the error.
         return std::optional(PosError::from_db_error(engine(SQLITE_CANTOPEN, EACCES, "x", store.string())));
       },
       store.string(), of_store.st_uid, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answered = c.failure();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->code(), "access_denied") << answered->message();
    // JSON objects compare by content, so the order of members is free, but a missing or
    // additional one fails the test.
    const nlohmann::json expected = {{"error", "access_denied"},
                                     {"path", c.path},
                                     {"user", name_of(::geteuid())},
                                     {"owner", name_of(c.owner)},
                                     {"os_error", std::strerror(c.error)}};
    EXPECT_EQ(answered->serialize(), expected);
    EXPECT_EQ(answered->message(), "the till's user " + name_of(::geteuid()) + " may not use " + c.path +
                                       " (it belongs to " + name_of(c.owner) + ")");
  }
}

// The engine's words stay in the kind's detail, for code that asks for it. The message and the
// JSON carry only the fixed text and code, and comparing the whole dump catches a detail that
// slips into the serialized form.
TEST(DiskFailure, AProvenUnsoundStoreKeepsWhatWasFoundOutsideTheErrorsForm) {
  const auto damaged = errors::open_failure(engine(SQLITE_CORRUPT, 0, "database disk image is malformed"), "/x");
  const auto* kind = damaged.get<errors::kinds::DatabaseDamaged>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->detail, "sqlite: database disk image is malformed");
  EXPECT_EQ(damaged.message(), "the database is damaged; restore a backup");
  EXPECT_EQ(damaged.serialize().dump(), R"({"error":"database_damaged"})");
}

}  // namespace

}  // namespace disk_failure_test
