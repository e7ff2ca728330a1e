/*
 * Drives the backup module against real encrypted SQLite files in temporary folders: taking,
 * listing, pruning and verifying copies, clearing what unfinished ones left, restoring one over
 * the live store and settling a restore that was cut short. Most tests share a fixture whose live
 * database holds one sale, and tell the live store, the copy and the replaced store apart by the
 * total that each holds. Failures are brought about through process limits, a replaced SQLite file
 * layer, failing or small disks, and the step and limit hooks that the module accepts. Times are
 * passed in, so file names can be predicted.
 */
#include "db/backup.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/failing_disk.hpp"
#include "tests/support/folder_files.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using backup::BackupReason;
using testing_support::open_test_db;
using testing_support::TempDir;
using testing_support::test_key;

constexpr std::int64_t kT = 1718000000000;  // 2024-06-10 06:13:20 UTC
constexpr const char* kStampT = "20240610-061320";
constexpr std::int64_t kSecond = 1000;

// Makes the parent folders and replaces whatever the file held, so tests use it both to plant
// files and to damage existing ones. The stream is a temporary: it is flushed and closed before
// the function returns.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Answers an empty string for a file that cannot be opened, so a test that cares about absence has
// to ask fs::exists as well. It reads plain bytes and never goes through SQLite, which could
// change a database that has a journal beside it.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The copy a restore at `ms` writes before it takes the live name.
std::string restoring_name(std::int64_t ms) { return "till.db.restoring-" + backup::format_stamp(ms); }

std::vector<std::string> names(const std::vector<backup::BackupFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.filename().string());
  return out;
}

// The one total stored in a database written by the fixture, read with the test key.
std::int64_t stored_total(const fs::path& path) {
  const auto key = test_key();
  auto conn = db::open_connection(path, key, db::Access::read);
  if (!conn) {
    ADD_FAILURE() << path << ": " << conn.error().message();
    // No fixture row can hold -1, since the table's CHECK refuses negative totals; a caller's
    // comparison therefore fails too.
    return -1;
  }
  auto stmt = conn->prepare("SELECT total_cents FROM sales");
  EXPECT_TRUE(stmt.has_value());
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  return stmt->integer(0);
}

// Enough rows that copying them runs the progress handler many times and fills many pages.
void add_sales(db::Connection& conn, int count) {
  // The recursion adds i + 1 while i is below the count, so a count of 3 inserts totals 1, 2 and
  // 3. They come on top of the fixture's own sale: 20000 added rows make 20001. The starting row
  // is not conditional, so a count of 0 would still insert one.
  ASSERT_TRUE(conn.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                       "INSERT INTO sales (total_cents) SELECT i FROM n",
                       count)
                  .has_value());
}

// Gives each test a temporary folder, a key and an open live database with one sale of 1250 cents.
// The backups folder is only named here, not created, so a test can also see how the module treats
// a folder that does not exist yet.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(live.execute_batch("CREATE TABLE sales (id INTEGER PRIMARY KEY,"
                                   " total_cents INTEGER NOT NULL CHECK (total_cents >= 0));"
                                   "INSERT INTO sales (total_cents) VALUES (1250);")
                    .has_value());
  }

  std::expected<backup::BackupFile, db::DbError> take(BackupReason reason, std::int64_t ms) {
    return backup::take_backup(backups, live, key, reason, ms);
  }
  void take_ok(BackupReason reason, std::int64_t ms) {
    auto b = take(reason, ms);
    ASSERT_TRUE(b.has_value()) << b.error().message();
  }
  void set_total(std::int64_t cents) {
    ASSERT_TRUE(live.execute("UPDATE sales SET total_cents = ?1", cents).has_value());
  }
  // Assigning an empty connection destroys the old one and so closes the database. As the last
  // connection to go, it takes the write-ahead log into till.db; after this the file alone holds
  // the newest total and can be copied, moved or compared byte by byte.
  void close_live() { live = db::Connection{}; }
  // Starts a backups folder afresh with one copy and `journal` beside it; answers the copy's path.
  fs::path copy_beside(const std::string& journal, const std::optional<fs::path>& in = std::nullopt) {
    const fs::path folder = in.value_or(backups);
    // With the folder emptied first, each call's copy gets the unnumbered name for kT, even when a
    // loop calls this again.
    fs::remove_all(folder);
    auto b = backup::take_backup(folder, live, key, BackupReason::Timed, kT);
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message());
    // A function that returns a value cannot use ASSERT, so an empty path tells the caller to
    // stop.
    if (!b) return {};
    write_text(b->path.string() + "-journal", journal);
    return b->path;
  }

  // The order of these members matters: the paths are built from the folder and the connection
  // from its path. Destruction runs in reverse, so the database is closed before the folder is
  // deleted.
  TempDir dir;
  const std::array<std::uint8_t, 32> key = test_key();
  const fs::path live_path = dir / "till.db";
  const fs::path backups = dir / "backups";
  db::Connection live = open_test_db(live_path);
};

// Milliseconds are dropped by rounding down, not towards zero: kT + 999 keeps the stamp of kT,
// while -1 belongs to the second before 1970 and gives 19691231-235959. The last case is the
// second just before the leap day of 2000.
TEST(BackupStamp, IsUtcToTheSecondInFifteenCharacters) {
  const struct {
    std::int64_t ms;
    const char* stamp;
  } cases[] = {
      {0, "19700101-000000"},
      {kT, kStampT},
      {kT + 999, kStampT},
      {-1, "19691231-235959"},
      {951782399000, "20000228-235959"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup::format_stamp(c.ms), c.stamp) << c.ms;
}

TEST_F(Backups, CopyOpensWithTheKeyAndHoldsTheData) {
  auto b = take(BackupReason::ShiftClose, kT + 400);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->path, backups / "shift-close" / (std::string("till-") + kStampT + ".db"));
  EXPECT_EQ(b->reason, BackupReason::ShiftClose);
  // The result keeps the exact time it was given, 400 ms included, although the file name has room
  // for whole seconds only. A listing, which reads the time from the name, would answer kT.
  EXPECT_EQ(b->taken_at_ms, kT + 400);
  EXPECT_EQ(b->size_bytes, fs::file_size(b->path));
  EXPECT_EQ(stored_total(b->path), 1250);

  const auto other = test_key(99);
  auto wrong = db::open_connection(b->path, other, db::Access::copy);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is<db::dberr::KeyRejected>());
}

// kT and kT + 500 fall in the same second and so get the same stamp; the second copy must take a
// number instead of replacing the first. Both list with the time kT, as the number says nothing
// about time.
TEST_F(Backups, TwoBackupsInOneSecondGetNumberedNames) {
  take_ok(BackupReason::Timed, kT);
  take_ok(BackupReason::Timed, kT + 500);
  auto listed = backup::list_backups(backups, BackupReason::Timed);
  ASSERT_TRUE(listed.has_value());
  const std::string s = kStampT;
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"till-" + s + ".db", "till-" + s + "-1.db"}));
  for (const auto& f : *listed) EXPECT_EQ(f.taken_at_ms, kT);
}

TEST_F(Backups, QuotesInTheFolderPathStillBackUp) {
  // A quote in a path ends an SQL string literal unless it is doubled. The third name would then
  // go on as a statement of its own, which is why the live store is read once more after the loop.
  const char* folders[] = {"Jo's till", "''", "x'; DETACH DATABASE main; --"};
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    const fs::path folder = dir / name / "backups";
    auto b = backup::take_backup(folder, live, key, BackupReason::Timed, kT);
    ASSERT_TRUE(b.has_value()) << b.error().message();
    EXPECT_EQ(b->path.parent_path(), folder / "timed");
    EXPECT_EQ(stored_total(b->path), 1250);
  }
  EXPECT_EQ(stored_total(live_path), 1250);
}

