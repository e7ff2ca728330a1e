#include "core/database.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/rows.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace database_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using database::Database;

constexpr std::uint64_t kMiB = 1024 * 1024;

database::Options waiting(std::chrono::milliseconds wait) {
  database::Options options;
  options.reader_wait = wait;
  return options;
}

std::expected<std::int64_t, errors::PosError> count_rows(db::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT count(*) FROM " + std::string(table));
  if (!stmt) return std::unexpected(errors::PosError::from_db_error(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(errors::PosError::from_db_error(row.error()));
  return stmt->integer(0);
}

std::expected<void, errors::PosError> run(db::Connection& conn, std::string_view sql) {
  if (auto r = conn.execute_batch(sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
  return {};
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::open_test_db(path); }

  Database open(database::Options options = {}) {
    auto opened = Database::open(path, key, Database::kDefaultFloorBytes, std::move(options));
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  // The filler store with an empty notes table, open with its readers, then its last three pages spoilt on the
  // disk under it.
  Database open_spoilt();

  testing_support::TempDir dir;
  fs::path path = dir / "till.db";
  std::array<std::uint8_t, 32> key = testing_support::test_key();
};

// ---- Reader pool ----

TEST_F(DatabaseTest, PoolLendsTwoReadersThenOpensOneMoreAfterTheWaitAndKeepsIt) {
  constexpr auto wait = 300ms;
  Database db = open(waiting(wait));
  ASSERT_TRUE(db.fill_reader_pool());

  auto start = Clock::now();
  auto first = db.reader();
  auto second = db.reader();
  ASSERT_TRUE(first && second);
  EXPECT_LT(Clock::now() - start, wait);

  start = Clock::now();
  auto third = db.reader();
  ASSERT_TRUE(third);
  EXPECT_GE(Clock::now() - start, wait);
  const std::set<sqlite3*> lent{first->connection().raw(), second->connection().raw(), third->connection().raw()};
  EXPECT_EQ(lent.size(), 3u);
  first->drop();
  second->drop();
  third->drop();

  // All three are idle now: taken again without waiting, and a fourth waits once more.
  start = Clock::now();
  std::array again{db.reader(), db.reader(), db.reader()};
  EXPECT_LT(Clock::now() - start, wait);
  std::set<sqlite3*> reused;
  for (auto& r : again) {
    ASSERT_TRUE(r);
    reused.insert(r->connection().raw());
  }
  EXPECT_EQ(reused, lent);
  start = Clock::now();
  auto fourth = db.reader();
  ASSERT_TRUE(fourth);
  EXPECT_GE(Clock::now() - start, wait);
  EXPECT_FALSE(lent.contains(fourth->connection().raw()));
}

// A store opened without its pool (one found damaged at open) has no lent reader to wait for: each read opens one
// at once, however long the pool's wait. A wait here would outlast the test's time.
TEST_F(DatabaseTest, AStoreWhosePoolWasNeverFilledLendsReadersWithoutWaiting) {
  Database db = open(waiting(std::chrono::hours(1)));
  auto first = db.reader();
  auto second = db.reader();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->connection().raw(), second->connection().raw());
  const sqlite3* lent = first->connection().raw();
  first->drop();
  auto again = db.reader();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->connection().raw(), lent);
}

TEST_F(DatabaseTest, WaitingReadGetsTheReaderReturnedWithinTheWait) {
  constexpr auto wait = 3000ms;
  Database db = open(waiting(wait));
  ASSERT_TRUE(db.fill_reader_pool());
  auto first = db.reader();
  auto second = db.reader();
  ASSERT_TRUE(first && second);
  sqlite3* returned = first->connection().raw();

  sqlite3* got = nullptr;
  Clock::duration waited{};
  std::thread waiter([&] {
    const auto start = Clock::now();
    auto r = db.reader();
    waited = Clock::now() - start;
    if (r) got = r->connection().raw();
  });
  std::this_thread::sleep_for(50ms);
  first->drop();
  waiter.join();
  EXPECT_EQ(got, returned);
  EXPECT_LT(waited, wait);
}

TEST_F(DatabaseTest, WaiterBeatenToAReturnedReaderWaitsAFullWaitAgain) {
  constexpr auto wait = 300ms;
  Database db = open(waiting(wait));
  ASSERT_TRUE(db.fill_reader_pool());
  auto first = db.reader();
  auto second = db.reader();
  ASSERT_TRUE(first && second);
  sqlite3* returned = first->connection().raw();

  struct Outcome {
    sqlite3* conn = nullptr;
    Clock::time_point done{};
  };
  std::array<Outcome, 2> outcomes;
  std::array<std::optional<database::ReaderGuard>, 2> held;
  std::array<std::thread, 2> waiters;
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    waiters[i] = std::thread([&, i] {
      auto r = db.reader();
      outcomes[i].done = Clock::now();
      if (!r) return;
      outcomes[i].conn = r->connection().raw();
      held[i].emplace(std::move(*r));  // kept, so the loser cannot be handed it back
    });
  }
  std::this_thread::sleep_for(100ms);
  const auto returned_at = Clock::now();
  first->drop();
  for (auto& t : waiters) t.join();

  const std::size_t winner = outcomes[0].conn == returned ? 0 : 1;
  const Outcome& loser = outcomes[1 - winner];
  EXPECT_EQ(outcomes[winner].conn, returned);
  ASSERT_NE(loser.conn, nullptr);
  EXPECT_NE(loser.conn, returned);
  EXPECT_NE(loser.conn, second->connection().raw());
  EXPECT_GE(loser.done - returned_at, wait);
}

TEST_F(DatabaseTest, ReadWaitsFiveSecondsByDefaultBeforeOpeningAReader) {
  Database db = open();
  ASSERT_TRUE(db.fill_reader_pool());
  auto first = db.reader();
  auto second = db.reader();
  ASSERT_TRUE(first && second);
  const auto start = Clock::now();
  auto third = db.reader();
  ASSERT_TRUE(third);
  EXPECT_GE(Clock::now() - start, 5000ms);
  EXPECT_LT(Clock::now() - start, 5500ms);
}

// ---- Reads and writes ----

TEST_F(DatabaseTest, ReadsSeeCommittedWritesWithoutWaitingForTheWriter) {
  Database db = open(waiting(5000ms));
  ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "CREATE TABLE notes (text TEXT)"); }));
  ASSERT_TRUE(db.fill_reader_pool());
  ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "INSERT INTO notes VALUES ('a')"); }));

  auto writer = db.lock_writer();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->connection().execute_batch("BEGIN; INSERT INTO notes VALUES ('b')"));
  const auto start = Clock::now();
  auto seen = db.read([](db::Connection& c) { return count_rows(c, "notes"); });
  EXPECT_LT(Clock::now() - start, 1000ms);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, 1);
  ASSERT_TRUE(writer->connection().execute_batch("ROLLBACK"));
}

