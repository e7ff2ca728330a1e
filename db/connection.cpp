#include "db/connection.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "db/failed_calls.hpp"
#include "db/failed_opens.hpp"
#include "records/try.hpp"

namespace db {
namespace {

int open_flags(Access access) {
  switch (access) {
    case Access::create:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    case Access::write:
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

// A page the check could not get is reported in a row ending "unable to get the page. error code=<code>". A
// page the file holds unsound answers SQLITE_CORRUPT, or SQLITE_ERROR once one did not decrypt; any other code
// (an I/O failure, a full disk, no memory ...) says nothing of the file. Answers that code, or 0.
int unjudged_page_code(std::string_view row) {
  constexpr std::string_view kMark = "unable to get the page. error code=";
  const auto at = row.find(kMark);
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = row.substr(at + kMark.size());
  int code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc()) return 0;
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_ERROR || primary == SQLITE_NOTADB ? 0 : code;
}

// SQLCipher's page under the settings every store is made with (cipher_compatibility 4).
constexpr sqlite3_int64 kStorePageBytes = 4096;

// A file shorter than a page holds no store: the engine would take one of 0 bytes for a new, empty store and make
// one of it at its first write. Judged before anything reads the file or what lies beside it.
std::expected<void, DbError> holds_a_store(Connection& conn, const std::string& name) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return std::unexpected(DbError::access("the store's file is not known: " + name));
  sqlite3_int64 size = 0;
  before_engine_call();
  // The engine's handle has no error of its own for a call made past it.
  if (const int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK)
    return std::unexpected(sqlite_error(conn.raw(), rc, sqlite3_errstr(rc)));
  if (size >= kStorePageBytes) return {};
  return std::unexpected(DbError{dberr::IntegrityFailed{name + " holds " + std::to_string(size) +
                                                        " bytes, less than a page: no store"}});
}

// SQLITE_NOTADB where the key's proof read the first page: a key that does not open the file, unless a system
// call failed behind the read.
bool key_refused(const DbError& error) {
  const auto* engine = error.get<dberr::Sqlite>();
  return engine != nullptr && engine->code == SQLITE_NOTADB && engine->system_errno == 0;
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

namespace {

// Runs the key statement; the caller holds the key lock.
std::expected<void, DbError> key_locked(Connection& conn, DatabaseKey key) {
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
  before_engine_call();
  int rc = sqlite3_exec(conn.raw(), statement.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(sqlite_error(conn.raw(), rc, std::move(msg)));
  }
  return conn.execute_batch("PRAGMA cipher_compatibility = 4;");
}

}  // namespace

std::expected<void, DbError> set_key(Connection& conn, DatabaseKey key) {
  std::lock_guard lock(key_lock());
  return key_locked(conn, key);
}

std::expected<void, DbError> apply_key(Connection& conn, DatabaseKey key) {
  std::lock_guard lock(key_lock());
  if (auto keyed = key_locked(conn, key); !keyed) return keyed;
  const auto refused = [&] {
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    return DbError{dberr::KeyRejected{file != nullptr ? file : ""}};
  };
  auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) {
    if (key_refused(stmt.error())) return std::unexpected(refused());
    return std::unexpected(stmt.error());
  }
  // The read opens the log where there is one: a log the system refused for writing (one a kill left that the
  // till's user may not write) the engine opens to read only, and each step forgets the refusal.
  std::optional<FailedOpen> read_only = take_failed_open();
  auto row = stmt->step();
  if (!row) {
    if (key_refused(row.error())) return std::unexpected(refused());
    return std::unexpected(row.error());
  }
  if (!*row) return std::unexpected(DbError::access("query returned no rows"));
  if (!read_only) read_only = take_failed_open();
  if (read_only && sqlite3_db_readonly(conn.raw(), "main") == 0)
    return std::unexpected(DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file for writing",
                                           read_only->error, read_only->path));
  return {};
}

std::expected<Connection, DbError> open_connection(const std::filesystem::path& path, DatabaseKey key,
                                                   Access access) {
  // Linux paths are bytes; SQLite takes them as they are, so every path is valid text here.
  const std::string name = path.string();
  keep_failed_opens();
  keep_failed_calls();
  before_engine_call();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, open_flags(access), kStoreFiles);
  Connection conn(raw);  // closes on every failure path below
  if (rc != SQLITE_OK) {
    // A connection that did not open names no file of its own.
    DbError failed = sqlite_error(raw, rc);
    if (auto* engine = std::get_if<dberr::Sqlite>(&failed.value); engine != nullptr && engine->file.empty())
      engine->file = name;
    return std::unexpected(std::move(failed));
  }
  // The engine falls back to reading a file it may not write; such a connection would not hold the store's lock.
  if (access != Access::copy && sqlite3_db_readonly(raw, "main") == 1) {
    const auto refused = take_failed_open();
    return std::unexpected(DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file for writing",
                                           refused ? refused->error : 0, name));
  }
  if (access != Access::create && access != Access::copy) VORLEK_TRY_VOID(holds_a_store(conn, name));

  if (auto r = apply_key(conn, key); !r) return std::unexpected(r.error());

  if (access == Access::read || access == Access::backup) {
    if (auto r = conn.execute_batch("PRAGMA query_only = 1;"); !r) return std::unexpected(r.error());
  }
  if (access == Access::write || access == Access::create) {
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
  std::optional<DbError> stopped;  // a check may list what it found and then fail
  std::optional<FailedCall> failed;  // the first call that failed while the check read
  for (;;) {
    auto row = stmt->step();
    if (!failed) failed = failed_call();
    if (!row) {
      stopped = std::move(row.error());
      break;
    }
    if (!*row) break;
    rows.push_back(stmt->text(0));
  }
  const bool ok = rows.size() == 1 && rows[0] == "ok";
  if (stopped && (rows.empty() || ok)) return std::unexpected(std::move(*stopped));
  if (ok) return CheckResult{true, {}};
  if (rows.empty()) return CheckResult{false, {}};
  CheckResult result;
  int unjudged = 0;
  std::string unjudged_row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) result.detail += "; ";
    result.detail += rows[i];
    if (unjudged == 0 && (unjudged = unjudged_page_code(rows[i])) != 0) unjudged_row = rows[i];
  }
  // Pages the check could not get, and a system call that failed while it read, are no finding about the file.
  if (unjudged == 0 && !failed) return result;
  const int code = unjudged != 0 ? unjudged : SQLITE_IOERR;
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  std::string file = name != nullptr ? name : "";
  if (failed && !failed->path.empty()) file = failed->path;
  std::string message = sqlite3_errstr(code);
  message += unjudged != 0 ? ": " + unjudged_row : " while the check read the file";
  return std::unexpected(DbError::sqlite(code & 0xff, code, std::move(message), failed ? failed->error : 0, file));
}

}  // namespace db