TEST_F(Backups, ListingIgnoresForeignNamesAndOrdersNewestFirst) {
  const fs::path timed = backups / "timed";
  const char* foreign[] = {
      "notes.txt",
      "till-latest.db",
      "till-20240610-061320.db-wal",
      "till-20240610-061320.sqlite",
      "till-20241301-000000.db",  // month 13
      "till-20230229-000000.db",  // not a leap year
      "till-20240101-240000.db",  // hour 24
      "till-2024010-1000000.db",  // hyphen out of place
      "till-20240101-00000.db",   // too short
      "till-20240101+000000.db",
  };
  // The foreign names lie in the folder that is listed, so each must be turned down by its form or
  // by a date that does not exist, such as 29 February 2023.
  for (const char* name : foreign) write_text(timed / name, "foreign");
  // Names of copies that hold no copy: a link (to a store outside the folder) and a folder.
  write_text(dir / "elsewhere.db", "a store outside");
  fs::create_symlink(dir / "elsewhere.db", timed / "till-20240611-000000.db");
  fs::create_directory(timed / "till-20240612-000000.db");
  // The contents are plain text, so a listing goes by name and kind of file and does not ask for a
  // sound database. The four lengths differ so that a size shows which file an entry describes:
  // the 3 bytes expected at index 1 belong to the copy numbered 2.
  write_text(timed / "till-20240610-061320.db", "a");
  write_text(timed / "till-20240610-061320-1.db", "bb");
  write_text(timed / "till-20240610-061320-2.db", "ccc");
  write_text(timed / "till-20000229-120000.db", "dddd");

  auto listed = backup::list_backups(backups, BackupReason::Timed);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  // Within one second the expected order is that of the names read backwards: '.' sorts after '-',
  // so the unnumbered name comes first, then -2, then -1. In 2000, a leap year, 29 February is a
  // real date, so that name is listed.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"till-20240610-061320.db", "till-20240610-061320-2.db",
                                                      "till-20240610-061320-1.db", "till-20000229-120000.db"}));
  EXPECT_EQ((*listed)[1].size_bytes, 3u);
  EXPECT_EQ((*listed)[3].taken_at_ms, 951825600000);  // 2000-02-29 12:00:00 UTC
  for (const auto& f : *listed) EXPECT_EQ(f.reason, BackupReason::Timed);
}

TEST_F(Backups, AllReasonsListTogetherNewestFirst) {
  // The backups folder does not exist yet. That counts as no backups, not as a failure: the outer
  // result has a value and the optional inside it is empty.
  auto empty = backup::latest_backup_time(backups, BackupReason::Timed);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  auto none = backup::list_all_backups(backups);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // The copies are taken out of time order and under different reasons, so the merged list must be
  // sorted by time: 3 s, 2 s, 1 s and 0 s after kT. Joining the lists of the separate reasons
  // would not give this order.
  take_ok(BackupReason::Timed, kT);
  take_ok(BackupReason::ShiftClose, kT + 2 * kSecond);
  take_ok(BackupReason::PreMigration, kT + kSecond + 700);
  take_ok(BackupReason::Timed, kT + 3 * kSecond);

  auto all = backup::list_all_backups(backups);
  ASSERT_TRUE(all.has_value());
  std::vector<BackupReason> reasons;
  for (const auto& f : *all) reasons.push_back(f.reason);
  EXPECT_EQ(reasons, (std::vector{BackupReason::Timed, BackupReason::ShiftClose, BackupReason::PreMigration,
                                  BackupReason::Timed}));
  auto latest = backup::latest_backup_time(backups, BackupReason::PreMigration);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(*latest, std::optional<std::int64_t>(kT + kSecond));  // whole seconds, read from the name
}

TEST_F(Backups, PruningKeepsTheNewestOfTheSameReasonOnly) {
  const struct {
    BackupReason reason;
    std::size_t kept;
  } cases[] = {{BackupReason::Timed, 12}, {BackupReason::ShiftClose, 7}, {BackupReason::PreMigration, 3}};
  const BackupReason all_reasons[] = {BackupReason::Timed, BackupReason::ShiftClose, BackupReason::PreMigration};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(backup::reason_text(c.reason)));
    // Each reason starts from an empty folder tree, or copies from the round before would add to
    // the counts.
    fs::remove_all(backups);
    const fs::path folder = backups / backup::reason_text(c.reason);
    write_text(folder / "notes.txt", "keep me");
    write_text(folder / "till-latest.db", "keep me too");
    // Older than every copy below, of the other reasons.
    for (BackupReason other : all_reasons)
      if (other != c.reason) take_ok(other, kT - 3600 * kSecond);

    // The loop takes one copy more than the limit, a second apart. For a limit of 12 that is 13
    // copies, from kT to kT + 12 s; the last one pushes out the copy at kT, which leaves kT + 12 s
    // at the front and kT + 1 s at the back.
    for (std::size_t i = 0; i <= c.kept; ++i) take_ok(c.reason, kT + static_cast<std::int64_t>(i) * kSecond);

    auto listed = backup::list_backups(backups, c.reason);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), c.kept);
    EXPECT_EQ(listed->front().taken_at_ms, kT + static_cast<std::int64_t>(c.kept) * kSecond);
    EXPECT_EQ(listed->back().taken_at_ms, kT + kSecond);  // the copy at kT went
    EXPECT_FALSE(fs::exists(folder / (std::string("till-") + kStampT + ".db")));
    EXPECT_EQ(read_text(folder / "notes.txt"), "keep me");
    EXPECT_EQ(read_text(folder / "till-latest.db"), "keep me too");
    // The copies of the other reasons are an hour older than the rest, so pruning that counted all
    // reasons together would have taken them first.
    for (BackupReason other : all_reasons) {
      if (other == c.reason) continue;
      auto kept = backup::list_backups(backups, other);
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->size(), 1u) << backup::reason_text(other);
    }
  }
}

