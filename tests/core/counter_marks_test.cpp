#include "core/counter_marks.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/database.hpp"
#include "db/migrations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using database::CounterMarks;
using database::Database;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::expected<void, errors::PosError> run(db::Connection& conn, const std::string& sql) {
  if (auto r = conn.execute_batch(sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
  return {};
}

// Sets the three counters as a till that has handed out numbers would have them; a null return counter
// has no setting row. A setting row is stamped updated_at 77.
std::string set_counters_sql(std::int64_t receipt, std::int64_t sequence, std::optional<std::int64_t> returns) {
  std::string sql = "INSERT OR REPLACE INTO receipt_counter (id, next_value) VALUES (1, " + std::to_string(receipt) +
                    ");INSERT OR REPLACE INTO device_sequence (id, next_value) VALUES (1, " +
                    std::to_string(sequence) + ");";
  if (returns)
    sql += "INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('returns.next_counter', '" +
           std::to_string(*returns) + "', 77);";
  else
    sql += "DELETE FROM local_settings WHERE key = 'returns.next_counter';";
  return sql;
}

TEST(CounterMarksText, IsReadFromEitherFormAndRefusedWholeWhenAnyNumberIsBad) {
  struct Case {
    const char* text;
    std::optional<CounterMarks> read;
  };
  const Case cases[] = {
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":3})", CounterMarks{1, 2, 3}},
      {R"( {"next_return": 3, "next_receipt": 1, "next_device_seq": 2} )", CounterMarks{1, 2, 3}},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":3,"written_by":"till 4"})", CounterMarks{1, 2, 3}},
      {"[1,2,3]", CounterMarks{1, 2, 3}},
      {R"({"next_receipt":-1,"next_device_seq":0,"next_return":9223372036854775807})",
       CounterMarks{-1, 0, 9223372036854775807}},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":3.5})", std::nullopt},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":3.0})", std::nullopt},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":1e3})", std::nullopt},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":"3"})", std::nullopt},
      {R"({"next_receipt":9223372036854775808,"next_device_seq":2,"next_return":3})", std::nullopt},
      {R"({"next_receipt":1,"next_device_seq":2})", std::nullopt},
      {R"({"next_receipt":1,"next_receipt":1,"next_device_seq":2,"next_return":3})", std::nullopt},
      {"[1,2]", std::nullopt},
      {"[1,2,3,4]", std::nullopt},
      {R"({"next_receipt":1,"next_device_seq":2,"next_return":3}x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(database::parse_counter_marks(c.text), c.read);
  }
}

class CounterMarksFile : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  fs::path file = dir / "counters.json";
  fs::path writing = dir / "counters.writing";
};

TEST_F(CounterMarksFile, IsWrittenAsOneCompactObjectInFieldOrder) {
  ASSERT_TRUE(database::write_counter_marks(file, {12, 34, 5}));
  EXPECT_EQ(read_text(file), R"({"next_receipt":12,"next_device_seq":34,"next_return":5})");
  EXPECT_FALSE(fs::exists(writing));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{12, 34, 5}));
}

TEST_F(CounterMarksFile, LeftoverFromAnInterruptedWriteIsOverwritten) {
  write_text(writing, R"({"next_receipt":999999999,"next_device_seq":999999999,"next_return":999999999,"x":[]})");
  ASSERT_TRUE(database::write_counter_marks(file, {1, 2, 3}));
  EXPECT_EQ(read_text(file), R"({"next_receipt":1,"next_device_seq":2,"next_return":3})");
  EXPECT_FALSE(fs::exists(writing));
}

TEST_F(CounterMarksFile, FailedWriteLeavesTheFileAsItWas) {
  ASSERT_TRUE(database::write_counter_marks(file, {1, 2, 3}));
  fs::create_directory(writing);  // the temporary file cannot be made
  EXPECT_FALSE(database::write_counter_marks(file, {4, 5, 6}));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{1, 2, 3}));
}

TEST_F(CounterMarksFile, MissingFileGivesNothing) { EXPECT_EQ(database::load_counter_marks(file), std::nullopt); }

// A migrated till database with its handle and a counters.json path beside it.
class CounterMarksOnDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db::Connection conn = testing_support::open_test_db(path);
    auto migrated = migrations::run_migrations(conn, dir / "backups", key, migrations::migration_list());
    if (!migrated) throw std::runtime_error(migrated.error().message());
  }

  Database open() {
    auto opened = Database::open(path, key, Database::kDefaultFloorBytes);
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }

  void set_counters(std::int64_t receipt, std::int64_t sequence, std::optional<std::int64_t> returns) {
    db::Connection conn = testing_support::open_test_db(path);
    ASSERT_TRUE(conn.execute_batch(set_counters_sql(receipt, sequence, returns)));
  }

  static CounterMarks counters(Database& db) {
    auto writer = db.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    return database::read_counters(writer->connection()).value();
  }

  static std::optional<std::int64_t> return_updated_at(Database& db) {
    auto writer = db.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    auto stmt =
        writer->connection().prepare("SELECT updated_at FROM local_settings WHERE key = 'returns.next_counter'");
    if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
    return stmt->integer(0);
  }

  testing_support::TempDir dir;
  fs::path path = dir / "till.db";
  fs::path file = dir / "counters.json";
  std::array<std::uint8_t, 32> key = testing_support::test_key();
};

