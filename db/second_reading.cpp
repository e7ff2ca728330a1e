#include "db/second_reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "db/failed_calls.hpp"
#include "db/failed_opens.hpp"
#include "records/secure.hpp"
#include "records/try.hpp"

namespace db {

namespace fs = std::filesystem;

struct StoreOnRecord::Entry {
  std::string path;  // as the engine names it
  std::array<std::uint8_t, 32> key{};
  ~Entry() { secure::wipe(key.data(), key.size()); }
};

namespace {

// The file layer of every other connection to a live store: the judge shares the process's lock and log index.
constexpr const char* kLiveFiles = kStoreFiles;

// "file://" + the absolute path, every byte but letters, digits and "-._~/" percent-encoded.
std::expected<std::string, DbError> file_uri(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(DbError::io(platform::IoError::from_code(ec)));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : absolute.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xf]);
    }
  }
  return uri;
}

// A connection that only reads, not keyed yet. A copy is opened "immutable": no lock is taken and no journal or
// log beside it is read, so the file alone is judged. The live store is opened as its readers are, and leaves the
// log as it is when it is the last to close.
std::expected<Connection, DbError> open_for_reading(const fs::path& path, Reading how) {
  std::string name = path.string();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  const char* files = kLiveFiles;
  if (how == Reading::copy) {
    VORLEK_TRY(const std::string uri, file_uri(path));
    name = uri + "?immutable=1";
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    files = nullptr;
  }
  keep_failed_opens();
  keep_failed_calls();
  before_engine_call();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, files);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    DbError failed = sqlite_error(raw, rc);
    if (auto* engine = std::get_if<dberr::Sqlite>(&failed.value); engine != nullptr && engine->file.empty())
      engine->file = path.string();
    return std::unexpected(std::move(failed));
  }
  if (how == Reading::copy) return conn;
  // A connection the engine could open only for reading would not share the process's lock.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    const auto refused = take_failed_open();
    return std::unexpected(DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file for writing",
                                           refused ? refused->error : 0, path.string()));
  }
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  VORLEK_TRY_VOID(conn.execute_batch("PRAGMA query_only = 1; PRAGMA busy_timeout = 5000;"));
  return conn;
}

std::expected<std::int64_t, DbError> number(Connection& conn, std::string_view sql) {
  VORLEK_TRY(auto stmt, conn.prepare(sql));
  VORLEK_TRY(const bool row, stmt.step());
  if (!row) return std::unexpected(DbError::access("no row from: " + std::string(sql)));
  return stmt.integer(0);
}

// The pages SQLCipher's page check reads: the whole pages of the file but the one holding the lock byte.
std::expected<std::int64_t, DbError> pages_checked(Connection& conn) {
  VORLEK_TRY(const std::int64_t page_size, number(conn, "PRAGMA cipher_page_size"));
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || page_size <= 0)
    return std::unexpected(DbError::access("the file's size is not known"));
  before_engine_call();
  if (const int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK)
    return std::unexpected(sqlite_error(conn.raw(), rc));
  const std::int64_t pages = size / page_size;
  constexpr std::int64_t kLockByte = 0x40000000;
  return pages > kLockByte / page_size ? pages - 1 : pages;
}

std::string first_and_more(const std::vector<std::string>& rows) {
  if (rows.size() == 1) return rows.front();
  return rows.front() + " and " + std::to_string(rows.size() - 1) + " more";
}

// Every page read as it lies and verified against the key, where a page that does not verify and a page that
// could not be hashed for want of memory differ (the engine's own reads of pages answer both alike). A read that
// failed, or gave fewer bytes than the file holds, judges nothing. None when every page verifies.
std::expected<std::optional<Finding>, DbError> verify_pages(Connection& conn, const fs::path& path) {
  std::vector<std::string> unverified;
  std::string cut, unread, unhashed;
  std::optional<FailedCall> failed;  // the first call that failed while the pages were read
  {
    VORLEK_TRY(auto pages, conn.prepare("PRAGMA cipher_integrity_check"));
    for (;;) {
      VORLEK_TRY(const bool row, pages.step());
      if (!failed) failed = failed_call();
      if (!row) break;
      std::string text = pages.text(0);
      if (text.starts_with("HMAC verification failed")) {
        unverified.push_back(std::move(text));
      } else if (text.find("invalid size") != std::string::npos) {
        cut = std::move(text);
      } else if (text.starts_with("error reading")) {
        if (unread.empty()) unread = std::move(text);
      } else if (unhashed.empty()) {
        unhashed = std::move(text);
      }
    }
  }
  if (!unread.empty()) {
    // A read that failed keeps its system error; one that gave fewer bytes than asked leaves none.
    if (failed && failed->error != 0)
      return std::unexpected(DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_READ, "disk I/O error: " + unread,
                                             failed->error, failed->path.empty() ? path.string() : failed->path));
    return std::unexpected(DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_SHORT_READ,
                                           "disk I/O error: a read inside the file gave fewer bytes than asked (" +
                                               unread + ")",
                                           0, path.string()));
  }
  if (!unhashed.empty())
    return std::unexpected(DbError::sqlite(SQLITE_NOMEM, SQLITE_NOMEM, "out of memory: " + unhashed, 0, path.string()));
  if (unverified.empty() && cut.empty()) return std::nullopt;
  if (!unverified.empty() && unverified.front() == "HMAC verification failed for page 1") {
    VORLEK_TRY(const std::int64_t pages, pages_checked(conn));
    if (static_cast<std::int64_t>(unverified.size()) >= pages)
      return Finding{Finding::Kind::key_refused, "no page of the file verifies with the key"};
  }
  std::string detail = unverified.empty() ? cut : first_and_more(unverified);
  if (!unverified.empty() && !cut.empty()) detail += "; " + cut;
  return Finding{Finding::Kind::unsound, std::move(detail)};
}

