/*
 * Checks that receipt, sequence and return numbers already handed out survive a restored backup, a
 * failed write or a torn file. The marks are kept in counters.json, which reconcile_counters
 * rewrites, and in two fixed-size slots beside it, which commits write in turn. Loading takes the
 * newest slot whose check matches and raises it, counter by counter, to whatever counters.json
 * holds. The tests go from the text forms and plain files, through a real migrated database, to
 * the slot records. In the database tests the counters are set first, then the handle is opened,
 * and reconcile_counters must succeed before commits save any marks.
 */
#include "core/counter_marks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/database.hpp"
#include "core/mark_slots.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using database::CounterMarks;
using database::Database;

// A file that does not exist reads as an empty string, which lets the slot tests compare a slot
// before and after a write even when it was never made.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// read sees the whole text.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Turns the connection's error into the error type that Database::write operations return, so a
// lambda can pass its result straight on.
std::expected<void, errors::PosError> run(db::Connection& conn, const std::string& sql) {
  if (auto r = conn.execute_batch(sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
  return {};
}

// Sets the three counters as a till that has handed out numbers would have them; a null return counter
// has no setting row. A setting row is stamped updated_at 77.
std::string set_counters_sql(std::int64_t receipt, std::int64_t sequence, std::optional<std::int64_t> returns) {
  // Replacing the single row with id 1 lets the same database be set again in each round of a
  // loop.
  std::string sql = "INSERT OR REPLACE INTO receipt_counter (id, next_value) VALUES (1, " + std::to_string(receipt) +
                    ");INSERT OR REPLACE INTO device_sequence (id, next_value) VALUES (1, " +
                    std::to_string(sequence) + ");";
  // A null has to delete the row, or one left by an earlier round would still count.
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
  // An object may have its keys in any order and carry extra ones, while an array must hold
  // exactly three numbers. Numbers must be written as integers: 3.0 and 1e3 are refused despite
  // their whole values, and 9223372036854775808 is one more than a signed 64-bit integer holds. A
  // repeated key or text after the end refuses everything.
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

// dir has to be declared first, because the two paths are built from it in declaration order. The
// writing path is the temporary name that write_counter_marks uses on its way to counters.json.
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
  // The leftover is longer than the new text, so writing over it without cutting it off would
  // leave a tail behind.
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
  void SetUp() override { testing_support::place_migrated_db(path, key); }

  // Throws because a gtest ASSERT cannot be used in a function that returns a value; the exception
  // fails the test instead.
  Database open() {
    auto opened = Database::open(path, key, Database::kDefaultFloorBytes);
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }

  // Uses a connection of its own that is closed on return, and is called only while no Database
  // handle is open on the file. The ASSERT leaves just this helper, not the calling test.
  void set_counters(std::int64_t receipt, std::int64_t sequence, std::optional<std::int64_t> returns) {
    db::Connection conn = testing_support::open_test_db(path);
    ASSERT_TRUE(conn.execute_batch(set_counters_sql(receipt, sequence, returns)));
  }

  // Reads through the writer's connection and lets the writer go on return. A counter with no row
  // reads as 0.
  static CounterMarks counters(Database& db) {
    auto writer = db.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    return database::read_counters(writer->connection()).value();
  }

  // Null stands for a missing row, but also for a statement that failed.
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
  // The database member is the state before reconciling. When return_row is false the setting row
  // is left out, and next_return is then 0, the value a missing row reads as.
  struct Case {
    const char* name;
    CounterMarks database;
    bool return_row;
    std::optional<std::string> file;
    CounterMarks after;
    // Tells whether the row was there before: raising an existing row keeps its stamp of 77, while
    // a row made by the raise is stamped 0.
    std::optional<std::int64_t> return_updated_at;
  };
  // Each counter ends at the higher of database and file, so {5, 7, 2} against {10, 20, 4} gives
  // {10, 20, 4}. In the unusable file the 1.5 spoils the whole text, so its 99s raise nothing.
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
    // Slots from the round before would raise this one too: the first case's {10, 20, 4} would
    // lift the {5, 7, 0} of the second.
    for (const fs::path& slot : database::mark_slot_paths(file)) fs::remove(slot);
    if (c.file) write_text(file, *c.file);
    Database db = open();

    auto reconciled = db.reconcile_counters(file);
    ASSERT_TRUE(reconciled) << reconciled.error().message();
    EXPECT_EQ(*reconciled, c.after);
    EXPECT_EQ(counters(db), c.after);
    EXPECT_EQ(return_updated_at(db), c.return_updated_at);
    // Both places must agree after reconciling: counters.json in its plain form and the newest
    // slot.
    EXPECT_EQ(read_text(file), database::counter_marks_text(c.after));
    EXPECT_EQ(database::MarkSlots::read(file).newest(), c.after);
  }
}

TEST_F(CounterMarksOnDatabase, CommitMovesTheMarksOnlyWhenACounterPassesItsMarkInTheSlotsInTurn) {
  set_counters(10, 20, 4);
  Database db = open();
  // Gives the handle its marks file and the starting marks {10, 20, 4}; the commits below are
  // measured against these.
  ASSERT_TRUE(db.reconcile_counters(file));
  const std::string at_open = read_text(file);
  const auto slots = database::mark_slot_paths(file);
  auto slot_texts = [&] { return std::array{read_text(slots[0]), read_text(slots[1])}; };
  auto before = slot_texts();

  // Nothing moves a counter: nothing is written.
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "INSERT INTO local_settings (key, value, updated_at) VALUES ('sale.open', '{}', 1)");
  }));
  EXPECT_EQ(slot_texts(), before);

  // A failed operation that moved a counter: rolled back, nothing written.
  auto failed = db.write([](db::Connection& c) -> std::expected<void, errors::PosError> {
    // The counter does pass its mark inside the transaction, so a save made before the commit
    // would show up in the slots.
    if (auto r = run(c, "UPDATE receipt_counter SET next_value = 11"); !r) return r;
    return std::unexpected(errors::kinds::AmountInvalid{});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(slot_texts(), before);

  // One counter up, one down: the marks keep the higher of each; then the return counter moves. Each save
  // writes the slot the one before did not.
  struct Step {
    const char* sql;
    CounterMarks kept;
  };
  // In the first step the sequence drops from 20 to 15 in the database while its mark stays 20,
  // and it stays there through the later steps although the row still says 15.
  const Step steps[] = {
      {"UPDATE receipt_counter SET next_value = 11; UPDATE device_sequence SET next_value = 15", {11, 20, 4}},
      {"UPDATE local_settings SET value = '5' WHERE key = 'returns.next_counter'", {11, 20, 5}},
      {"UPDATE receipt_counter SET next_value = 12", {12, 20, 5}},
  };
  std::optional<std::size_t> last_written;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    ASSERT_TRUE(db.write([&](db::Connection& c) { return run(c, step.sql); }));
    const auto after = slot_texts();
    // Each side is true when that slot is unchanged, so they differ only if one slot was written
    // and the other left alone.
    ASSERT_NE(after[0] == before[0], after[1] == before[1]) << "exactly one slot is written";
    const std::size_t written = after[0] == before[0] ? 1 : 0;
    if (last_written) { EXPECT_NE(written, *last_written); }
    last_written = written;
    EXPECT_EQ(after[written].size(), database::kMarkSlotSize);
    EXPECT_EQ(database::load_kept_marks(file), step.kept);
    // Commits write the slots only; counters.json keeps the text that reconciling gave it.
    EXPECT_EQ(read_text(file), at_open);
    before = after;
  }
}

