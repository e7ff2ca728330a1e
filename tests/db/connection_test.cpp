#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_test_db;
using testing_support::TempDir;
using testing_support::test_key;

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string one_text(db::Connection& c, const char* sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  return stmt->text(0);
}

TEST(Connection, CipherIsSqlcipherFour) {
  TempDir dir;
  auto c = open_test_db(dir / "till.db");
  EXPECT_EQ(one_text(c, "PRAGMA cipher_version").substr(0, 2), "4.");
}

TEST(Connection, NewFileIsKeyedEmptyWalAtVersionZero) {
  TempDir dir;
  auto c = open_test_db(dir / "till.db");
  EXPECT_EQ(one_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one_text(c, "PRAGMA user_version"), "0");
  EXPECT_EQ(one_text(c, "PRAGMA foreign_keys"), "1");
  // In SQLite's numbering 2 is FULL for synchronous and MEMORY for temp_store.
  EXPECT_EQ(one_text(c, "PRAGMA synchronous"), "2");
  EXPECT_EQ(one_text(c, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(one_text(c, "PRAGMA temp_store"), "2");
  // Encrypted: the plain SQLite header is not there.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
  EXPECT_NE(file_bytes(dir / "till.db").substr(0, 15), "SQLite format 3");
}

TEST(Connection, SameKeyOpensWhatAnotherConnectionWrote) {
  TempDir dir;
  auto writer = open_test_db(dir / "till.db");
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES ('kept');").has_value());
  const auto key = test_key();
  // The writer is still open here, so the row may sit in the write-ahead log and not yet in the
  // main file; the reader has to see it either way.
  auto reader = db::open_connection(dir / "till.db", key, db::Access::read);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(one_text(*reader, "SELECT x FROM t"), "kept");
}

TEST(Connection, WrongKeyIsRejectedAndLeavesTheFileUnchanged) {
  TempDir dir;
  {
    auto c = open_test_db(dir / "till.db");
    ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
    // Truncating the log moves its pages into till.db, and the end of the scope closes the
    // connection. Otherwise the bytes taken below could lack content that a later checkpoint would
    // add.
    ASSERT_TRUE(c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").has_value());
  }
  const std::string before = file_bytes(dir / "till.db");
  for (db::Access access : {db::Access::write, db::Access::read, db::Access::copy}) {
    const auto other = test_key(99);
    auto c = db::open_connection(dir / "till.db", other, access);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "the database key was rejected or the file is not a till database");
  }
  EXPECT_EQ(file_bytes(dir / "till.db"), before);
}

// Only setting up makes a store: every other connection refuses a file that holds none, and leaves it as it was
// with nothing beside it. A file of 0 bytes is what the engine would take for a new store and make into one.
TEST(Connection, AFileThatHoldsNoStoreIsRefusedAndKeptAsItWas) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool no_store;                     // IntegrityFailed; otherwise the engine's error
  } files[] = {
      {"missing", std::nullopt, false},
      {"0 bytes", std::string(), true},
      {"100 bytes", std::string(100, 'x'), true},
      {"a page short of a byte", std::string(4095, '\0'), true},
  };
  // A missing file gives the engine's own error, while a file too short to hold one page gives
  // IntegrityFailed. 4095 bytes is one less than a 4096-byte page.
  for (const auto& f : files) {
    for (db::Access access : {db::Access::write, db::Access::read, db::Access::backup}) {
      SCOPED_TRACE(std::string(f.name) + ", access " + std::to_string(static_cast<int>(access)));
      TempDir dir;
      if (f.bytes) std::ofstream(dir / "till.db", std::ios::binary) << *f.bytes;
      auto c = db::open_connection(dir / "till.db", test_key(), access);
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().is<db::dberr::IntegrityFailed>(), f.no_store) << c.error().message();
      EXPECT_TRUE(f.no_store || c.error().is<db::dberr::Sqlite>()) << c.error().message();
      // Listing the directory also catches a log, shared-memory or journal file that the failed
      // open created beside the store.
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, f.bytes ? std::vector<std::string>{"till.db"} : std::vector<std::string>{});
      if (f.bytes) {
        EXPECT_TRUE(file_bytes(dir / "till.db") == *f.bytes);
      }
    }
  }
  // With create the same missing path succeeds, so the refusals above come from the access mode
  // and not from the path.
  TempDir dir;
  auto made = db::open_connection(dir / "till.db", test_key(), db::Access::create);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(one_text(*made, "PRAGMA journal_mode"), "wal");
}