// A "lower" that changes nothing, registered on the live connection only: the expression index that VACUUM INTO
// builds in the copy then disagrees with the built-in lower() that the copy's own check uses.
void register_unchanging_lower(db::Connection& conn) {
  // With this function the index entry for 'Tea' is 'Tea', while the built-in lower() gives 'tea';
  // the check of the copy sees that row and index do not match. The deterministic flag is needed
  // because SQLite accepts only deterministic functions in an index expression.
  auto same = [](sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_value(ctx, argv[0]); };
  ASSERT_EQ(sqlite3_create_function(conn.raw(), "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, same,
                                    nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(Backups, CopyThatFailsItsCheckIsDeletedAndTheBackupFails) {
  const fs::path expected_path = backups / "timed" / (std::string("till-") + kStampT + ".db");
  const struct {
    const char* name;
    // The seed in the unsound case has to give the live database's own key, or the copy would be
    // refused for its key before its integrity check could find the bad index.
    std::uint8_t key_seed;
    bool spoil_copy;
    std::string message_start;
    const char* detail_mentions;
  } cases[] = {
      {"wrong key", 99, false,
       "backup failed: could not verify " + expected_path.string() +
           ": the database key was rejected or the file is not a till database",
       ""},
      {"unsound copy", 7, true, "backup failed: integrity check failed on " + expected_path.string() + ": ",
       "items_by_name"},
  };
  // The spoiled case has to come last: the replaced lower() and the items table stay on the live
  // connection for the rest of the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.spoil_copy) {
      register_unchanging_lower(live);
      ASSERT_TRUE(live.execute_batch("CREATE TABLE items (name TEXT NOT NULL);"
                                     "CREATE INDEX items_by_name ON items (lower(name));"
                                     "INSERT INTO items (name) VALUES ('Tea');")
                      .has_value());
    }
    const auto k = test_key(c.key_seed);
    auto b = backup::take_backup(backups, live, k, BackupReason::Timed, kT);
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(b.error().is<db::dberr::BackupFailed>());
    const std::string message = b.error().message();
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    // The search begins after the fixed start of the message, so the index's name has to come from
    // the detail that the integrity check gave, not from the path.
    EXPECT_NE(message.find(c.detail_mentions, c.message_start.size()), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(expected_path));
    EXPECT_TRUE(fs::is_empty(backups / "timed"));
  }
}

TEST_F(Backups, WhatUnfinishedCopiesLeftGoesBeforeTheNextCopyAndNothingElse) {
  const fs::path timed = backups / "timed";
  const std::string s = kStampT;
  // These go because their names are those of a copy in progress, with or without a number, along
  // with the side files of such a name. The journal goes because no copy of its name is there.
  const std::vector<std::string> leftovers = {
      "till-" + s + ".copying",        "till-" + s + ".copying-journal", "till-" + s + "-2.copying-wal",
      "till-" + s + "-2.copying-shm",  "till-20240609-101010.db-journal",  // its copy failed and went
  };
  // A .copying name counts only with a proper stamp and, if there is a suffix, a number: "latest"
  // and "-x" are neither, so these files belong to someone else and stay.
  const std::vector<std::string> others = {
      "notes.txt", "till-latest.db", "till-latest.copying", "till-" + s + "-x.copying",
      // A listed copy with a journal beside it is judged at start only.
      "till-20240601-000000.db", "till-20240601-000000.db-journal",
  };
  for (const auto& name : leftovers) write_text(timed / name, "left");
  for (const auto& name : others) write_text(timed / name, "other");

  // An hour after kT the new copy has a stamp that none of the planted names uses, so whatever
  // disappears was cleared and not replaced.
  auto b = take(BackupReason::Timed, kT + 3600 * kSecond);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert(b->path.filename().string());
  EXPECT_EQ(testing_support::names_in(timed), expected);
  EXPECT_EQ(stored_total(b->path), 1250);
}

// A journal of one 512-byte sector whose header says the database had one page before its transaction:
// rolled back, it would cut whatever file it lies beside to that page.
std::string journal_header_of_one_page() {
  // The bytes that are not set below stay zero, among them the count of page records at offset 8.
  // Such a journal has no page to put back; rolling it back would only cut the file.
  std::string journal(512, '\0');
  const unsigned char magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::memcpy(journal.data(), magic, sizeof magic);
  auto put = [&](std::size_t at, std::uint32_t v) {
    // Journal header numbers are big-endian, whatever the machine: the shifts are 24, 16, 8 and 0,
    // so 4096 (0x1000) is written as 00 00 10 00.
    for (std::size_t i = 0; i < 4; ++i) journal[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(12, 0x5eed);  // checksum nonce
  put(16, 1);       // pages before the transaction
  put(20, 512);     // sector size
  put(24, 4096);    // page size
  return journal;
}

// The journal of another database's transaction as it lies on the disk while the transaction is open: its
// pages, rolled into a copy, would overwrite the copy's.
std::string journal_of_another_database(const fs::path& folder) {
  const fs::path other = folder / "other.db";
  auto conn = open_test_db(other);
  // DELETE mode makes SQLite write a rollback journal instead of a write-ahead log. The cache of
  // two pages forces changed pages out while the update still runs, and before that their old
  // content must be in the journal on disk.
  EXPECT_TRUE(conn.execute_batch("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2;"
                                 "CREATE TABLE notes (text TEXT);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                 "INSERT INTO notes SELECT hex(randomblob(40)) FROM n;"
                                 "BEGIN; UPDATE notes SET text = 'changed';")
                  .has_value());
  // Read between BEGIN and ROLLBACK, since the rollback deletes the journal.
  std::string journal = read_text(other.string() + "-journal");
  EXPECT_TRUE(conn.execute_batch("ROLLBACK").has_value());
  // More than 4096 bytes means the journal holds page content and not just a header.
  EXPECT_GT(journal.size(), 4096u);
  return journal;
}

TEST_F(Backups, ASoundCopyWithAJournalBesideItStaysWholeAndTheRestoreTakesIt) {
  const struct {
    const char* name;
    std::string journal;
    // A file URI gives '#', '?' and '%' meanings of their own: unescaped, the third folder's name
    // would be cut at the '#' and another path opened.
    fs::path folder;
  } cases[] = {
      {"a stray header that would cut the copy to one page", journal_header_of_one_page(), backups},
      {"another database's journal with its pages", journal_of_another_database(dir.path()), backups},
      {"in a folder whose name a file URI must escape", journal_header_of_one_page(),
       dir / "Till #2? 100% sure" / "backups"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = copy_beside(c.journal, c.folder);
    ASSERT_FALSE(copy.empty());
    const std::string copied = read_text(copy);

    backup::clear_unfinished_backups(c.folder, key);
    // Whole files are compared inside EXPECT_TRUE, here and in later tests, so that a failure does
    // not print a database's bytes.
    EXPECT_TRUE(read_text(copy) == copied);
    EXPECT_FALSE(fs::exists(copy.string() + "-journal"));

    // A new device folder without a live store, so the total read at the end can only come from
    // the copy.
    TempDir device;
    auto restored = backup::restore_backup(device / "till.db", c.folder, key, kT + kSecond);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(restored->backup.path, copy);
    EXPECT_EQ(stored_total(device / "till.db"), 1250);
  }
}

TEST_F(Backups, ACopyWhoseFileIsNotWholeGoesWithItsJournal) {
  constexpr std::size_t kPage = 4096;
  const struct {
    const char* name;
    // Each function damages the copy in the way an interrupted write could leave it. Pages are
    // counted from zero here: offset 2 * 4096 is where the third page starts, and cutting half a
    // page leaves a file whose length is no multiple of the page size.
    std::function<void(std::string&)> spoil;
  } cases[] = {
      {"a page never written", [](std::string& bytes) { bytes.replace(2 * kPage, kPage, kPage, '\0'); }},
      {"its last pages never written", [](std::string& bytes) { bytes.resize(bytes.size() - 2 * kPage); }},
      {"its last page written in part", [](std::string& bytes) { bytes.resize(bytes.size() - kPage / 2); }},
      {"its first page never written", [](std::string& bytes) { bytes.replace(0, kPage, kPage, '\0'); }},
  };
  add_sales(live, 2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = copy_beside(journal_header_of_one_page());
    ASSERT_FALSE(copy.empty());
    std::string bytes = read_text(copy);
    // With more than four pages, the third page and the last two are different ones, so each case
    // damages what its name says.
    ASSERT_GT(bytes.size(), 4 * kPage);
    c.spoil(bytes);
    write_text(copy, bytes);

    testing_support::LogCapture log;
    backup::clear_unfinished_backups(backups, key);
    // An empty folder means the journal went with its copy: left behind, it would lie beside
    // whatever file takes that name next.
    EXPECT_TRUE(fs::is_empty(backups / "timed"));
    EXPECT_NE(log.text().find("[warning] removing a part-written backup path=" + copy.string()), std::string::npos)
        << log.text();
  }
}

// While alive, every database file SQLite opens finds no file descriptor free: the default file layer, with the
// limit of open files lowered to those already open for the moment of each open.
class NoFreeDescriptors {
 public:
  // Copies the default file layer's table and replaces only its way of opening files; the other
  // calls stay those of the real layer. The default has to be looked up before the copy is
  // registered, because registering with 1 makes the copy the default.
  NoFreeDescriptors() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
    vfs_.zName = "no-free-descriptors";
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.xOpen = &NoFreeDescriptors::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Unregisters the copy before its memory goes, then makes the real layer the default again for
  // later tests.
  ~NoFreeDescriptors() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  // SQLite keeps a pointer to vfs_, and vfs_ one to this object, so neither may be copied or moved
  // elsewhere.
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* real = static_cast<NoFreeDescriptors*>(vfs->pAppData)->real_;
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    // POSIX gives out the lowest free number, so opening and closing /dev/null finds it without
    // keeping a descriptor.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit none = before;
    // The limit is one more than the highest number allowed. If 9 is the lowest free one, a limit
    // of 9 permits 0 to 8, all in use, so the next open fails. Only the soft limit is lowered; the
    // hard one stays, so the process may raise the soft limit again right after the call.
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none);
    // The real layer is handed its own table and not the copy, whose pAppData has been overwritten
    // with a pointer to this object.
    const int rc = real->xOpen(real, name, file, flags, out_flags);
    ::setrlimit(RLIMIT_NOFILE, &before);
    return rc;
  }

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
};

// While alive, SQLite may allocate nothing more than it holds now.
class NoMoreSqliteMemory {
 public:
  // An argument of -1 reads a limit without changing it. Both are saved because enabling the hard
  // limit also brings the soft one down to it.
  NoMoreSqliteMemory() : hard_(sqlite3_hard_heap_limit64(-1)), soft_(sqlite3_soft_heap_limit64(-1)) {
    sqlite3_hard_heap_limit64(sqlite3_memory_used());
  }
  ~NoMoreSqliteMemory() {
    // The hard limit goes back first: while the low one is in force, a higher soft limit would be
    // cut down to it.
    sqlite3_hard_heap_limit64(hard_);
    sqlite3_soft_heap_limit64(soft_);
  }
  NoMoreSqliteMemory(const NoMoreSqliteMemory&) = delete;
  NoMoreSqliteMemory& operator=(const NoMoreSqliteMemory&) = delete;

 private:
  sqlite3_int64 hard_;
  sqlite3_int64 soft_;
};

// Running out of descriptors or memory says nothing about the copy itself. A check that could not
// run must therefore delete neither the copy nor its journal, unlike a check that ran and found
// pages not written.
TEST_F(Backups, ACopyWhoseCheckCannotRunStaysWithItsJournal) {
  const struct {
    const char* name;
    // A shared_ptr<void> can hold either guard class and still runs the right destructor when it
    // goes.
    std::function<std::shared_ptr<void>()> fail;
    const char* says;
  } cases[] = {
      {"too many open files", [] { return std::make_shared<NoFreeDescriptors>(); }, "unable to open database file"},
      {"no memory", [] { return std::make_shared<NoMoreSqliteMemory>(); }, "out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = copy_beside(journal_header_of_one_page());
    ASSERT_FALSE(copy.empty());
    const std::string copied = read_text(copy);

    testing_support::LogCapture log;
    {
      // The guard lives in this block only: reading the files and the log afterwards needs
      // descriptors and memory again.
      const auto failing = c.fail();
      backup::clear_unfinished_backups(backups, key);
    }
    EXPECT_TRUE(read_text(copy) == copied);
    EXPECT_TRUE(read_text(copy.string() + "-journal") == journal_header_of_one_page());
    const std::string text = log.text();
    EXPECT_NE(text.find("[warning] could not check a backup with a journal beside it, both stay path=" +
                        copy.string() + " error=sqlite: " + c.says),
              std::string::npos)
        << text;
  }
}

// A read of a copy that answers no bytes once: the engine fills the page with zeros and its check finds it
// unsound, but a second reading finds the copy sound, so nothing is found of the copy. A new copy fails as one
// that could not be verified (the disk's failure), not as an unsound one; a copy with a journal beside it stays
// with its journal.
TEST_F(Backups, ACopyThatReadsAsNoBytesOnceIsNotFoundUnsound) {
  using testing_support::FailingDisk;
  // One sale would leave hardly any pages past the first; with 2000 more there are enough for the
  // failing read to land beyond the page that proves the key.
  add_sales(live, 2000);
  fs::create_directories(backups / "timed");
  {
    // Past the first page, which the key's proof reads: the check is the first to read the others.
    FailingDisk disk(backups / "timed", FailingDisk::Call::read, FailingDisk::kNoBytes, 4096, FailingDisk::Times::once);
    auto b = take(BackupReason::Timed, kT);
    // Shows that the planned failure was really met; without this a copy whose reads never reached
    // the fault could not be told from one that handled it.
    EXPECT_EQ(disk.failed(), 1);
    ASSERT_FALSE(b.has_value());
    const std::string message = b.error().message();
    EXPECT_TRUE(message.starts_with("backup failed: could not verify ")) << message;
    EXPECT_NE(message.find("disk I/O error"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(backups / "timed"));
  }

  const fs::path copy = copy_beside(journal_header_of_one_page());
  ASSERT_FALSE(copy.empty());
  const std::string copied = read_text(copy);
  testing_support::LogCapture log;
  {
    // The offset is where the last page starts: a copy of ten pages has 40960 bytes, and 40960 -
    // 4096 = 36864.
    FailingDisk disk(copy, FailingDisk::Call::read, FailingDisk::kNoBytes,
                     static_cast<off_t>(copied.size()) - 4096, FailingDisk::Times::once);
    disk.let_through(1);  // the pages' check: the structure's check reads the last page again
    backup::clear_unfinished_backups(backups, key);
    // Exactly one read failed after the one let through, so the fault hit the later of the two
    // checks and the warning comes from there.
    EXPECT_EQ(disk.failed(), 1);
  }
  EXPECT_TRUE(read_text(copy) == copied);
  EXPECT_TRUE(read_text(copy.string() + "-journal") == journal_header_of_one_page());
  EXPECT_NE(log.text().find("[warning] could not check a backup with a journal beside it, both stay path=" +
                            copy.string()),
            std::string::npos)
      << log.text();
}

TEST(BackupRemoval, FailureToRemoveIsLoggedAndNotRaised) {
  TempDir dir;
  const fs::path stuck = dir / "till-20240610-061320.db";  // a non-empty folder cannot be removed as a file
  write_text(stuck / "inside", "x");

  std::ostringstream out;
  // The default logger belongs to the whole process. It is put back before the expectations, and
  // no ASSERT stands in between that could return early and leave later tests with a logger that
  // writes to a dead stream.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
  backup::remove_failed_backup(stuck);
  backup::remove_failed_backup(dir / "never-there.db");
  spdlog::set_default_logger(previous);

  const std::string log = out.str();
  EXPECT_NE(log.find("[warning] could not remove a failed backup"), std::string::npos) << log;
  EXPECT_NE(log.find("vorlek_pos_db::backup"), std::string::npos) << log;
  EXPECT_NE(log.find(stuck.string()), std::string::npos) << log;
  // A file that is already gone is no failure to remove it, so nothing is logged for the second
  // call.
  EXPECT_EQ(log.find("never-there"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(stuck / "inside"));
}

TEST_F(Backups, VerifyFindsNoGoodBackupWhenNoCopyPasses) {
  auto none = backup::verify_backup(backups, key);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no backup passed its integrity check");

  take_ok(BackupReason::PreMigration, kT);
  // With the wrong key, the only copy fails its check, and the outcome is the same error as with
  // no copies at all: NoGoodBackup, not KeyRejected.
  const auto other = test_key(99);
  auto wrong_key = backup::verify_backup(backups, other);
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_TRUE(wrong_key.error().is<db::dberr::NoGoodBackup>());

  auto sound = backup::verify_backup(backups, key);
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->reason, BackupReason::PreMigration);
}

TEST_F(Backups, RestoreSkipsADamagedNewestCopyAndKeepsTheDamagedLiveFile) {
  take_ok(BackupReason::Timed, kT);  // total 1250
  set_total(2000);
  // The newest copy is of another reason than the older one, so the restore has to look through
  // all reasons by time, not through one folder.
  auto newest = take(BackupReason::ShiftClose, kT + 60 * kSecond);
  ASSERT_TRUE(newest.has_value());
  // The garbage has the copy's exact length, so its size does not give it away; only opening or
  // checking it can.
  write_text(newest->path, std::string(static_cast<std::size_t>(newest->size_bytes), 'x'));
  // Three totals tell three stores apart: 1250 in the older copy, 2000 in the one just
  // overwritten, 3000 in the live file. After the restore, 1250 must be live and 3000 under the
  // damaged name.
  set_total(3000);
  close_live();
  write_text(dir / "till.db.restoring", "left over from an earlier attempt");

  const std::int64_t now = kT + 3600 * kSecond;
  auto outcome = backup::restore_backup(live_path, backups, key, now);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();

  EXPECT_EQ(outcome->backup.reason, BackupReason::Timed);
  EXPECT_EQ(outcome->damaged_copy, dir / ("till.db.damaged-" + backup::format_stamp(now)));
  EXPECT_EQ(stored_total(live_path), 1250);
  EXPECT_EQ(stored_total(outcome->damaged_copy), 3000);
  EXPECT_FALSE(fs::exists(dir / "till.db.restoring"));
  EXPECT_TRUE(fs::exists(newest->path));  // damaged copies are passed over, not deleted
}

TEST_F(Backups, RestoreMovesSideFilesWithTheDamagedFile) {
  take_ok(BackupReason::Timed, kT);
  close_live();
  // Planted after the close, which would have removed real side files of these names. Left in
  // place, they would be taken for the log and index of the restored copy.
  write_text(dir / "till.db-wal", "stale wal");
  write_text(dir / "till.db-shm", "stale shm");

  auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  const fs::path damaged = outcome->damaged_copy;
  EXPECT_EQ(read_text(damaged.string() + "-wal"), "stale wal");
  EXPECT_EQ(read_text(damaged.string() + "-shm"), "stale shm");
  EXPECT_FALSE(fs::exists(dir / "till.db-wal"));
  EXPECT_FALSE(fs::exists(dir / "till.db-shm"));
  EXPECT_EQ(stored_total(live_path), 1250);
}

TEST_F(Backups, RestoreWithoutALiveFileStillPutsTheCopyInPlace) {
  take_ok(BackupReason::Timed, kT);
  close_live();
  fs::remove(live_path);

  auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // The outcome names a damaged path even though there was no live file to move, so a caller has
  // to check that the file exists before using it.
  EXPECT_EQ(outcome->damaged_copy, dir / ("till.db.damaged-" + backup::format_stamp(kT + kSecond)));
  EXPECT_FALSE(fs::exists(outcome->damaged_copy));
  EXPECT_EQ(stored_total(live_path), 1250);
}

// The device folder on a disk of its own with less room than the copy: the restore fails and the live file
// stays where and as it was.
TEST(RestoreOnAFullDisk, FailsWithoutMovingTheLiveFileWhenTheCopyDoesNotFit) {
  testing_support::SmallDisk disk(16);
  // A machine that cannot provide such a disk skips the test and says why, instead of failing it.
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  const auto key = test_key();
  const fs::path live_path = disk.root() / "till.db";
  const fs::path backups = disk.root() / "backups";
  std::uint64_t copy_size = 0;
  {
    // The live connection closes at the end of this block, so its log is in till.db before the
    // bytes are recorded for comparison.
    db::Connection live = open_test_db(live_path);
    ASSERT_TRUE(live.execute_batch("CREATE TABLE sales (id INTEGER PRIMARY KEY, total_cents INTEGER NOT NULL);"
                                   "INSERT INTO sales (total_cents) VALUES (1250);")
                    .has_value());
    add_sales(live, 40000);
    auto taken = backup::take_backup(backups, live, key, BackupReason::Timed, kT);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    copy_size = taken->size_bytes;
  }
  const std::string live_bytes = read_text(live_path);
  // Above 256 KiB, each amount of free room tried below is too little for the copy: none, 64 KiB,
  // or half of its size.
  ASSERT_GT(copy_size, 256u * 1024);
  for (const std::uint64_t left : {std::uint64_t{0}, std::uint64_t{64} * 1024, copy_size / 2}) {
    SCOPED_TRACE(left);
    disk.fill(left);
    auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond);
    // The room is given back before any check, so that the next round starts from the same disk
    // even though this one failed.
    disk.unfill();
    ASSERT_FALSE(outcome.has_value()) << "restored " << fs::file_size(live_path) << " of " << copy_size << " bytes";
    const auto* io = outcome.error().get<db::dberr::Io>();
    ASSERT_NE(io, nullptr) << outcome.error().message();
    EXPECT_EQ(read_text(live_path), live_bytes);
    EXPECT_FALSE(fs::exists(disk.root() / restoring_name(kT + kSecond)));
    EXPECT_FALSE(fs::exists(disk.root() / ("till.db.damaged-" + backup::format_stamp(kT + kSecond))));
  }
  // With the room back, the same call succeeds, which shows that the failures above came from the
  // full disk and not from the setup.
  auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(fs::file_size(live_path), copy_size);
}

TEST_F(Backups, RestoreKeepsEarlierDamagedCopiesOfTheSameName) {
  take_ok(BackupReason::Timed, kT);
  close_live();
  const std::int64_t now = kT + kSecond;
  const std::string base = "till.db.damaged-" + backup::format_stamp(now);
  // A damaged name is free only if neither the file nor a side file under it exists. A lone -wal
  // already moves the store on to -1, because its own log needs that name; a -shm under the base
  // name and a file under -1 lead to -2.
  const struct {
    std::vector<std::string> earlier;
    std::string expected;
  } cases[] = {
      {{base}, base + "-1"},
      {{base + "-wal"}, base + "-1"},
      {{base + "-shm", base + "-1"}, base + "-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case gets a device folder of its own, since a successful restore changes the files that
    // the next case starts from.
    TempDir device;
    const fs::path live_file = device / "till.db";
    fs::copy_file(live_path, live_file);
    for (const auto& name : c.earlier) write_text(device / name, "earlier");

    auto outcome = backup::restore_backup(live_file, backups, key, now);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->damaged_copy, device / c.expected);
    EXPECT_EQ(stored_total(outcome->damaged_copy), 1250);
    for (const auto& name : c.earlier) EXPECT_EQ(read_text(device / name), "earlier") << name;
  }
}

TEST_F(Backups, RestoreWithNoSoundCopyChangesNothing) {
  close_live();
  const std::string before = read_text(live_path);
  auto outcome = backup::restore_backup(live_path, backups, key, kT);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<db::dberr::NoGoodBackup>());
  EXPECT_EQ(read_text(live_path), before);
  // One entry in the folder also means no record, no part of a copy and no backups folder was
  // created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // till.db only
}

TEST_F(Backups, FailedFinalRenamePutsTheMovedFilesBack) {
  take_ok(BackupReason::Timed, kT);
  const fs::path device = dir / "device";
  const fs::path blocked = device / "till.db";
  write_text(blocked, "live");
  write_text(device / "till.db-wal", "wal");
  write_text(device / "till.db-shm", "shm");
  // The copy cannot take the live name.
  backup::RestoreSteps steps;
  steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Only a rename onto the live name is refused. The others go through, because undoing the
    // restore depends on renames too.
    if (to == blocked) {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    fs::rename(from, to, ec);
  };

  auto outcome = backup::restore_backup(blocked, backups, key, kT + kSecond, steps);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<db::dberr::Io>()) << outcome.error().message();
  EXPECT_EQ(read_text(device / "till.db-wal"), "wal");
  EXPECT_EQ(read_text(device / "till.db-shm"), "shm");
  EXPECT_EQ(read_text(blocked), "live");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(device)) left.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before they are
  // compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"till.db", "till.db-shm", "till.db-wal"}));
}