TEST_F(CounterMarksOnDatabase, FailedSaveKeepsTheCommitLogsAndIsTriedAgainAtTheNextCommit) {
  set_counters(10, 20, 4);
  Database db = open();
  ASSERT_TRUE(db.reconcile_counters(file));

  std::ostringstream log;
  // The sink refers to the local log stream, so the previous logger is put back right after the
  // write and before any check that could end the test early.
  auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  capture->set_pattern("[%l] %v");
  spdlog::set_default_logger(capture);
  // Slots that cannot be written.
  for (const fs::path& slot : database::mark_slot_paths(file)) {
    fs::remove(slot);
    // A directory under the slot's name cannot be opened for writing, whatever rights the test
    // runs with.
    fs::create_directory(slot);
  }
  auto committed = db.write([](db::Connection& c) { return run(c, "UPDATE receipt_counter SET next_value = 12"); });
  spdlog::set_default_logger(previous);

  EXPECT_TRUE(committed);
  EXPECT_EQ(counters(db).next_receipt, 12);
  // With both slots unreadable the marks come from counters.json, which still has the numbers from
  // reconciling.
  EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{10, 20, 4}));
  // It names the slot it could not write.
  EXPECT_NE(log.str().find("[error] could not save the receipt and sequence high-water marks file=" +
                           (file.parent_path() / "counters.slot").string()),
            std::string::npos)
      << log.str();

  // Gone slots are made again.
  for (const fs::path& slot : database::mark_slot_paths(file)) fs::remove(slot);
  // This operation moves no counter, so the 12 can reach the slots only because the failed save is
  // still owed.
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return run(c, "INSERT INTO local_settings (key, value, updated_at) VALUES ('sale.open', '{}', 1)");
  }));
  EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{12, 20, 4}));
}

