#pragma once
// A thin owning wrapper over the SQLCipher C interface.
#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/error.hpp"

namespace db {

// A BLOB parameter.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

class StatementCache;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  // A statement that goes back to its connection's cache, reset, instead of being finalized.
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<StatementCache> cache, std::string sql)
      : stmt_(stmt), db_(db), cache_(std::move(cache)), sql_(std::move(sql)) {}
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), cache_(std::move(o.cache_)), sql_(std::move(o.sql_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* raw() const { return stmt_; }

  // Parameters count from 1, as in SQL (?1, ?2 ...).
  std::expected<void, DbError> bind(int index, std::nullptr_t);
  std::expected<void, DbError> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  std::expected<void, DbError> bind(int index, std::int64_t v);
  std::expected<void, DbError> bind(int index, double v);
  std::expected<void, DbError> bind(int index, std::string_view v);
  std::expected<void, DbError> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  std::expected<void, DbError> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  std::expected<void, DbError> bind(int index, Blob v);
  std::expected<void, DbError> bind(int index, bool v) { return bind(index, std::int64_t{v ? 1 : 0}); }
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t>)
  std::expected<void, DbError> bind(int index, I v) {
    return bind(index, static_cast<std::int64_t>(v));
  }
  template <class T>
  std::expected<void, DbError> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, nullptr);
    return bind(index, *v);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... A>
  std::expected<void, DbError> bind_all(const A&... args) {
    std::expected<void, DbError> r;
    int i = 0;
    ((r.has_value() ? (r = bind(++i, args), 0) : 0), ...);
    return r;
  }

  // Runs to the next row: true when a row is ready, false when done.
  std::expected<bool, DbError> step();
  // Steps once more and expects the statement to be done.
  std::expected<void, DbError> run();
  void reset();

  int column_count() const;
  int column_type(int i) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL ...
  std::string column_name(int i) const;
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  std::int64_t integer(int i) const;
  double real(int i) const;
  std::string text(int i) const;  // converts as SQLite does; NULL gives ""

 private:
  void let_go();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::string sql_;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), commit_unknown_(o.commit_unknown_) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // Gives up ownership: the caller closes the handle. Cached statements are finalized first.
  sqlite3* release();

  // The connection's last SQLite failure as a DbError.
  DbError last_error() const;

  // Runs a batch of statements separated by semicolons.
  std::expected<void, DbError> execute_batch(std::string_view sql);
  // Statements are kept once prepared and handed out again for the same text while idle.
  std::expected<Statement, DbError> prepare(std::string_view sql);

  // Runs one statement with its parameters and answers the number of rows it changed.
  template <class... A>
  std::expected<std::int64_t, DbError> execute(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return changes();
  }

  // Runs one statement with its parameters when the number of changed rows does not matter.
  template <class... A>
  std::expected<void, DbError> run(std::string_view sql, const A&... args) {
    auto changed = execute(sql, args...);
    if (!changed) return std::unexpected(changed.error());
    return {};
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  // Set by a COMMIT whose outcome is unknown (db::commit): only the store's next open decides it, and nothing more
  // is written through this connection.
  bool commit_unknown() const { return commit_unknown_; }
  void mark_commit_unknown() { commit_unknown_ = true; }

 private:
  void drop_cache();

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  bool commit_unknown_ = false;
};

// The error SQLite reports for a result code on a connection, with the system's error of the call that failed
// behind it (db/failed_calls.hpp) and the file that call was on.
DbError sqlite_error(sqlite3* db, int rc);
// The same with a message of the caller's (sqlite3_exec's own).
DbError sqlite_error(sqlite3* db, int rc, std::string message);

// Forgets what the last call into the engine on this thread left of its failed opens and calls: before each call
// into the engine, so that an error built after it reads that call's.
void before_engine_call();

}  // namespace db