TEST_F(Backups, FailedFinalRenamePutsTheLiveFileBackInPlace) {
  take_ok(BackupReason::Timed, kT);
  set_total(3000);
  close_live();
  write_text(dir / "till.db-wal", "wal");
  write_text(dir / "till.db-shm", "shm");
  const fs::path restoring = dir / restoring_name(kT + kSecond);
  backup::RestoreSteps steps;
  std::vector<std::string> renamed;
  steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // The name is noted before the refusal, so the list also holds the rename that failed.
    renamed.push_back(from.filename().string());
    if (from == restoring) {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    fs::rename(from, to, ec);
  };

  auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond, steps);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<db::dberr::Io>()) << outcome.error().message();
  // Empty here because everything was put back: the live name holds the whole store again. Where
  // the log could not be given back, this field carries the damaged path.
  EXPECT_FALSE(outcome.error().live_set_aside.has_value());
  const std::string damaged = "till.db.damaged-" + backup::format_stamp(kT + kSecond);
  // The record, the copy refused, then the log and index given back; the live file never lost its name.
  EXPECT_EQ(renamed, (std::vector<std::string>{"till.db.restore.tmp", restoring.filename().string(), damaged + "-wal",
                                               damaged + "-shm"}));
  EXPECT_EQ(read_text(dir / "till.db-wal"), "wal");
  EXPECT_EQ(read_text(dir / "till.db-shm"), "shm");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"backups", "till.db", "till.db-shm", "till.db-wal"}));
  fs::remove(dir / "till.db-wal");  // stale side files would be read as part of the database
  fs::remove(dir / "till.db-shm");
  EXPECT_EQ(stored_total(live_path), 3000);
}