TEST_F(CounterMarksOnDatabase, ReconcileThatCannotWriteTheMarksFailsWithIoAndLeavesLaterCommitsAlone) {
  // Two places that reconciling has to write: the temporary file for counters.json, and the first
  // slot, which is the next one to write when no slot exists.
  const fs::path blocked[] = {dir / "counters.writing", database::mark_slot_paths(file)[0]};
  for (const fs::path& blocker : blocked) {
    SCOPED_TRACE(blocker.filename().string());
    set_counters(10, 20, 4);
    fs::remove(file);
    fs::create_directory(blocker);
    Database db = open();
    auto reconciled = db.reconcile_counters(file);
    ASSERT_FALSE(reconciled);
    EXPECT_EQ(reconciled.error().code(), "io");

    // With the obstacle gone the commit could write its marks, so their absence shows that a
    // failed reconcile leaves saving switched off for this handle.
    fs::remove(blocker);
    ASSERT_TRUE(db.write([](db::Connection& c) { return run(c, "UPDATE receipt_counter SET next_value = 12"); }));
    // No marks at all passes as well; only a saved 12 would be wrong.
    EXPECT_NE(database::load_kept_marks(file).value_or(CounterMarks{}).next_receipt, 12);
  }
  EXPECT_FALSE(fs::exists(database::mark_slot_paths(file)[1]));
}

TEST_F(CounterMarksOnDatabase, ReopenAfterARestoreContinuesFromTheMarksSavedAfterCommits) {
  set_counters(10, 20, 4);
  {
    Database db = open();
    ASSERT_TRUE(db.reconcile_counters(file));
    // These numbers reach a slot but not counters.json, which still says {10, 20, 4}, so the
    // reopening below must read the slots to find them.
    ASSERT_TRUE(db.write([](db::Connection& c) {
      return run(c, "UPDATE receipt_counter SET next_value = 15; UPDATE device_sequence SET next_value = 31");
    }));
    // The handle has to be closed before set_counters writes to the same database file.
    ASSERT_TRUE(std::move(db).close());
  }
  set_counters(10, 20, 4);  // the older backup put back
  Database db = open();
  auto reconciled = db.reconcile_counters(file);
  ASSERT_TRUE(reconciled);
  EXPECT_EQ(*reconciled, (CounterMarks{15, 31, 4}));
  EXPECT_EQ(counters(db), (CounterMarks{15, 31, 4}));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{15, 31, 4}));
}

