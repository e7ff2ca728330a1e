/*
 * Exercises small reading helpers that turn versions, settings, query rows and log folders into
 * plain values. The pure ones run from tables of inputs; the query ones use a throwaway database
 * with just the columns their SQL needs. Odd input is mostly read as zero or as no value, but a
 * column of the wrong type in a query ends the reading with an error.
 */
#include "till/readers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using till::readers::version_parts;

TEST(VersionParts, CutsAtTheSeparatorsUpToTheLimitAndReadsOddPiecesAsZero) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* text;
    std::vector<std::uint64_t> parts;
  } cases[] = {
      {"1.10.3-beta.2", {1, 10, 3}},
      {"2..7", {2, 0, 7}},
      {"1.99999999999999999999", {1, 0}},
      {"18446744073709551615", {max}},
      {"+4.x", {0, 4, 0}},
      {"1.2", {1, 2}},
      {"", {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text, ".-+", 3), c.parts) << c.text;
  EXPECT_EQ(version_parts("1.2.3", ".-+", 2), (std::vector<std::uint64_t>{1, 2}));
  // With other separators a piece may carry a leading "+"; a bare sign reads as 0.
  EXPECT_EQ(version_parts("+4.+.-", ".", 3), (std::vector<std::uint64_t>{4, 0, 0}));
}

TEST(FirstReceiptCounter, KnownCounterWinsElseOnlyASignedWholeNumberCounts) {
  const struct {
    std::optional<std::int64_t> known;
    const char* settings;
    std::optional<std::int64_t> counter;
  } cases[] = {
      {41, R"({"next_receipt_counter": 7})", 41},
      {std::nullopt, R"({"next_receipt_counter": 7})", 7},
      {std::nullopt, R"({"next_receipt_counter": -3})", -3},
      {std::nullopt, R"({"next_receipt_counter": 12.5})", std::nullopt},
      {std::nullopt, R"({"next_receipt_counter": 9223372036854775807})", 9223372036854775807},
      {std::nullopt, R"({"next_receipt_counter": 9223372036854775808})", std::nullopt},
      {std::nullopt, R"({"next_receipt_counter": "7"})", std::nullopt},
      {std::nullopt, R"({})", std::nullopt},
      {std::nullopt, R"([7])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(till::readers::first_receipt_counter(c.known, nlohmann::json::parse(c.settings)), c.counter)
        << c.settings;
}

TEST(RecentRejections, KeepsKindAndCodeInRowOrder) {
  const std::vector<repo::outbox::Rejection> rows{{"m-2", "sale.complete", "item_not_found"},
                                                  {"m-1", "customer.create", std::nullopt}};
  // The uuid is left out and a missing code is written as null, not omitted. The keys appear in
  // alphabetical order because nlohmann::json sorts them.
  EXPECT_EQ(till::readers::recent_rejections(rows).dump(),
            R"([{"error_code":"item_not_found","kind":"sale.complete"},{"error_code":null,"kind":"customer.create"}])");
  EXPECT_EQ(till::readers::recent_rejections({}).dump(), "[]");
}

class QueryReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quantity column has no type on purpose: SQLite then stores a value as it was given, so a
    // test can put an integer where the reader expects text.
    auto r = conn.execute_batch(
        "CREATE TABLE sale_lines (uuid TEXT, sale_uuid TEXT, added_by_reward INTEGER, position INTEGER);"
        "CREATE TABLE outbox (kind TEXT, status TEXT);"
        "CREATE TABLE restocked (item TEXT, variant TEXT, quantity);");
    ASSERT_TRUE(r.has_value());
  }
  void exec(std::string_view sql) { ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql; }

  // Declared before the connection, because members are destroyed in reverse order and the
  // database has to be closed before its directory goes.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_test_db(dir / "t.db");
};

TEST_F(QueryReaders, SaleLinesInPositionOrderWithoutRewardLines) {
  // The reward line has the lowest position and the last row belongs to another sale, so a reader
  // that forgot either filter would put them in the result.
  exec("INSERT INTO sale_lines VALUES ('b', 's-1', 0, 2), ('a', 's-1', 0, 1), ('r', 's-1', 1, 0), ('x', 's-2', 0, 0)");
  auto uuids = till::readers::sale_line_uuids(conn, "s-1");
  ASSERT_TRUE(uuids.has_value());
  EXPECT_EQ(*uuids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(QueryReaders, WaitingCountsByKindCountOnlyUnsentRows) {
  exec("INSERT INTO outbox VALUES ('sale', 'pending'), ('sale', 'held'), ('shift', 'sending'), ('sale', 'applied'),"
       "('stock', 'rejected')");
  auto counts = till::readers::waiting_by_kind(conn);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::map<std::string, std::int64_t>{{"sale", 2}, {"shift", 1}}));
}

TEST_F(QueryReaders, ColumnOfTheWrongTypeEndsTheWholeReading) {
  // The first row is good and only the second holds an integer. The reader has to return the
  // error, not a list with just the first row.
  exec("INSERT INTO restocked VALUES ('i-1', NULL, '1.000'), ('i-2', 'v-2', 2)");
  auto stmt = conn.prepare("SELECT item, variant, quantity FROM restocked ORDER BY item");
  ASSERT_TRUE(stmt.has_value());
  auto lines = till::readers::restocked_lines(*stmt);
  ASSERT_FALSE(lines.has_value());
  EXPECT_NE(lines.error().message().find("invalid column type Integer at index 2"), std::string::npos)
      << lines.error().message();

  exec("UPDATE restocked SET quantity = '2.000' WHERE item = 'i-2'");
  // Prepared anew because the first statement has already been stepped through its rows.
  auto again = conn.prepare("SELECT item, variant, quantity FROM restocked ORDER BY item");
  ASSERT_TRUE(again.has_value());
  auto read = till::readers::restocked_lines(*again);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<till::readers::RestockedLine>{{"i-1", std::nullopt, "1.000"}, {"i-2", "v-2", "2.000"}}));
}

TEST(RecentLogFiles, KeepsRegularFilesWrittenAtOrAfterTheCutoff) {
  testing_support::TempDir dir;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const char* name : {"old.log", "edge.log", "new.log"}) std::ofstream(dir / name) << "x";
  fs::last_write_time(dir / "old.log", cutoff - std::chrono::seconds(1));
  // Exactly at the cutoff, which counts as recent; old.log, one second earlier, does not.
  fs::last_write_time(dir / "edge.log", cutoff);
  fs::create_directory(dir / "folder");
  // The target is recent, but a link is not a regular file itself, so it is skipped and new.log is
  // not listed twice.
  fs::create_symlink(dir / "new.log", dir / "link.log");

  auto files = till::readers::recent_log_files(dir.path(), cutoff);

  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"edge.log", "new.log"}));
  // A folder that does not exist gives an empty list and does not throw.
  EXPECT_TRUE(till::readers::recent_log_files(dir / "missing", cutoff).empty());
}

}  // namespace