// Giving the log back fails: the live file is never opened without it. The record stays, the next open refuses
// while the log cannot be put back, and puts it back once it can.
TEST_F(Backups, AStoreIsNeverOpenedWithoutItsLog) {
  take_ok(BackupReason::Timed, kT);
  set_total(3000);
  close_live();
  write_text(dir / "till.db-wal", "wal");
  const fs::path damaged = dir / ("till.db.damaged-" + backup::format_stamp(kT + kSecond));
  backup::RestoreSteps steps;
  steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Two steps fail: putting the copy in place, which starts the undoing, and giving the log
    // back, which stops the undoing halfway.
    if (from == dir / restoring_name(kT + kSecond) || to == dir / "till.db-wal") {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    fs::rename(from, to, ec);
  };

  auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond, steps);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<db::dberr::Io>()) << outcome.error().message();
  EXPECT_EQ(outcome.error().live_set_aside, damaged);
  EXPECT_FALSE(fs::exists(dir / "till.db-wal"));
  EXPECT_EQ(read_text(damaged.string() + "-wal"), "wal");
  EXPECT_TRUE(fs::exists(dir / "till.db.restore"));
  // Settling with the same failing steps must report an error and leave the record, so that the
  // call after it, with working steps, can still finish the job.
  EXPECT_FALSE(backup::settle_restore(live_path, steps).has_value());

  ASSERT_TRUE(backup::settle_restore(live_path).has_value());
  EXPECT_EQ(read_text(dir / "till.db-wal"), "wal");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"backups", "till.db", "till.db-wal"}));
  // The log is only the text "wal", put there to follow its moves. It goes before the database is
  // opened, so that the total comes from the file alone.
  fs::remove(dir / "till.db-wal");
  EXPECT_EQ(stored_total(live_path), 3000);
}