TEST_F(DatabaseTest, AWriteWaitingForTheWriterGoesBeforeTheHolderTakesItAgain) {
  Database db = open();
  ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "CREATE TABLE notes (text TEXT)"); }));
  auto held = std::make_optional(db.lock_writer());
  ASSERT_TRUE(*held);
  std::atomic<bool> asked{false}, written{false};
  std::thread waiting_write([&] {
    asked = true;
    auto done = db.write([&](db::Connection& c) {
      written = true;
      return run(c, "INSERT INTO notes VALUES ('sale')");
    });
    EXPECT_TRUE(done);
  });
  while (!asked) std::this_thread::yield();
  std::this_thread::sleep_for(200ms);  // the other thread waits for the writer by now
  // Let go and ask again at once, as a stream of short writes does.
  held.reset();
  {
    auto again = db.lock_writer();
    EXPECT_TRUE(again);
    EXPECT_TRUE(written.load());
    if (again) {
      EXPECT_EQ(count_rows(again->connection(), "notes").value(), 1);
    }
  }
  waiting_write.join();
}

TEST_F(DatabaseTest, FailedOperationLeavesNoRowsAndItsErrorIsReturned) {
  Database db = open();
  ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "CREATE TABLE notes (text TEXT)"); }));
  auto failed = db.write([](db::Connection& c) -> std::expected<void, errors::PosError> {
    if (auto r = run(c, "INSERT INTO notes VALUES ('half')"); !r) return r;
    return std::unexpected(errors::kinds::ReasonRequired{});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "reason_required");
  auto writer = db.lock_writer();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->connection().in_transaction());
  EXPECT_EQ(count_rows(writer->connection(), "notes").value(), 0);
}