// Readers and the backup's own connection change nothing of the store.
TEST(Connection, OnlyTheWriterChangesTheStore) {
  TempDir dir;
  {
    auto c = open_test_db(dir / "till.db");
    ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA wal_checkpoint(TRUNCATE);")
                    .has_value());
  }
  for (db::Access access : {db::Access::read, db::Access::backup}) {
    SCOPED_TRACE(static_cast<int>(access));
    auto c = db::open_connection(dir / "till.db", test_key(), access);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    auto changed = c->execute_batch("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(changed.has_value());
    // get gives null for another kind of error, which pins the refusal to SQLite's read-only code
    // and not to just any failure.
    const auto* engine = changed.error().get<db::dberr::Sqlite>();
    ASSERT_NE(engine, nullptr) << changed.error().message();
    EXPECT_EQ(engine->code, SQLITE_READONLY);
    EXPECT_EQ(one_text(*c, "SELECT count(*) FROM t"), "1");
  }
}

TEST(Connection, CopyOfARollbackJournalFileIsReadInItsMode) {
  TempDir dir;
  const auto key = test_key();
  {
    sqlite3* raw = nullptr;
    // open_test_db gives a WAL file, so this one is made through the raw API. The key goes in
    // before the first statement that touches the file, as SQLCipher needs, and the copy access
    // must then report the journal mode it found.
    ASSERT_EQ(sqlite3_open_v2((dir / "plain.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    db::Connection c(raw);
    ASSERT_TRUE(db::apply_key(c, key).has_value());
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = DELETE; CREATE TABLE t(x);").has_value());
  }
  auto ro = db::open_connection(dir / "plain.db", key, db::Access::copy);
  ASSERT_TRUE(ro.has_value()) << ro.error().message();
  EXPECT_EQ(one_text(*ro, "PRAGMA journal_mode"), "delete");
}

TEST(Connection, RawKeyLiteralIsQuotedLowerCaseHex) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 0xAB;
  key[31] = 0x0F;
  const auto lit = db::raw_key_literal(key);
  // 69 characters: a double quote, x and an apostrophe (3), two hex digits for each of 32 bytes
  // (64), then an apostrophe and a double quote (2). 0x0F has to keep its leading zero, or the
  // length would change.
  ASSERT_EQ(lit.size(), 69u);
  EXPECT_EQ(std::string(lit.data(), 5), "\"x'ab");
  EXPECT_EQ(std::string(lit.data() + lit.size() - 4, 4), "0f'\"");
}

struct CheckCase {
  const char* name;
  const char* sql;
  bool sound;
  const char* detail;
};

// A check passes only on exactly one row reading ok in lower case. Otherwise detail joins the rows
// with "; ". An answer of no rows also fails but leaves detail empty, so the verdict has to be
// taken from sound, not from detail.
TEST(Connection, CheckPragmaJudgesItsAnswerRows) {
  TempDir dir;
  auto c = open_test_db(dir / "till.db");
  const CheckCase cases[] = {
      {"one ok row", "SELECT 'ok'", true, ""},
      {"two ok rows", "SELECT 'ok' UNION ALL SELECT 'ok'", false, "ok; ok"},
      {"no rows", "SELECT 'ok' WHERE 0", false, ""},
      {"upper case", "SELECT 'OK'", false, "OK"},
      {"quick check", "PRAGMA quick_check", true, ""},
  };
  for (const auto& tc : cases) {
    auto r = db::run_check_pragma(c, tc.sql);
    ASSERT_TRUE(r.has_value()) << tc.name;
    EXPECT_EQ(r->sound, tc.sound) << tc.name;
    EXPECT_EQ(r->detail, tc.detail) << tc.name;
  }
  // SQL the engine cannot run is an error result, kept apart from a check that ran and found the
  // data unsound.
  EXPECT_FALSE(db::run_check_pragma(c, "SELEC nonsense").has_value());
}

TEST(DbErrorMessage, FixedTexts) {
  using namespace db;
  // TooNew takes the file's schema version first and the app's second; swapped, the message would
  // tell the reverse.
  const std::pair<DbError, std::string> cases[] = {
      {DbError{dberr::TooNew{17, 16}}, "the database was made by a newer app (schema 17, this app knows 16)"},
      {DbError{dberr::ShiftOpen{}}, "a shift is open, so the database cannot be upgraded until it is closed"},
      {DbError{dberr::RemovableMedia{"/media/usb"}}, "the database folder /media/usb is on removable media"},
      {DbError{dberr::NoGoodBackup{}}, "no backup passed its integrity check"},
      {DbError::invalid_data("journal mode is delete, not wal"),
       "stored data is invalid: journal mode is delete, not wal"},
      {DbError::not_found("device_state"), "not found: device_state"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(err.message(), text);
}

}  // namespace