TEST_F(CounterMarksOnDatabase, MarksAboveACounterWithoutItsRowAreNotLost) {
  // A database with no receipt or sequence row cannot be raised; the file keeps the numbers already used.
  write_text(file, R"({"next_receipt":10,"next_device_seq":20,"next_return":0})");
  Database db = open();
  auto reconciled = db.reconcile_counters(file);
  ASSERT_TRUE(reconciled);
  // The result is what the database really holds, with missing rows as 0, and so can be lower than
  // the marks in the file.
  EXPECT_EQ(*reconciled, (CounterMarks{0, 0, 0}));
  EXPECT_EQ(database::load_counter_marks(file), (CounterMarks{10, 20, 0}));
}

TEST(MarkSlotText, IsFixedSizeAndReadBackOnlyWhenItsCheckMatches) {
  const std::string good = database::mark_slot_text({12, 34, 5}, 7);
  EXPECT_EQ(good.size(), database::kMarkSlotSize);
  EXPECT_TRUE(good.starts_with(
      R"({"next_receipt":12,"next_device_seq":34,"next_return":5,"seq":7,"check":")"));
  // Spaces and a newline fill a short record up to the fixed size.
  EXPECT_TRUE(good.ends_with(" \n"));
  // The smallest 64-bit integer is the longest to write, 20 characters with its sign. If this
  // record fits, one with shorter numbers does too.
  const std::string widest = database::mark_slot_text(
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min()},
      std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(widest.size(), database::kMarkSlotSize);

  // The searched text must occur in the good record; otherwise find returns npos and replace
  // throws.
  auto changed = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<database::MarkSlotRecord> read;
  };
  // A changed number or seq is still well-formed JSON, so only the check can refuse it. The plain
  // form is refused because it has neither seq nor check.
  const Case cases[] = {
      {"as written", good, database::MarkSlotRecord{{12, 34, 5}, 7}},
      {"widest numbers", widest,
       database::MarkSlotRecord{{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::min()},
                                std::numeric_limits<std::int64_t>::max()}},
      {"a number changed", changed("\"next_receipt\":12", "\"next_receipt\":13"), std::nullopt},
      {"the seq changed", changed("\"seq\":7", "\"seq\":8"), std::nullopt},
      {"the check changed", changed("\"check\":\"", "\"check\":\"0"), std::nullopt},
      {"cut short", good.substr(0, 60), std::nullopt},
      {"zeroed", std::string(database::kMarkSlotSize, '\0'), std::nullopt},
      {"a counters.json of the plain form", R"({"next_receipt":12,"next_device_seq":34,"next_return":5})",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database::parse_mark_slot(c.text), c.read);
  }
}

TEST_F(CounterMarksFile, KeptMarksAreTheNewestGoodSlotRaisedByTheFileAndTheNextWriteSparesThatSlot) {
  const std::string plain = R"({"next_receipt":8,"next_device_seq":8,"next_return":8})";
  const std::string low = database::mark_slot_text({5, 5, 5}, 3);
  const std::string high = database::mark_slot_text({6, 6, 6}, 4);
  // Mixes two records as a half-finished write would. Bytes 20 to 59 cover the sequence and return
  // numbers, so the text reads 6, 5, 5 with seq 4 and the check made for 6, 6, 6.
  std::string torn = high;
  torn.replace(20, 40, low.substr(20, 40));
  std::string bad_check = high;
  // Flips the lowest bit of the first check character; 9 is the length of the text searched for.
  bad_check[bad_check.find("\"check\":\"") + 9] ^= 1;
  struct Case {
    const char* name;
    std::optional<std::string> file, slot1, slot2;
    std::optional<CounterMarks> kept;
    std::size_t written_next;  // the slot the next write goes to
  };
  // The next write goes to the slot that does not hold the newest good record, or to the first
  // when neither is good. Raising is done per counter: {1, 9, 1} in the file and {6, 6, 6} in the
  // slot give {6, 9, 6}.
  const Case cases[] = {
      {"both slots good", std::nullopt, low, high, CounterMarks{6, 6, 6}, 0},
      {"both slots good, the first newer", std::nullopt, high, low, CounterMarks{6, 6, 6}, 1},
      {"newer slot torn", std::nullopt, low, torn, CounterMarks{5, 5, 5}, 1},
      {"newer slot with a bad check", std::nullopt, bad_check, low, CounterMarks{5, 5, 5}, 0},
      {"only a counters.json of the plain form", plain, std::nullopt, std::nullopt, CounterMarks{8, 8, 8}, 0},
      {"counters.json above the slots", plain, low, high, CounterMarks{8, 8, 8}, 0},
      {"slots above counters.json", R"({"next_receipt":1,"next_device_seq":9,"next_return":1})", low, high,
       CounterMarks{6, 9, 6}, 0},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {"nothing usable", "{}", torn, bad_check, std::nullopt, 0},
  };
  const auto slots = database::mark_slot_paths(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> contents[] = {c.file, c.slot1, c.slot2};
    const fs::path paths[] = {file, slots[0], slots[1]};
    for (int i = 0; i < 3; ++i) {
      // Every path is cleared first, so a null entry really means no file and nothing is left from
      // the previous round's write.
      fs::remove(paths[i]);
      if (contents[i]) write_text(paths[i], *contents[i]);
    }
    EXPECT_EQ(database::load_kept_marks(file), c.kept);

    // The slot with the newest good record must stay byte for byte the same, since it is what
    // remains if the write is cut short.
    const std::string spared = read_text(slots[1 - c.written_next]);
    auto read = database::MarkSlots::read(file);
    ASSERT_TRUE(read.write({20, 20, 20}));
    EXPECT_EQ(read_text(slots[1 - c.written_next]), spared);
    EXPECT_EQ(read.newest(), (CounterMarks{20, 20, 20}));
    EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{20, 20, 20}));
  }
}