// Two readings of one file that do not agree: what the disk gave once is not what the file holds.
DbError readings_differ(const fs::path& path) {
  return DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_READ, "disk I/O error: the file read differently a second time",
                         0, path.string());
}

struct Records {
  std::mutex mutex;  // guards entries
  std::vector<const StoreOnRecord::Entry*> entries;
};

Records& records() {
  static auto* all = new Records;  // never destroyed: a store may close after static destruction began
  return *all;
}

// The absolute path with links resolved, as the engine names its files.
std::string engine_name(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(path, ec);
  if (ec) full = fs::absolute(path, ec).lexically_normal();
  return ec ? path.string() : full.string();
}

const std::string* claimed_file(const DbError& error) {
  if (const auto* refused = error.get<dberr::KeyRejected>()) return &refused->file;
  if (const auto* engine = error.get<dberr::Sqlite>()) return &engine->file;
  return nullptr;
}

}  // namespace

std::expected<Finding, DbError> read_file(const fs::path& path, DatabaseKey key, Reading how, std::string_view check) {
  VORLEK_TRY(auto conn, open_for_reading(path, how));
  VORLEK_TRY_VOID(set_key(conn, key));
  VORLEK_TRY(auto pages, verify_pages(conn, path));
  // A copy's file is all there is of it. The live store's file may hold a page a checkpoint left torn whose
  // current version is in the log: its structure, read through the log, decides.
  if (pages && (how == Reading::copy || pages->kind == Finding::Kind::key_refused)) return std::move(*pages);
  auto checked = run_check_pragma(conn, check);
  if (!checked) {
    if (!claims_of_file(checked.error())) return std::unexpected(std::move(checked.error()));
    checked = CheckResult{false, checked.error().message()};
  }
  if (checked->sound) return Finding{};
  std::string detail = pages ? pages->detail + "; " + checked->detail : std::move(checked->detail);
  return Finding{Finding::Kind::unsound, std::move(detail)};
}

bool claims_of_file(const DbError& error) {
  if (error.is<dberr::KeyRejected>()) return true;
  const auto* engine = error.get<dberr::Sqlite>();
  return engine != nullptr && (engine->code == SQLITE_CORRUPT || engine->code == SQLITE_NOTADB) &&
         engine->system_errno == 0;
}

DbError read_claim_again(DbError claim, const fs::path& path, DatabaseKey key, Reading how, std::string_view check) {
  auto second = read_file(path, key, how, check);
  if (!second) return std::move(second.error());
  const bool refused = claim.is<dberr::KeyRejected>();
  switch (second->kind) {
    case Finding::Kind::unsound:
      if (!refused) return claim;
      // The key opens the other pages: the first one is damaged.
      return DbError::sqlite(SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database: " + second->detail, 0,
                             path.string());
    case Finding::Kind::key_refused:
      if (refused) return claim;
      break;
    case Finding::Kind::sound:
      break;
  }
  return readings_differ(path);
}

std::expected<CheckResult, DbError> read_finding_again(CheckResult first, const fs::path& path, DatabaseKey key,
                                                       Reading how, std::string_view check) {
  auto second = read_file(path, key, how, check);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->kind == Finding::Kind::unsound) return first;
  return std::unexpected(readings_differ(path));
}

StoreOnRecord::StoreOnRecord(const fs::path& store, DatabaseKey key) : entry_(std::make_unique<Entry>()) {
  entry_->path = engine_name(store);
  std::ranges::copy(key, entry_->key.begin());
  auto& all = records();
  const std::lock_guard lock(all.mutex);
  all.entries.push_back(entry_.get());
}

StoreOnRecord::~StoreOnRecord() {
  auto& all = records();
  const std::lock_guard lock(all.mutex);
  std::erase(all.entries, entry_.get());
}

DbError read_again(DbError error, const fs::path& store, DatabaseKey key) {
  if (!claims_of_file(error)) return error;
  return read_claim_again(std::move(error), store, key, Reading::live, "PRAGMA quick_check");
}

DbError read_again(DbError error) {
  if (!claims_of_file(error)) return error;
  const std::string* file = claimed_file(error);
  if (file == nullptr || file->empty()) return error;
  const std::string name = engine_name(*file);
  secure::KeyCopy key;
  {
    auto& all = records();
    const std::lock_guard lock(all.mutex);
    const auto kept = std::ranges::find_if(all.entries, [&](const StoreOnRecord::Entry* e) { return e->path == name; });
    if (kept == all.entries.end()) return error;
    key.bytes = (*kept)->key;
  }
  const fs::path store = *file;
  return read_again(std::move(error), store, DatabaseKey(key.bytes));
}

}  // namespace db