// Copies a folder's files as a kill leaves them: a file with two names keeps them both for one file.
void copy_as_killed(const fs::path& from, const fs::path& to) {
  // Keyed by device and inode, which together identify a file whatever its name.
  std::map<std::pair<dev_t, ino_t>, fs::path> copied;
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    const fs::path target = to / entry.path().filename();
    // The insertion succeeds only for an inode not seen before. If till.db and a damaged name are
    // one file, the first met is copied and the second becomes a hard link to that copy. Copying
    // both would make two separate files, a state that the restore never had on disk.
    const auto [first, fresh] = copied.try_emplace({st.st_dev, st.st_ino}, target);
    if (fresh) {
      fs::copy_file(entry.path(), target);
    } else {
      fs::create_hard_link(first->second, target);
    }
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // Sorted, so a caller can compare the result with a literal list.
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// Killed before or after any step of a restore, the folder is settled by the next open to one store in place:
// the live one with its log, or the backup with the live one, log and all, under the damaged name.
TEST_F(Backups, ARestoreKilledAtAnyStepLeavesOneStoreInPlace) {
  take_ok(BackupReason::Timed, kT);
  // The live connection stays open in this test; a close would take the log into the file, and
  // there would be no log to follow through the steps.
  set_total(3000);  // in the live log only
  TempDir device;
  fs::copy_file(live_path, device / "till.db");
  fs::copy_file(dir / "till.db-wal", device / "till.db-wal");
  std::vector<std::unique_ptr<TempDir>> killed;
  // Takes a snapshot of the device folder. Each hook calls it before doing its real work, so
  // snapshot i shows the folder as it was just before step i, and the call after the restore adds
  // the finished state.
  auto kill_here = [&] {
    killed.push_back(std::make_unique<TempDir>());
    copy_as_killed(device.path(), killed.back()->path());
  };
  backup::RestoreSteps steps;
  steps.copy = [&](const fs::path& from, const fs::path& to) {
    kill_here();
    return platform::files::copy_file_flushed(from, to);
  };
  steps.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    kill_here();
    fs::rename(from, to, ec);
  };
  steps.link = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    kill_here();
    fs::create_hard_link(from, to, ec);
  };
  steps.remove = [&](const fs::path& path, std::error_code& ec) {
    kill_here();
    fs::remove(path, ec);
  };
  steps.flush_folder = [&](const fs::path& folder) {
    kill_here();
    return platform::files::flush_folder(folder);
  };

  auto outcome = backup::restore_backup(device / "till.db", backups, key, kT + kSecond, steps);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  kill_here();
  // Guards the test itself: if the restore stopped using the hooks, there would be too few
  // snapshots to say anything about its steps.
  ASSERT_GE(killed.size(), 8u);
  const std::string damaged = "till.db.damaged-" + backup::format_stamp(kT + kSecond);
  int restored = 0;
  for (std::size_t i = 0; i < killed.size(); ++i) {
    SCOPED_TRACE("killed at step " + std::to_string(i));
    const fs::path folder = killed[i]->path();
    ASSERT_TRUE(backup::settle_restore(folder / "till.db").has_value());
    const std::vector<std::string> left = names_in(folder);
    // Three names mean the restore won: the copy is live, and the replaced store lies beside it
    // with its log. Otherwise only the live file and its log may be left. A part of a copy or a
    // record still there matches neither list.
    if (left.size() == 3) {
      ++restored;
      EXPECT_EQ(left, (std::vector<std::string>{"till.db", damaged, damaged + "-wal"}));
      EXPECT_EQ(stored_total(folder / "till.db"), 1250);
      EXPECT_EQ(stored_total(folder / damaged), 3000);
    } else {
      EXPECT_EQ(left, (std::vector<std::string>{"till.db", "till.db-wal"}));
      EXPECT_EQ(stored_total(folder / "till.db"), 3000);
    }
  }
  // Both outcomes have to occur. A settling that undid or finished every restore regardless of the
  // step would fail one of these two lines.
  EXPECT_GE(restored, 1);
  EXPECT_LT(restored, static_cast<int>(killed.size()));
}

// A backup that changes while it is copied is no failing disk: the restore checks and copies again, and a
// backup that keeps changing fails the restore with the live file in place.
TEST_F(Backups, RestoreCopiesAgainWhenTheBackupChangedWhileItWasCopied) {
  take_ok(BackupReason::Timed, kT);
  set_total(3000);
  close_live();
  const struct {
    const char* name;
    int changes;  // copies that find the backup changed
    int copies;
    bool restored;
  } cases[] = {
      {"changed once", 1, 2, true},
      {"changed every time", 99, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir device;
    const fs::path live_file = device / "till.db";
    fs::copy_file(live_path, live_file);
    backup::RestoreSteps steps;
    int copies = 0;
    steps.copy = [&](const fs::path& from, const fs::path& to) -> std::expected<void, platform::IoError> {
      if (++copies <= c.changes) {
        // The part stays behind when the hook fails, so the next try has to write over it, and a
        // restore that gives up has to remove it.
        write_text(to, "a part");
        return std::unexpected(platform::IoError::from_code(platform::files::source_changed()));
      }
      return platform::files::copy_file_flushed(from, to);
    };
    auto outcome = backup::restore_backup(live_file, backups, key, kT + kSecond, steps);
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(outcome.has_value(), c.restored);
    EXPECT_EQ(stored_total(live_file), c.restored ? 1250 : 3000);
    EXPECT_FALSE(fs::exists(device / restoring_name(kT + kSecond)));
    if (!c.restored) {
      ASSERT_FALSE(outcome.has_value());
      ASSERT_TRUE(outcome.error().is<db::dberr::BackupFailed>()) << outcome.error().message();
      EXPECT_NE(outcome.error().message().find("kept changing while it was copied"), std::string::npos);
    }
  }
}

// The record must be on the disk before the live store changes: a restore whose folder cannot be flushed until
// then fails with the live store in place. Once the copy has the live name, a failed flush only warns. Either
// way the record stays for the next open to settle while a flush fails.
TEST_F(Backups, RestoreWhoseFolderCannotBeFlushedFailsUntilTheCopyIsInPlace) {
  take_ok(BackupReason::Timed, kT);
  set_total(3000);
  close_live();
  // The number says from which flush on they fail. From the first, the record itself is not
  // secured and does not stay. From the second, the record stays but the copy is not yet in place,
  // so the restore fails. From the third, the copy has the live name and the restore succeeds with
  // a warning.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    const bool in_place = failing == 3;
    backup::RestoreSteps steps;
    int flushes = 0;
    steps.flush_folder = [&](const fs::path& folder) -> std::expected<void, platform::IoError> {
      EXPECT_EQ(folder, dir.path());
      if (++flushes >= failing) return std::unexpected(platform::IoError::from_errno(EIO));
      return {};
    };
    TempDir saved;
    fs::copy_file(live_path, saved / "till.db");

    testing_support::LogCapture log;
    auto outcome = backup::restore_backup(live_path, backups, key, kT + kSecond, steps);
    ASSERT_EQ(outcome.has_value(), in_place) << (outcome ? "" : outcome.error().message());
    // Past the record's own flush, the record stays until the folder holds the outcome.
    EXPECT_EQ(fs::exists(dir / "till.db.restore"), failing >= 2);
    // Called without the failing steps, as the next open would do: now the folder can be flushed,
    // so the record may go.
    ASSERT_TRUE(backup::settle_restore(live_path).has_value());
    EXPECT_FALSE(fs::exists(dir / "till.db.restore"));
    EXPECT_FALSE(fs::exists(dir / restoring_name(kT + kSecond)));
    EXPECT_EQ(stored_total(live_path), in_place ? 1250 : 3000);
    if (in_place) {
      EXPECT_EQ(stored_total(outcome->damaged_copy), 3000);
      const std::string text = log.text();
      EXPECT_NE(text.find("[warning] could not flush the folder of a restore folder=" + dir.path().string()),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("vorlek_pos_db::backup"), std::string::npos) << text;
      fs::remove(outcome->damaged_copy);
      fs::copy_file(saved / "till.db", live_path, fs::copy_options::overwrite_existing);
    } else {
      EXPECT_FALSE(fs::exists(dir / ("till.db.damaged-" + backup::format_stamp(kT + kSecond))));
    }
  }
}