TEST_F(DatabaseTest, FailedCommitIsRolledBackAndReturnedAsADatabaseError) {
  Database db = open();
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c,
               "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
               "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  }));
  // The foreign key is only checked at COMMIT.
  auto failed = db.write([](db::Connection& c) { return run(c, "INSERT INTO child VALUES (5)"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "database_error");
  auto after = db.write([](db::Connection& c) { return count_rows(c, "child"); });
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 0);
}

TEST_F(DatabaseTest, ThreadFailingInsideAWriteLeavesEveryLaterWritePoisoned) {
  Database db = open();
  std::thread crashing([&] {
    try {
      (void)db.write([](db::Connection&) -> std::expected<void, errors::PosError> {
        throw std::runtime_error("crashed mid-write");
      });
    } catch (const std::runtime_error&) {
    }
  });
  crashing.join();

  const nlohmann::json expected = {{"error", "database"},
                                   {"code", "database_lock_poisoned"},
                                   {"detail", "a database lock was poisoned by a crash"}};
  auto check = [&](const errors::PosError& e, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(e.code(), "database_lock_poisoned");
    EXPECT_EQ(e.message(), "database: a database lock was poisoned by a crash");
    EXPECT_EQ(e.serialize(), expected);
  };
  auto write = db.write([](db::Connection& c) { return count_rows(c, "sqlite_master"); });
  ASSERT_FALSE(write);
  check(write.error(), "write");
  auto lock = db.lock_writer();
  ASSERT_FALSE(lock);
  check(lock.error(), "lock_writer");
  auto reconcile = db.reconcile_counters(dir / "counters.json");
  ASSERT_FALSE(reconcile);
  check(reconcile.error(), "reconcile_counters");
  EXPECT_FALSE(fs::exists(dir / "counters.json"));

  // Reads do not go through the writer.
  ASSERT_TRUE(db.fill_reader_pool());
  EXPECT_TRUE(db.read([](db::Connection& c) { return count_rows(c, "sqlite_master"); }));

  auto closed = std::move(db).close();
  ASSERT_FALSE(closed);
  check(closed.error(), "close");
}

TEST_F(DatabaseTest, WrongKeyLeavesNoHandle) {
  const auto other = testing_support::test_key(9);
  auto opened = Database::open(path, other, Database::kDefaultFloorBytes);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "must_set_up_again");
}

TEST_F(DatabaseTest, CloseKeepsCommittedDataInTheFile) {
  Database db = open();
  ASSERT_TRUE(db.fill_reader_pool());
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept')");
  }));
  ASSERT_TRUE(std::move(db).close());

  auto conn = db::open_connection(path, key, db::Access::read);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT text FROM notes");
  ASSERT_TRUE(stmt);
  auto rows = db::collect_rows<std::string>(*stmt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<0>((*rows)[0]), "kept");
}

TEST_F(DatabaseTest, InMemoryHandleWritesAndReadsWithoutAFile) {
  auto opened = Database::open_in_memory(dir / "missing" / "till.db", key, waiting(5000ms));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->write([](db::Connection& c) { return run(c, "CREATE TABLE notes (text TEXT)"); }));
  // Its one pooled reader is lent at once.
  const auto start = Clock::now();
  EXPECT_TRUE(opened->read([](db::Connection& c) { return count_rows(c, "sqlite_master"); }));
  EXPECT_LT(Clock::now() - start, 1000ms);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- Free-disk check ----