TEST_F(CounterMarksFile, WriteCutShortAnywhereLeavesThePreviousMarks) {
  auto slots = database::MarkSlots::read(file);
  // Two writes fill both slots, leaving {2, 2, 2} as the newest record in the second.
  ASSERT_TRUE(slots.write({1, 1, 1}));
  ASSERT_TRUE(slots.write({2, 2, 2}));
  // The next write goes to the first slot, over the {1, 1, 1} record.
  const fs::path target = database::mark_slot_paths(file)[0];
  const std::string old_record = read_text(target);
  const std::string new_record = database::mark_slot_text({3, 3, 3}, 3);
  // Cuts before the end of the check; past it the old and new records agree.
  for (std::size_t cut : {1, 17, 40, 60, 75}) {
    SCOPED_TRACE(cut);
    // Both records have the same size, so a new start with an old tail is what an interrupted
    // write in place leaves. A cut at 1 gives back the old record, which is sound but older than
    // the second slot; a cut at 17 gives receipt 3 with the old check, which no longer matches.
    write_text(target, new_record.substr(0, cut) + old_record.substr(cut));
    EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{2, 2, 2}));
  }
  write_text(target, new_record);
  EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{3, 3, 3}));
}

TEST_F(CounterMarksFile, SlotsAreWrittenInPlaceAtTheirSize) {
  auto slots = database::MarkSlots::read(file);
  ASSERT_TRUE(slots.write({1, 1, 1}));
  // Both slots must exist before their inode numbers are taken; the two writes after that go over
  // each of them once.
  ASSERT_TRUE(slots.write({2, 2, 2}));
  const auto paths = database::mark_slot_paths(file);
  struct stat before[2], after[2];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::stat(paths[i].c_str(), &before[i]), 0);
  ASSERT_TRUE(slots.write({3, 3, 3}));
  ASSERT_TRUE(slots.write({4, 4, 4}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::stat(paths[i].c_str(), &after[i]), 0);
    // An unchanged inode shows the slot was overwritten, not replaced by a new file renamed onto
    // it.
    EXPECT_EQ(after[i].st_ino, before[i].st_ino);
    EXPECT_EQ(after[i].st_size, static_cast<off_t>(database::kMarkSlotSize));
  }
  EXPECT_FALSE(fs::exists(writing));
  EXPECT_EQ(database::load_kept_marks(file), (CounterMarks{4, 4, 4}));
}

}  // namespace