// A restore whose folder could not be flushed once its copy had the live name leaves its record. No later restore,
// nor the open after it, takes that record for its own: the till goes on from the restored store with its own
// records, and the store it replaced stays whole, log and all, under its damaged name.
TEST_F(Backups, ARecordLeftByARestoreThatSucceededNeverUndoesIt) {
  take_ok(BackupReason::Timed, kT);
  set_total(3000);  // in the live log only
  TempDir device;
  const fs::path live_file = device / "till.db";
  fs::copy_file(live_path, live_file);
  fs::copy_file(dir / "till.db-wal", device / "till.db-wal");
  const std::string damaged = "till.db.damaged-" + backup::format_stamp(kT + kSecond);
  {
    backup::RestoreSteps steps;
    int flushes = 0;
    steps.flush_folder = [&](const fs::path& folder) -> std::expected<void, platform::IoError> {
      // As in the test above, failing from the third flush on gives a restore that succeeds and
      // leaves its record.
      if (++flushes >= 3) return std::unexpected(platform::IoError::from_errno(EIO));
      return platform::files::flush_folder(folder);
    };
    auto first = backup::restore_backup(live_file, backups, key, kT + kSecond, steps);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(fs::exists(device / "till.db.restore"));
  }
  // The till goes on from the restored store, and its close takes the log into the file.
  {
    auto conn = db::open_connection(live_file, key, db::Access::write);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    // A third total for the till's own work after the restore: 4000 must stay live, while 3000 is
    // the store that was replaced and 1250 the backup. Acting on the old record would bring back
    // 3000.
    ASSERT_TRUE(conn->execute_batch("UPDATE sales SET total_cents = 4000").has_value());
  }
  ASSERT_FALSE(fs::exists(device / "till.db-wal"));
  // The first 4096 bytes of a real backup stand for a copy that a kill cut short.
  const std::string part_of_a_copy = read_text(backups / "timed" / (std::string("till-") + kStampT + ".db")).substr(0, 4096);

  // While the folder still cannot be flushed the record stays, and a later restore refuses before it copies.
  {
    // Works on a duplicate of the folder, so the cases below still start from the state the first
    // restore left.
    TempDir later;
    copy_as_killed(device.path(), later.path());
    backup::RestoreSteps steps;
    steps.flush_folder = [](const fs::path&) -> std::expected<void, platform::IoError> {
      return std::unexpected(platform::IoError::from_errno(EIO));
    };
    auto refused = backup::restore_backup(later / "till.db", backups, key, kT + 2 * kSecond, steps);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<db::dberr::BackupFailed>()) << refused.error().message();
    // The list has no copy in progress: the restore refused while settling the old record, before
    // it wrote anything of its own.
    EXPECT_EQ(names_in(later.path()), (std::vector<std::string>{"till.db", damaged, damaged + "-wal", "till.db.restore"}));
    EXPECT_EQ(stored_total(later / "till.db"), 4000);
  }
  // Each from the folder as the first restore and the till left it.
  const struct {
    const char* name;
    std::function<void(const fs::path& killed)> leave;  // what is in the folder when the till is killed
  } later[] = {
      {"a later restore killed while it copies",
       [&](const fs::path& killed) {
         TempDir folder;
         copy_as_killed(device.path(), folder.path());
         backup::RestoreSteps steps;
         steps.copy = [&](const fs::path&, const fs::path& to) -> std::expected<void, platform::IoError> {
           write_text(to, part_of_a_copy);
           // The snapshot is taken in the middle of the copy step, with the new restore's part on
           // disk. The error returned next only ends the call: whatever it tidies up happens in
           // the other folder, not in the snapshot.
           copy_as_killed(folder.path(), killed);
           return std::unexpected(platform::IoError::from_errno(EIO));
         };
         EXPECT_FALSE(backup::restore_backup(folder / "till.db", backups, key, kT + 2 * kSecond, steps).has_value());
       }},
      {"the record of one line an earlier version wrote, and a later copy under the one name it gave every copy",
       [&](const fs::path& killed) {
         copy_as_killed(device.path(), killed);
         // Replaces the record by one that gives the damaged name alone, without the second line
         // that would name the copy, so settling has to decide without knowing which copy the
         // record means.
         write_text(killed / "till.db.restore", damaged);
         write_text(killed / "till.db.restoring", part_of_a_copy);
       }},
  };
  for (const auto& c : later) {
    SCOPED_TRACE(c.name);
    TempDir killed;
    c.leave(killed.path());

    ASSERT_TRUE(backup::settle_restore(killed / "till.db").has_value());
    EXPECT_EQ(names_in(killed.path()), (std::vector<std::string>{"till.db", damaged, damaged + "-wal"}));
    EXPECT_EQ(stored_total(killed / "till.db"), 4000);
    EXPECT_EQ(stored_total(killed / damaged), 3000);
  }
}

// What holds a name, as lstat sees it: a file with its bytes, a folder, or a link with its target.
std::string held_by(const fs::path& name) {
  // symlink_status does not follow links, so a link is reported as itself and its target is not
  // read. With a plain status call, a link to a file would look like the file.
  const fs::file_status status = fs::symlink_status(name);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(name).string();
  if (fs::is_directory(status)) return "folder";
  if (fs::is_regular_file(status)) return "file " + read_text(name);
  return fs::exists(status) ? "other" : "nothing";
}