struct FakeDisk {
  Clock::time_point now{};
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> then;
  int measured = 0;
  fs::path folder;

  database::Options options() {
    database::Options o;
    o.now = [this] { return now; };
    o.free_disk_bytes = [this](const fs::path& f) {
      folder = f;
      return measured++ == 0 ? first : then;
    };
    return o;
  }
};

TEST_F(DatabaseTest, FreeDiskCheckMeasuresOrUsesTheCachedFigure) {
  struct Case {
    const char* name;
    bool in_memory;
    std::optional<std::uint64_t> first, then;  // free bytes at the first and at later measurements
    std::chrono::milliseconds later;           // clock move between the two checks
    int measurements;
    std::optional<std::uint64_t> refused_with;  // the second check's disk_full figure
  };
  const Case cases[] = {
      {"plenty free: cached within 30 s", false, 500 * kMiB, 100 * kMiB, 29999ms, 1, std::nullopt},
      {"plenty free: measured again after 30 s", false, 500 * kMiB, 100 * kMiB, 30000ms, 2, 100 * kMiB},
      {"clock went backwards: cached", false, 500 * kMiB, 100 * kMiB, -5000ms, 1, std::nullopt},
      {"at most twice the floor: measured at every check", false, 250 * kMiB, 100 * kMiB, 1000ms, 2, 100 * kMiB},
      {"exactly twice the floor: measured again", false, 400 * kMiB, 400 * kMiB, 0ms, 2, std::nullopt},
      {"below the floor: refused with the figure", false, 100 * kMiB, 150 * kMiB, 1000ms, 2, 150 * kMiB},
      {"exactly the floor: passes", false, 200 * kMiB, 200 * kMiB, 1000ms, 2, std::nullopt},
      {"unknown: passes and is cached", false, std::nullopt, 100 * kMiB, 1000ms, 1, std::nullopt},
      {"in memory, unknown: refused with 0, cached", true, std::nullopt, 100 * kMiB, 1000ms, 1, 0},
      {"in memory, measured: refused with the figure", true, 900 * kMiB, 800 * kMiB, 1000ms, 2, 800 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk;
    disk.now += 1h;
    disk.first = c.first;
    disk.then = c.then;
    auto opened = c.in_memory ? Database::open_in_memory(path, key, disk.options())
                              : Database::open(path, key, Database::kDefaultFloorBytes, disk.options());
    ASSERT_TRUE(opened);
    (void)opened->check_disk_space();
    disk.now += c.later;
    auto checked = opened->check_disk_space();
    EXPECT_EQ(disk.measured, c.measurements);
    EXPECT_EQ(disk.folder, dir.path());
    if (!c.refused_with) {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().serialize(), nlohmann::json({{"error", "disk_full"}, {"free_bytes", *c.refused_with}}));
    EXPECT_EQ(checked.error().message(), "less than 200 MB of disk space is free");
  }
}

// ---- A store whose disk fails while the till runs ----

std::expected<std::string, errors::PosError> total_length(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT sum(length(x)) FROM filler");
  if (!stmt) return std::unexpected(errors::PosError::from_db_error(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(errors::PosError::from_db_error(row.error()));
  return stmt->text(0);
}

std::expected<void, errors::PosError> add_filler(db::Connection& conn) {
  return run(conn, "INSERT INTO filler VALUES (randomblob(1000))");
}

// A store with filler rows past its schema, folded into the file and closed.
void make_filler(const fs::path& path) {
  db::Connection conn = testing_support::open_test_db(path);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                 "i + 1 FROM n WHERE i < 200) INSERT INTO filler SELECT randomblob(1000) FROM n; "
                                 "PRAGMA wal_checkpoint(TRUNCATE);")
                  .has_value());
}

// Where the store's last three pages begin.
off_t last_pages_of(const fs::path& path) { return static_cast<off_t>(fs::file_size(path)) - 3 * 4096; }

// Writes over the pages from `at` on the disk, so that they read back unsound.
void spoil_pages(const fs::path& path, off_t at) {
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(at + 500);
  out << std::string(300, '\x5a');
}

Database DatabaseTest::open_spoilt() {
  make_filler(path);
  const auto last_pages = last_pages_of(path);
  Database db = open();
  auto ready = db.fill_reader_pool();
  if (ready) ready = db.write([](db::Connection& c) { return run(c, "CREATE TABLE notes (text TEXT)"); });
  if (!ready) throw std::runtime_error(ready.error().message());
  spoil_pages(path, last_pages);
  return db;
}

void expect_disk_failure(const errors::PosError& error, const fs::path& store, int err) {
  const auto* io = error.get<errors::kinds::Io>();
  ASSERT_NE(io, nullptr) << error.code() << ": " << error.message();
  EXPECT_TRUE(io->detail.starts_with(store.string())) << io->detail;
  EXPECT_NE(io->detail.find(std::strerror(err)), std::string::npos) << io->detail;
  EXPECT_EQ(io->detail.find("malformed"), std::string::npos) << io->detail;
}

TEST_F(DatabaseTest, AReadOrWriteTheDiskRefusesIsItsFailureAndAMalformedPageStaysTheEnginesError) {
  make_filler(path);
  const auto last_pages = last_pages_of(path);
  {
    Database db = open();
    ASSERT_TRUE(db.fill_reader_pool());
    testing_support::FailingDisk disk(path, testing_support::FailingDisk::Call::read, EIO, last_pages);
    auto read = db.read(total_length);
    ASSERT_FALSE(read.has_value());
    expect_disk_failure(read.error(), path, EIO);
  }
  {
    Database db = open();
    testing_support::FailingDisk disk(path.string() + "-wal", testing_support::FailingDisk::Call::write, EIO);
    auto written = db.write(add_filler);
    ASSERT_FALSE(written.has_value());
    expect_disk_failure(written.error(), path, EIO);
  }
  // The same pages spoilt on the disk, which gives them: what was read is unsound, as the engine says.
  spoil_pages(path, last_pages);
  Database db = open();
  ASSERT_TRUE(db.fill_reader_pool());
  auto read = db.read(total_length);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "database_error");
  EXPECT_EQ(read.error().message(), "database: sqlite: database disk image is malformed");
}