TEST_F(CounterMarksOnDatabase, ReconcileRaisesTheDatabaseToTheMarksAndRewritesTheFile) {
  struct Case {
    const char* name;
    CounterMarks database;
    bool return_row;
    std::optional<std::string> file;
    CounterMarks after;
    std::optional<std::int64_t> return_updated_at;
  };
  const Case cases[] = {
      {"restored from an older backup", {5, 7, 2}, true,
       R"({"next_receipt":10,"next_device_seq":20,"next_return":4})", {10, 20, 4}, 77},
      {"return counter raised from no row", {5, 7, 0}, false,
       R"({"next_receipt":5,"next_device_seq":7,"next_return":4})", {5, 7, 4}, 0},
      {"marks lower than the database", {10, 20, 4}, true,
       R"({"next_receipt":5,"next_device_seq":7,"next_return":2})", {10, 20, 4}, 77},
      {"no file", {3, 4, 0}, false, std::nullopt, {3, 4, 0}, std::nullopt},
      {"unusable file", {3, 4, 1}, true, R"({"next_receipt":99,"next_device_seq":99,"next_return":1.5})", {3, 4, 1},
       77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_counters(c.database.next_receipt, c.database.next_device_seq,
                 c.return_row ? std::optional(c.database.next_return) : std::nullopt);
    fs::remove(file);
    if (c.file) write_text(file, *c.file);
    Database db = open();

    auto reconciled = db.reconcile_counters(file);
    ASSERT_TRUE(reconciled) << reconciled.error().message();
    EXPECT_EQ(*reconciled, c.after);
    EXPECT_EQ(counters(db), c.after);
    EXPECT_EQ(return_updated_at(db), c.return_updated_at);
    EXPECT_EQ(read_text(file), database::counter_marks_text(c.after));
  }
}

TEST_F(CounterMarksOnDatabase, CommitMovesTheFileOnlyWhenACounterPassesItsMark) {
  set_counters(10, 20, 4);
  Database db = open();
  ASSERT_TRUE(db.reconcile_counters(file));
  const std::string untouched = "left alone";
  write_text(file, untouched);

  // Nothing moves a counter: no rewrite.
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "INSERT INTO local_settings (key, value, updated_at) VALUES ('sale.open', '{}', 1)");
  }));
  EXPECT_EQ(read_text(file), untouched);

  // A failed operation that moved a counter: rolled back, no rewrite.
  auto failed = db.write([](db::Connection& c) -> std::expected<void, errors::PosError> {
    if (auto r = run(c, "UPDATE receipt_counter SET next_value = 11"); !r) return r;
    return std::unexpected(errors::kinds::AmountInvalid{});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_text(file), untouched);

  // One counter up, one down: the file keeps the higher of each.
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "UPDATE receipt_counter SET next_value = 11; UPDATE device_sequence SET next_value = 15");
  }));
  EXPECT_EQ(read_text(file), R"({"next_receipt":11,"next_device_seq":20,"next_return":4})");

  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "UPDATE local_settings SET value = '5' WHERE key = 'returns.next_counter'");
  }));
  EXPECT_EQ(read_text(file), R"({"next_receipt":11,"next_device_seq":20,"next_return":5})");
}

TEST_F(CounterMarksOnDatabase, FailedSaveKeepsTheCommitLogsAndIsTriedAgainAtTheNextCommit) {
  set_counters(10, 20, 4);
  Database db = open();
  ASSERT_TRUE(db.reconcile_counters(file));

  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  fs::create_directory(dir / "counters.writing");
  auto committed = db.write([](db::Connection& c) { return run(c, "UPDATE receipt_counter SET next_value = 12"); });
  spdlog::set_default_logger(previous);

  EXPECT_TRUE(committed);
  EXPECT_EQ(counters(db).next_receipt, 12);
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{10, 20, 4}));
  EXPECT_NE(log.str().find("[error] could not save the receipt and sequence high-water marks error="),
            std::string::npos);

  fs::remove(dir / "counters.writing");
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "INSERT INTO local_settings (key, value, updated_at) VALUES ('sale.open', '{}', 1)");
  }));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{12, 20, 4}));
}

TEST_F(CounterMarksOnDatabase, ReconcileThatCannotWriteTheFileFailsWithIoAndLeavesLaterCommitsAlone) {
  set_counters(10, 20, 4);
  Database db = open();
  fs::create_directory(dir / "counters.writing");
  auto reconciled = db.reconcile_counters(file);
  ASSERT_FALSE(reconciled);
  EXPECT_EQ(reconciled.error().code(), "io");

  fs::remove(dir / "counters.writing");
  ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "UPDATE receipt_counter SET next_value = 12"); }));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CounterMarksOnDatabase, MarksAboveACounterWithoutItsRowAreNotLost) {
  // A database with no receipt or sequence row cannot be raised; the file keeps the numbers already used.
  write_text(file, R"({"next_receipt":10,"next_device_seq":20,"next_return":0})");
  Database db = open();
  auto reconciled = db.reconcile_counters(file);
  ASSERT_TRUE(reconciled);
  EXPECT_EQ(*reconciled, (CounterMarks{0, 0, 0}));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{10, 20, 0}));
}

}  // namespace