// A record no restore of this folder wrote, or one that is no file to read, holds no store: it is set aside under a
// name that says so and never read again, and the folder is settled as with no record. The store in place stays,
// and nothing outside the folder is read or changed.
TEST_F(Backups, ARecordThatIsNoneOfThisFoldersIsSetAsideAndTheStoreInPlaceStays) {
  take_ok(BackupReason::Timed, kT);
  close_live();
  const std::string damaged = "till.db.damaged-" + backup::format_stamp(kT);
  // The form of a valid record: the damaged name on one line and the copy's name on the next, both
  // with the same stamp. Most cases below break one part of this, such as a copy name stamped a
  // second later or one line too many.
  const std::string own = damaged + "\n" + restoring_name(kT) + "\n";
  TempDir outside;
  // This text is a valid record, so the case that links to it must be turned down for being a link
  // and not for what it says.
  write_text(outside / "record", own);
  const struct {
    const char* name;
    std::function<void(const fs::path& record)> place;
  } cases[] = {
      {"a name outside the folder", [&](const fs::path& r) { write_text(r, "../x\n" + restoring_name(kT) + "\n"); }},
      {"an absolute path", [&](const fs::path& r) { write_text(r, (outside / damaged).string() + "\n"); }},
      {"a NUL in a name", [&](const fs::path& r) { write_text(r, damaged + std::string(1, '\0') + "\n"); }},
      {"../ in the damaged name", [&](const fs::path& r) { write_text(r, "till.db.damaged-../../x\n"); }},
      {"three lines", [&](const fs::path& r) { write_text(r, own + damaged + "\n"); }},
      {"empty", [&](const fs::path& r) { write_text(r, ""); }},
      {"200 bytes of garbage",
       [&](const fs::path& r) {
         std::string garbage;
         // A fixed formula instead of random bytes, so a failure repeats with the same content.
         for (int i = 0; i < 200; ++i) garbage.push_back(static_cast<char>(i * 37 + 11));
         write_text(r, garbage);
       }},
      {"the live name as the damaged one", [&](const fs::path& r) { write_text(r, "till.db\n"); }},
      {"the live name as the copy", [&](const fs::path& r) { write_text(r, damaged + "\ntill.db\n"); }},
      {"another restore's copy",
       [&](const fs::path& r) { write_text(r, damaged + "\n" + restoring_name(kT + kSecond) + "\n"); }},
      {"longer than any record", [&](const fs::path& r) { write_text(r, own + std::string(1 << 20, '\n')); }},
      {"a folder", [&](const fs::path& r) { fs::create_directory(r); }},
      {"a link to a record's text outside", [&](const fs::path& r) { fs::create_symlink(outside / "record", r); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir device;
    fs::copy_file(live_path, device / "till.db");
    const fs::path record = device / "till.db.restore";
    c.place(record);
    // Noted before settling and compared under the new name afterwards: the thing itself was
    // moved, with its bytes or link target unchanged.
    const std::string placed = held_by(record);

    ASSERT_TRUE(backup::settle_restore(device / "till.db").has_value());

    const std::vector<std::string> left = names_in(device.path());
    // Exactly two names remain, the store and what was set aside, so the record's own name is free
    // for the next restore.
    ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
    EXPECT_EQ(left[0], "till.db");
    EXPECT_TRUE(left[1].starts_with("till.db.restore.unread-")) << left[1];
    EXPECT_EQ(held_by(device / left[1]), placed);
    EXPECT_EQ(stored_total(device / "till.db"), 1250);
    EXPECT_EQ(read_text(outside / "record"), own);
    // Set aside, it is read no more: a restore goes ahead.
    auto restored = backup::restore_backup(device / "till.db", backups, key, kT + kSecond);
    EXPECT_TRUE(restored.has_value()) << restored.error().message();
  }
}

// A settling never moves a link, nor anything but a regular file, into a store's name: the till would open the
// file it points to, outside the folder.
TEST_F(Backups, SettlingGivesBackNoLinkForTheStore) {
  close_live();
  TempDir outside;
  fs::copy_file(live_path, outside / "elsewhere.db");
  const std::string elsewhere = read_text(outside / "elsewhere.db");
  const std::string damaged = "till.db.damaged-" + backup::format_stamp(kT);
  TempDir device;
  // The record is well formed and fits the folder, and there is no live file. Settling therefore
  // has every reason to put the damaged store back, and only the kind of file stands against it.
  write_text(device / "till.db.restore", damaged + "\n" + restoring_name(kT) + "\n");
  write_text(device / restoring_name(kT), "a copy not yet in place");
  fs::create_symlink(outside / "elsewhere.db", device / damaged);
  fs::create_symlink(outside / "elsewhere.db", device / (damaged + "-wal"));

  ASSERT_TRUE(backup::settle_restore(device / "till.db").has_value());

  // The record and the unfinished copy are gone, the links keep their names, and till.db was not
  // created from them.
  EXPECT_EQ(names_in(device.path()), (std::vector<std::string>{damaged, damaged + "-wal"}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(device / damaged)));
  EXPECT_EQ(read_text(outside / "elsewhere.db"), elsewhere);
}

}  // namespace

namespace copy_limits {

// Measures what a copy will need: free pages are left out, because VACUUM INTO does not write
// them. Ten pages of which two are free, at 4096 bytes each, give 8 * 4096 = 32768.
std::uint64_t pages_in_use(db::Connection& conn) {
  auto number = [&](const char* sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return static_cast<std::uint64_t>(stmt->integer(0));
  };
  return (number("PRAGMA page_count") - number("PRAGMA freelist_count")) * number("PRAGMA page_size");
}

// A listing that fails is recorded as a test failure and counts as 0, so a caller's comparison
// still has a number to work with.
std::size_t copies(const fs::path& backups) {
  auto listed = backup::list_backups(backups, BackupReason::Timed);
  EXPECT_TRUE(listed.has_value());
  return listed ? listed->size() : 0;
}

constexpr std::uint64_t kFloor = 1'000'000;

TEST_F(Backups, ACopyThatWouldLeaveLessThanTheFloorFreeIsRefused) {
  add_sales(live, 2000);
  const std::uint64_t size = pages_in_use(live);
  const struct {
    const char* name;
    std::optional<std::uint64_t> free;
    bool taken;
  } cases[] = {
      {"plenty free", kFloor + 10 * size, true},
      {"the copy and the floor exactly", kFloor + size, true},
      {"one byte short", kFloor + size - 1, false},
      {"already below the floor", kFloor - 1, false},
      {"free space unknown", std::nullopt, true},
  };
  std::int64_t at = kT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backup::CopyLimits limits;
    limits.floor_bytes = kFloor;
    limits.free_disk_bytes = [&](const fs::path&) { return c.free; };
    const std::size_t before = copies(backups);
    // Each case gets a second of its own and thus an unnumbered name. Three copies are taken in
    // all, well under the 12 kept for this reason, so pruning cannot disturb the count.
    at += kSecond;
    auto b = backup::take_backup(backups, live, key, BackupReason::Timed, at, limits);
    EXPECT_EQ(b.has_value(), c.taken);
    EXPECT_EQ(copies(backups), before + (c.taken ? 1 : 0));
    if (!c.taken) {
      ASSERT_FALSE(b.has_value());
      EXPECT_TRUE(b.error().is<db::dberr::BackupFailed>());
      EXPECT_NE(b.error().message().find("not enough free disk"), std::string::npos) << b.error().message();
    }
  }
}

TEST_F(Backups, ACopyStoppedWhileItRunsFailsAndLeavesNoFile) {
  // The copy has to run long enough for the limits to be asked again while it is under way.
  add_sales(live, 20000);
  const struct {
    const char* name;
    bool keep_going;
    std::uint64_t free_while_copying;
    const char* says;
  } cases[] = {
      {"asked to stop", false, 100 * kFloor, "the backup was stopped"},
      {"the disk fell below the floor", true, kFloor - 1, "below the floor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int measured = 0;
    backup::CopyLimits limits;
    limits.floor_bytes = kFloor;
    // The first measurement is the one before the copy.
    limits.free_disk_bytes = [&](const fs::path&) -> std::optional<std::uint64_t> {
      // The counter is 0 only at the first call, which sees plenty of room and lets the copy
      // start; every later call answers the case's own figure. The floor can therefore be broken
      // only during the copy.
      return measured++ == 0 ? 100 * kFloor : c.free_while_copying;
    };
    limits.keep_going = [&] { return c.keep_going; };
    auto b = backup::take_backup(backups, live, key, BackupReason::Timed, kT, limits);
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(b.error().is<db::dberr::BackupFailed>());
    EXPECT_NE(b.error().message().find(c.says), std::string::npos) << b.error().message();
    EXPECT_TRUE(fs::is_empty(backups / "timed"));
  }
}

// Files this process writes stop growing past `bytes` while it lives; a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  // Ignoring SIGXFSZ is what turns a write past the limit into an error: by default the signal
  // ends the process. Only the soft limit is lowered, so the destructor can raise it again.
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the signal's handling; the other way round, a write in between
  // could still end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*signal_)(int);
};

TEST_F(Backups, ACopyWhoseWriteFailsLeavesNoFileAndTheEarlierCopyStaysTheNewest) {
  add_sales(live, 20000);
  auto first = take(BackupReason::Timed, kT);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The copy is more than twice the limit set below, so a second copy of the same data is sure to
  // run into it.
  ASSERT_GT(first->size_bytes, 128 * 1024);
  {
    const FileSizeLimit limit(64 * 1024);
    // Two hours later the copy would have a name of its own and be listed as the newest, so a part
    // of it left behind could not be overlooked.
    auto b = take(BackupReason::Timed, kT + 2 * 3600 * kSecond);
    ASSERT_FALSE(b.has_value());
  }
  auto listed = backup::list_backups(backups, BackupReason::Timed);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(names(*listed), std::vector<std::string>{std::string("till-") + kStampT + ".db"});
  // Counts all entries, not only listed ones, so an unfinished copy under its working name would
  // show as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(backups / "timed"), fs::directory_iterator()), 1);
}

TEST_F(Backups, ANameTakenWhileTheCopyRunsIsNotReplaced) {
  add_sales(live, 2000);
  const fs::path taken = backups / "timed" / (std::string("till-") + kStampT + ".db");
  backup::CopyLimits limits;
  // Uses the question whether to go on as a way into the middle of the copy. The name is free when
  // the backup starts and taken by the time the finished copy needs it.
  limits.keep_going = [&] {
    if (!fs::exists(taken)) write_text(taken, "a copy of another process");
    return true;
  };
  auto b = backup::take_backup(backups, live, key, BackupReason::Timed, kT, limits);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // The copy moves on to the next number. Replacing the file would have destroyed what the other
  // process wrote.
  EXPECT_EQ(b->path.filename(), std::string("till-") + kStampT + "-1.db");
  EXPECT_TRUE(read_text(taken) == "a copy of another process");
  EXPECT_EQ(stored_total(b->path), 1250);
}

TEST_F(Backups, WritesCommitWhileACopyRunsOnAReadOnlyConnectionOfItsOwn) {
  add_sales(live, 20000);
  auto reader = db::open_connection(live_path, key, db::Access::backup);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  int written = 0;
  backup::CopyLimits limits;
  limits.keep_going = [&] {
    // Only the first call writes, and the later ones just count. If the copy held writers off,
    // this insert would fail on the live connection.
    if (written++ == 0) {
      auto r = live.run("INSERT INTO sales (total_cents) VALUES (1)");
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    }
    return true;
  };
  auto b = backup::take_backup(backups, *reader, key, BackupReason::Timed, kT, limits);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // Shows that the hook ran at all; otherwise no write would have met the copy.
  EXPECT_GT(written, 0);
  // The copy is the snapshot from before the write.
  auto copy = db::open_connection(b->path, key, db::Access::copy);
  ASSERT_TRUE(copy.has_value());
  // The fixture's sale and 20000 more make 20001 in the copy. The live store has one more, so the
  // insert was committed but stayed out of the snapshot.
  EXPECT_EQ(testing_support::first_row(*copy, "SELECT count(*) FROM sales"), "20001");
  EXPECT_EQ(testing_support::first_row(live, "SELECT count(*) FROM sales"), "20002");
}

}  // namespace copy_limits