// A read that once answers no bytes and no error (a file another program cut, a misbehaving network file system)
// has the engine fill the page with zeros and call it malformed. A second reading finds the store sound: a read
// and a write that met it answer the disk's failure naming the store, and the next ones are served whole. A page
// spoilt on the disk stays the engine's error (above).
TEST_F(DatabaseTest, APageThatReadsAsNoBytesOnceIsTheDisksFailureNotAMalformedStore) {
  using testing_support::FailingDisk;
  make_filler(path);
  const auto last_pages = last_pages_of(path);
  Database db = open();
  ASSERT_TRUE(db.fill_reader_pool());
  const auto read_filler = [](db::Connection& conn) { return total_length(conn); };
  const auto write_after_reading = [](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
    auto total = total_length(conn);
    if (!total) return total;
    if (auto added = add_filler(conn); !added) return std::unexpected(added.error());
    return total;
  };
  const struct {
    const char* name;
    std::function<std::expected<std::string, errors::PosError>()> run;
  } cases[] = {
      {"a read", [&] { return db.read(read_filler); }},
      {"a write", [&] { return db.write(write_after_reading); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FailingDisk disk(path, FailingDisk::Call::read, FailingDisk::kNoBytes, last_pages, FailingDisk::Times::once);
      auto answer = c.run();
      ASSERT_EQ(disk.failed(), 1);
      ASSERT_FALSE(answer.has_value());
      const auto* io = answer.error().get<errors::kinds::Io>();
      ASSERT_NE(io, nullptr) << answer.error().code() << ": " << answer.error().message();
      EXPECT_TRUE(io->detail.starts_with(path.string())) << io->detail;
      EXPECT_EQ(io->detail.find("malformed"), std::string::npos) << io->detail;
    }
    auto again = c.run();
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, "200000");
  }
}

