#include "db/commit.hpp"

#include <cstdint>
#include <utility>

#include "db/failed_calls.hpp"

namespace db {

namespace {

// Empties the log into the store, cuts it to nothing and flushes it, all through the engine. Then no frame of a
// failed commit is left for a later open to replay. False when any of it fails, or a reader still uses the log.
bool log_emptied(Connection& conn) {
  int frames = -1;
  int copied = -1;
  before_engine_call();
  if (sqlite3_wal_checkpoint_v2(conn.raw(), "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied) != SQLITE_OK ||
      frames != 0)
    return false;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr)
    return false;
  sqlite3_int64 size = -1;
  return log->pMethods->xFileSize(log, &size) == SQLITE_OK && size == 0 &&
         log->pMethods->xSync(log, SQLITE_SYNC_FULL) == SQLITE_OK;
}

}  // namespace

std::expected<void, DbError> commit(Connection& conn) {
  const bool changes = sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_WRITE;
  const std::uint64_t taken_before = log_writes_taken();
  auto committed = conn.execute_batch("COMMIT");
  if (committed) return {};
  const bool reached_log = log_writes_taken() != taken_before;
  const bool refused = conn.in_transaction() || !changes || !reached_log;
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  DbError failure = std::move(committed.error());
  const auto* engine = failure.get<dberr::Sqlite>();
  if (refused || engine == nullptr || log_emptied(conn)) return std::unexpected(std::move(failure));
  conn.mark_commit_unknown();
  return std::unexpected(DbError{dberr::MayHaveBeenKept{*engine}});
}

}  // namespace db
