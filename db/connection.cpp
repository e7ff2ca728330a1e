#include "db/connection.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

namespace db {
namespace {

constexpr const char* kVfs = "unix-excl";

int open_flags(Access access) {
  switch (access) {
    case Access::write:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    case Access::read:
    case Access::backup:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case Access::copy:
      break;
  }
  return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
}

constexpr std::string_view kSafetySettings =
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA wal_autocheckpoint = 1000;"
    "PRAGMA temp_store = MEMORY;"
    // Every page read from disk is decrypted: a cache that holds a large catalogue's item pages keeps
    // searches and code lookups from decrypting the same pages again (up to 64 MiB per connection, taken
    // only as pages are read; 100,000 items with their search rows fit).
    "PRAGMA cache_size = -65536;";

std::mutex& key_lock() {
  static std::mutex m;  // serialises keying of every connection of the process
  return m;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A page the check could not read is reported in a row ending "unable to get the page. error code=<code>";
// the code tells an I/O failure or a full disk from a page the file does not hold.
int unreadable_page_code(std::string_view row) {
  constexpr std::string_view kMark = "unable to get the page. error code=";
  const auto at = row.find(kMark);
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = row.substr(at + kMark.size());
  int code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc()) return 0;
  const int primary = code & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL ? code : 0;
}

}  // namespace

secure::String raw_key_literal(DatabaseKey key) {
  static constexpr char digits[] = "0123456789abcdef";
  secure::String s;
  s.reserve(69);
  s += "\"x'";
  for (std::uint8_t b : key) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 0xf]);
  }
  s += "'\"";
  return s;
}

std::expected<void, DbError> apply_key(Connection& conn, DatabaseKey key) {
  std::lock_guard lock(key_lock());
  secure::String statement;
  {
    secure::String literal = raw_key_literal(key);
    statement.reserve(literal.size() + 16);
    statement += "PRAGMA key = ";
    statement += literal;
    statement += ";";
  }  // the literal's buffer is wiped here
  // sqlite3_exec with our own buffer, so no unwiped copy of the key text is made.
  char* err = nullptr;
  int rc = sqlite3_exec(conn.raw(), statement.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(sqlite_error(conn.raw(), rc, std::move(msg)));
  }
  if (auto r = conn.execute_batch("PRAGMA cipher_compatibility = 4;"); !r) return r;

  auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) {
    if (stmt.error().get<dberr::Sqlite>()->code == SQLITE_NOTADB) return std::unexpected(DbError{dberr::KeyRejected{}});
    return std::unexpected(stmt.error());
  }
  auto row = stmt->step();
  if (!row) {
    if (row.error().get<dberr::Sqlite>()->code == SQLITE_NOTADB) return std::unexpected(DbError{dberr::KeyRejected{}});
    return std::unexpected(row.error());
  }
  if (!*row) return std::unexpected(DbError::access("query returned no rows"));
  return {};
}

std::expected<Connection, DbError> open_connection(const std::filesystem::path& path, DatabaseKey key,
                                                   Access access) {
  // Linux paths are bytes; SQLite takes them as they are, so every path is valid text here.
  const std::string name = path.string();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, open_flags(access), kVfs);
  Connection conn(raw);  // closes on every failure path below
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(raw, rc));
  // The engine falls back to reading a file it may not write; such a connection would not hold the store's lock.
  if (access != Access::copy && sqlite3_db_readonly(raw, "main") == 1)
    return std::unexpected(DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file for writing"));

  if (auto r = apply_key(conn, key); !r) return std::unexpected(r.error());

  if (access == Access::read) {
    if (auto r = conn.execute_batch("PRAGMA query_only = 1;"); !r) return std::unexpected(r.error());
  }
  if (access == Access::write) {
    auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DbError::access("query returned no rows"));
    const std::string mode = stmt->text(0);
    if (!equals_ignoring_ascii_case(mode, "wal"))
      return std::unexpected(DbError::invalid_data("journal mode is " + mode + ", not wal"));
  }
  if (auto r = conn.execute_batch(kSafetySettings); !r) return std::unexpected(r.error());
  return conn;
}

std::expected<CheckResult, DbError> run_check_pragma(Connection& conn, std::string_view pragma) {
  auto stmt = conn.prepare(pragma);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back(stmt->text(0));
  }
  if (rows.size() == 1 && rows[0] == "ok") return CheckResult{true, {}};
  CheckResult result;
  int unreadable = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) result.detail += "; ";
    result.detail += rows[i];
    if (unreadable == 0) unreadable = unreadable_page_code(rows[i]);
  }
  // Pages the disk would not give are no finding about the file: the check failed.
  if (unreadable != 0) return std::unexpected(DbError::sqlite(unreadable & 0xff, unreadable, result.detail));
  return result;
}

}  // namespace db
