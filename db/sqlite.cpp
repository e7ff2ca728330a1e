#include "db/sqlite.hpp"

#include <vector>

#include "db/failed_calls.hpp"
#include "db/failed_opens.hpp"

namespace db {

// Idle prepared statements of one connection, most recently used last. Used by the one thread that
// holds the connection at a time, so it needs no lock.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  ~StatementCache() { close(); }

  // An idle statement compiled from exactly this text, or null.
  sqlite3_stmt* take(std::string_view sql, std::string& key) {
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->sql != sql) continue;
      sqlite3_stmt* stmt = it->stmt;
      key = std::move(it->sql);
      idle_.erase(std::next(it).base());
      return stmt;
    }
    return nullptr;
  }

  void put(sqlite3_stmt* stmt, std::string sql) {
    if (!open_) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (idle_.size() == kCapacity) {
      sqlite3_finalize(idle_.front().stmt);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(sql), stmt});
  }

  // Finalizes the idle statements; statements still in use are finalized when they are let go.
  void close() {
    open_ = false;
    for (auto& e : idle_) sqlite3_finalize(e.stmt);
    idle_.clear();
  }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::vector<Entry> idle_;
  bool open_ = true;
};

DbError sqlite_error(sqlite3* db, int rc) {
  return sqlite_error(db, rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void before_engine_call() {
  forget_failed_open();
  forget_failed_call();
}

DbError sqlite_error(sqlite3* db, int rc, std::string message) {
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // sqlite3_errmsg can lag behind rc after some calls; trust rc for the codes.
  int code = rc & 0xff;
  const char* name = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  std::string file = name != nullptr ? name : "";
  int system_errno = 0;
  const auto refused = take_failed_open();
  // The call of this statement that failed, with its own error and file (the log, a copy ...).
  const auto call = failed_call();
  const auto as_the_call_failed = [&] {
    if (!call) return false;
    system_errno = call->error;
    if (!call->path.empty()) file = call->path;
    return true;
  };
  switch (code) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
      // The engine's read-only retry of a file it could not open for writing answers for the file instead.
      if (refused) {
        system_errno = refused->error;
        file = refused->path;
        break;
      }
      if (code == SQLITE_READONLY) {
        as_the_call_failed();
        break;
      }
      [[fallthrough]];
    case SQLITE_IOERR:
      // Where no call of ours failed (a file layer of another), the engine's error of this failure.
      if (!as_the_call_failed()) system_errno = db != nullptr ? sqlite3_system_errno(db) : 0;
      break;
    case SQLITE_FULL:
      as_the_call_failed();
      // A write that wrote nothing and gave no error is what the engine calls a full disk; the disk did not say so.
      if (call && call->error == 0 && (call->code & 0xff) == SQLITE_FULL) {
        code = SQLITE_IOERR;
        extended = SQLITE_IOERR_WRITE;
        message = std::string(sqlite3_errstr(SQLITE_IOERR)) + ": a write wrote no bytes and gave no error";
      }
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      // A read the disk refused (EIO) reaches the caller as a malformed page.
      as_the_call_failed();
      break;
    default:
      break;
  }
  return DbError::sqlite(code, (extended & 0xff) == code ? extended : rc, std::move(message), system_errno,
                         std::move(file));
}

void Statement::let_go() {
  if (stmt_ == nullptr) return;
  if (cache_)
    cache_->put(stmt_, std::move(sql_));
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  cache_.reset();
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    let_go();
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    sql_ = std::move(o.sql_);
  }
  return *this;
}

Statement::~Statement() { let_go(); }

namespace {
std::expected<void, DbError> check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  return {};
}

// What follows the first statement, past white space, comments and empty statements; empty when nothing does.
std::string_view statement_after(std::string_view rest) {
  std::size_t at = 0;
  while (at < rest.size()) {
    const char c = rest[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++at;
    } else if (rest.substr(at, 2) == "--") {
      const std::size_t end = rest.find('\n', at);
      at = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.substr(at, 2) == "/*") {
      // SQLite lets a block comment run to the end of the text.
      const std::size_t end = rest.find("*/", at + 2);
      at = end == std::string_view::npos ? rest.size() : end + 2;
    } else {
      return rest.substr(at);
    }
  }
  return {};
}
}  // namespace

std::expected<void, DbError> Statement::bind(int index, std::nullptr_t) {
  return check_bind(db_, sqlite3_bind_null(stmt_, index));
}
std::expected<void, DbError> Statement::bind(int index, std::int64_t v) {
  return check_bind(db_, sqlite3_bind_int64(stmt_, index, v));
}
std::expected<void, DbError> Statement::bind(int index, double v) {
  return check_bind(db_, sqlite3_bind_double(stmt_, index, v));
}
std::expected<void, DbError> Statement::bind(int index, std::string_view v) {
  // An empty view may carry a null pointer, which SQLite would store as NULL.
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                                             SQLITE_UTF8));
}
std::expected<void, DbError> Statement::bind(int index, Blob v) {
  // A null pointer would bind NULL; an empty blob stays an empty blob.
  if (v.bytes.empty()) return check_bind(db_, sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
}

std::expected<bool, DbError> Statement::step() {
  before_engine_call();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc));
}

std::expected<void, DbError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n != nullptr ? n : "";
}
std::int64_t Statement::integer(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::real(int i) const { return sqlite3_column_double(stmt_, i); }
std::string Statement::text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

void Connection::drop_cache() {
  if (cache_) cache_->close();
  cache_.reset();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    drop_cache();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    commit_unknown_ = o.commit_unknown_;
  }
  return *this;
}

Connection::~Connection() {
  drop_cache();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

sqlite3* Connection::release() {
  drop_cache();
  return std::exchange(db_, nullptr);
}

DbError Connection::last_error() const { return sqlite_error(db_, sqlite3_errcode(db_)); }

std::expected<void, DbError> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* err = nullptr;
  before_engine_call();
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(sqlite_error(db_, rc, std::move(msg)));
  }
  return {};
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
  if (cache_) {
    std::string key;
    if (sqlite3_stmt* idle = cache_->take(sql, key)) return Statement(idle, db_, cache_, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  before_engine_call();
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  if (stmt == nullptr) return std::unexpected(DbError::access("the statement is empty"));
  // SQLite compiles only the first statement; a second one would never run.
  const auto consumed = static_cast<std::size_t>(tail - sql.data());
  if (!statement_after(sql.substr(consumed)).empty()) {
    sqlite3_finalize(stmt);
    return std::unexpected(DbError::access("more than one statement in one text"));
  }
  if (!cache_) return Statement(stmt, db_);
  return Statement(stmt, db_, cache_, std::string(sql));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace db