// The store's files as a kill leaves them, copied from `folder` into `killed`.
void copy_as_killed(const fs::path& folder, const fs::path& killed) {
  for (const char* file : {"till.db", "till.db-wal"})
    if (fs::exists(folder / file)) fs::copy_file(folder / file, killed / file);
}

// The sales a later open of the store finds; -1 when it does not open.
std::int64_t sales_after_open(const fs::path& store, const std::array<std::uint8_t, 32>& key) {
  auto db = Database::open(store, key, 0);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  if (!db || !db->fill_reader_pool()) return -1;
  auto found = db->read([](db::Connection& c) { return count_rows(c, "sales"); });
  EXPECT_TRUE(found.has_value()) << found.error().message();
  return found.value_or(-1);
}

// A commit whose log flush failed may have left its frames whole in the log, for the next open to replay (a copy
// of the folder, as a kill leaves it, shows what that open finds). When the log can be emptied and flushed after
// the failure, nothing of it is left: the write is refused and the store writes on. Otherwise the answer says it
// may have been kept, naming the sale it recorded, and every later write is refused naming it again until the
// store is opened again; reads go on.
TEST_F(DatabaseTest, ACommitWhoseLogFlushFailedIsRefusedOnlyWhenNothingOfItIsLeft) {
  using testing_support::FailingDisk;
  const struct {
    const char* name;
    FailingDisk::Times times;
    std::string answer;
    std::int64_t after_a_kill;  // sales a later open finds
  } cases[] = {
      {"the flush failing once", FailingDisk::Times::once, "io", 0},
      {"every flush failing", FailingDisk::Times::from_then_on, "may_have_been_kept", 1},
  };
  const auto sell = [](db::Connection& c) { return run(c, "INSERT INTO sales VALUES ('T01-000042')"); };
  const auto note = [](db::Connection& c) { return run(c, "INSERT INTO notes VALUES ('later')"); };
  const auto sales = [](db::Connection& c) { return count_rows(c, "sales"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir here;
    const fs::path store = here / "till.db";
    testing_support::TempDir killed;
    {
      auto db = Database::create(store, key, 0);
      ASSERT_TRUE(db.has_value()) << db.error().message();
      ASSERT_TRUE(db->write([](db::Connection& conn) {
        return run(conn, "CREATE TABLE sales (receipt_number TEXT NOT NULL); CREATE TABLE notes (text TEXT)");
      }));
      ASSERT_TRUE(db->fill_reader_pool());
      FailingDisk disk(store.string() + "-wal", FailingDisk::Call::flush, EIO, 0, c.times);
      auto sold = db->write(sell);
      ASSERT_GE(disk.failed(), 1);
      ASSERT_FALSE(sold.has_value());
      ASSERT_EQ(sold.error().code(), c.answer) << sold.error().message();
      copy_as_killed(here.path(), killed.path());

      auto later = db->write(note);
      if (c.after_a_kill == 0) {
        EXPECT_TRUE(later.has_value()) << later.error().message();
      } else {
        const nlohmann::json form = sold.error().serialize();
        EXPECT_EQ(form["receipt_number"], "T01-000042");
        EXPECT_EQ(form["cause"]["error"], "io") << form.dump();
        ASSERT_FALSE(later.has_value());
        EXPECT_EQ(later.error().serialize(),
                  nlohmann::json({{"error", "restart_required"}, {"receipt_number", "T01-000042"}}));
        EXPECT_EQ(db->lock_writer().error().code(), "restart_required");
      }
      auto read = db->read(sales);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      (void)std::move(*db).close();
    }
    EXPECT_EQ(sales_after_open(killed / "till.db", key), c.after_a_kill);
    // Opened again, the store takes writes.
    auto again = Database::open(store, key, 0);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_TRUE(again->write(note));
  }
}

// A page spoilt on the disk under the running till. The first write that meets it has the store read a second
// time, which proves the engine's claim; the finding is kept, so every write and read that meets the page again
// while the store stands as it did is answered at once, and only a store changed since is read again. Each second
// reading is logged.
TEST_F(DatabaseTest, AStoreIsReadASecondTimeOnlyOnceUntilItChanges) {
  Database db = open_spoilt();
  const auto write_after_reading = [](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
    auto total = total_length(conn);
    if (!total) return total;
    if (auto added = add_filler(conn); !added) return std::unexpected(added.error());
    return total;
  };
  const auto note = [](db::Connection& c) { return run(c, "INSERT INTO notes VALUES ('a change')"); };
  testing_support::LogCapture log;
  const auto readings = [&] {
    const std::string text = log.text();
    int n = 0;
    for (auto at = text.find("a second reading of the store"); at != std::string::npos;
         at = text.find("a second reading of the store", at + 1))
      ++n;
    return n;
  };
  const struct {
    const char* name;
    std::function<std::expected<std::string, errors::PosError>()> run;
    bool changes_first;
    int readings;  // second readings so far
  } tries[] = {
      {"a write", [&] { return db.write(write_after_reading); }, false, 1},
      {"the write again", [&] { return db.write(write_after_reading); }, false, 1},
      {"a read", [&] { return db.read(total_length); }, false, 1},
      {"a write after another one changed the store", [&] { return db.write(write_after_reading); }, true, 2},
  };
  for (const auto& t : tries) {
    SCOPED_TRACE(t.name);
    if (t.changes_first) {
      ASSERT_TRUE(db.write(note));
    }
    auto answer = t.run();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code(), "database_error");
    EXPECT_EQ(answer.error().message(), "database: sqlite: database disk image is malformed");
    EXPECT_EQ(readings(), t.readings);
  }
}

