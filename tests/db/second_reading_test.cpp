// The second reading's verdict on each page of a file: what SQLCipher's own page check lists, kept as the first
// page that does not verify and a count, however many pages do not.
#include "db/second_reading.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace second_reading_test {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPageSize = 4096;

// A store of `rows` pages of filler and its schema, its log folded in, closed.
void make_store(const fs::path& store, int rows) {
  db::Connection conn = testing_support::open_test_db(store);
  auto made = conn.execute_batch(
      "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) + ") INSERT INTO filler SELECT randomblob(3000) FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
  ASSERT_TRUE(made.has_value()) << made.error().message();
}

void spoil_page(const fs::path& file, std::int64_t page) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((page - 1) * kPageSize + 700);
  out << std::string(200, '\x5a');
}

// What SQLCipher's own check lists of the file with the key: its first row and how many it has.
struct Listed {
  std::string first;
  std::int64_t rows = 0;
};

Listed cipher_check(const fs::path& file, const std::array<std::uint8_t, 32>& key) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  db::Connection conn(raw);
  EXPECT_TRUE(db::set_key(conn, key).has_value());
  auto rows = conn.prepare("PRAGMA cipher_integrity_check");
  EXPECT_TRUE(rows.has_value());
  Listed listed;
  while (rows && rows->step().value_or(false)) {
    if (listed.rows++ == 0) listed.first = rows->text(0);
  }
  return listed;
}

TEST(SecondReading, EachPageIsJudgedAsSQLCipherJudgesItKeepingTheFirstAndACount) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::uint8_t key;  // the test key's seed: another one does not open the file
    db::Finding::Kind kind;
    std::string detail;
  } cases[] = {
      {"sound", [](const fs::path&) {}, 7, db::Finding::Kind::sound, ""},
      {"one page spoilt", [](const fs::path& f) { spoil_page(f, 9); }, 7, db::Finding::Kind::unsound,
       "HMAC verification failed for page 9"},
      {"three pages spoilt",
       [](const fs::path& f) {
         for (const std::int64_t page : {5, 12, 20}) spoil_page(f, page);
       },
       7, db::Finding::Kind::unsound, "HMAC verification failed for page 5 and 2 more"},
      {"the first page spoilt", [](const fs::path& f) { spoil_page(f, 1); }, 7, db::Finding::Kind::unsound,
       "HMAC verification failed for page 1"},
      {"cut inside its last page", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 1000); }, 7,
       db::Finding::Kind::unsound, "page {last} has an invalid size of 3096 bytes"},
      {"another key", [](const fs::path&) {}, 9, db::Finding::Kind::key_refused,
       "no page of the file verifies with the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path store = dir / "till.db";
    make_store(store, 30);
    std::string detail = c.detail;
    if (const auto at = detail.find("{last}"); at != std::string::npos)
      detail.replace(at, 6, std::to_string(static_cast<std::int64_t>(fs::file_size(store)) / kPageSize));
    c.spoil(store);
    const auto key = testing_support::test_key(c.key);

    auto found = db::read_file(store, key, db::Reading::copy, "PRAGMA integrity_check");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->detail, detail);
    const Listed listed = cipher_check(store, key);
    if (c.kind == db::Finding::Kind::sound) {
      EXPECT_EQ(listed.rows, 0) << listed.first;
      continue;
    }
    // A page cut short is listed for its size, not verified.
    const bool cut = detail.find("invalid size") != std::string::npos;
    EXPECT_EQ(found->unverified + (cut ? 1 : 0), listed.rows);
    if (c.kind == db::Finding::Kind::unsound) {
      EXPECT_TRUE(detail.starts_with(listed.first)) << listed.first;
    }
  }
}

// A key that opens nothing fails every page: one text and the count stand for them all.
TEST(SecondReading, AKeyThatOpensNothingIsOneTextAndACountOfEveryPage) {
  testing_support::TempDir dir;
  const fs::path store = dir / "till.db";
  make_store(store, 2'000);
  const auto pages = static_cast<std::int64_t>(fs::file_size(store)) / kPageSize;
  const auto other = testing_support::test_key(9);

  auto found = db::read_file(store, other, db::Reading::copy, "PRAGMA integrity_check");

  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->kind, db::Finding::Kind::key_refused);
  EXPECT_EQ(found->detail, "no page of the file verifies with the key");
  EXPECT_EQ(found->unverified, pages);
  EXPECT_EQ(cipher_check(store, other).rows, pages);
}

}  // namespace

}  // namespace second_reading_test