// The second reading of a failed write runs once the writer is let go: another write goes through while it runs.
// (A writer still held would keep that write waiting until the reading ends.)
TEST_F(DatabaseTest, AnotherWriteGoesThroughWhileAFailedWriteIsReadASecondTime) {
  Database db = open_spoilt();
  std::optional<std::future<bool>> other;
  bool done_meanwhile = false;
  testing_support::LogCapture log([&](std::string_view text) {
    if (!text.starts_with("a second reading of the store found it") || other) return;
    other = std::async(std::launch::async, [&] {
      return db.write([](db::Connection& c) { return run(c, "INSERT INTO notes VALUES ('meanwhile')"); }).has_value();
    });
    done_meanwhile = other->wait_for(30s) == std::future_status::ready && other->get();
  });

  auto failed = db.write(total_length);

  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "database_error") << failed.error().message();
  ASSERT_TRUE(other.has_value()) << "no second reading was made";
  EXPECT_TRUE(done_meanwhile);
  auto notes = db.read([](db::Connection& c) { return count_rows(c, "notes"); });
  ASSERT_TRUE(notes.has_value()) << notes.error().message();
  EXPECT_EQ(*notes, 1);
}

// A write of the log that the disk made and still answered as failed (a network or FUSE file system that lost
// its reply) may leave a commit whole. Once any write of the commit was taken the log is emptied into the store,
// and only where that cannot be done (a reader still uses the log) is the answer that the sale may have been
// kept. The commit's first write is a frame's header, never a whole frame: failing, it leaves nothing to replay.
TEST_F(DatabaseTest, ALogWriteDoneThenFailedIsRefusedOnlyWhenNothingOfTheCommitIsLeft) {
  using testing_support::FailingDisk;
  const auto sell = [](db::Connection& c) { return run(c, "INSERT INTO sales VALUES ('T01-000042')"); };
  const auto make = [&](const fs::path& store) {
    auto db = Database::create(store, key, 0);
    if (!db) throw std::runtime_error(db.error().message());
    EXPECT_TRUE(db->write([](db::Connection& conn) { return run(conn, "CREATE TABLE sales (receipt_number TEXT)"); }));
    EXPECT_TRUE(db->fill_reader_pool());
    return std::move(*db);
  };
  // The writes of the log the sale makes, the last one its commit frame's page.
  int writes = 0;
  {
    testing_support::TempDir dry;
    Database db = make(dry / "till.db");
    FailingDisk counting(dry.path().string() + "/till.db-wal", FailingDisk::Call::write, EIO);
    counting.let_through(1'000);
    ASSERT_TRUE(db.write(sell));
    writes = counting.passed();
  }
  ASSERT_GE(writes, 2);
  const struct {
    const char* name;
    int nth;            // the write made, then failed
    bool reader_holds;  // a reader in a read transaction keeps the log from being emptied
    std::string answer;
    std::int64_t after_a_kill;
  } cases[] = {
      {"the commit's first write", 1, true, "io", 0},
      {"its commit frame's page", writes, false, "io", 0},
      {"its commit frame's page, a reader in the log", writes, true, "may_have_been_kept", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir here;
    testing_support::TempDir killed;
    {
      Database db = make(here / "till.db");
      std::optional<database::ReaderGuard> reader;
      if (c.reader_holds) {
        reader.emplace(std::move(db.reader().value()));
        ASSERT_TRUE(reader->connection().execute_batch("BEGIN; SELECT count(*) FROM sales;"));
        // Else the writer's checkpoint waits out its busy time for the reader before it gives up.
        ASSERT_TRUE(db.lock_writer()->connection().execute_batch("PRAGMA busy_timeout = 0"));
      }
      FailingDisk disk(here.path().string() + "/till.db-wal", FailingDisk::Call::write, EIO, 0,
                       FailingDisk::Times::once);
      disk.done_then_failed();
      disk.let_through(c.nth - 1);
      auto sold = db.write(sell);
      ASSERT_EQ(disk.failed(), 1);
      ASSERT_FALSE(sold.has_value());
      EXPECT_EQ(sold.error().code(), c.answer) << sold.error().message();
      if (c.answer == "may_have_been_kept") {
        EXPECT_EQ(sold.error().serialize()["receipt_number"], "T01-000042");
        EXPECT_EQ(db.write(sell).error().code(), "restart_required");
      }
      copy_as_killed(here.path(), killed.path());
      if (reader) (void)reader->connection().execute_batch("ROLLBACK");
    }
    EXPECT_EQ(sales_after_open(killed / "till.db", key), c.after_a_kill);
  }
}

// On an ext4 of the test's own that shuts down under the running till, as after a fatal error of the file
// system: every read and write answers the disk's failure, and every committed row is there once it is
// mounted again.
TEST(DatabaseOnADisk, ADiskThatShutsDownUnderTheTillAnswersIoAndKeepsWhatWasCommitted) {
  testing_support::SmallDisk disk;
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  const fs::path path = disk.root() / "till.db";
  const auto key = testing_support::test_key();
  make_filler(path);
  {
    auto db = Database::open(path, key, 0);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(db->fill_reader_pool());
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->write(add_filler));
    disk.shut_down();
    for (int i = 0; i < 3; ++i) {
      auto read = db->read(total_length);
      ASSERT_FALSE(read.has_value());
      expect_disk_failure(read.error(), path, EIO);
      auto written = db->write(add_filler);
      ASSERT_FALSE(written.has_value());
      expect_disk_failure(written.error(), path, EIO);
    }
  }
  disk.mount_again();
  auto db = Database::open(path, key, 0);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  ASSERT_TRUE(db->fill_reader_pool());
  auto counted = db->read([](db::Connection& conn) { return count_rows(conn, "filler"); });
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(*counted, 220);
}

}  // namespace

}  // namespace database_test
