#include "core/database.hpp"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/mark_slots.hpp"
#include "db/second_reading.hpp"
#include "records/secure.hpp"

namespace database {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

errors::PosError lock_poisoned_error() {
  return errors::PosError{errors::kinds::Database{"database_lock_poisoned", "a database lock was poisoned by a crash"}};
}

namespace {

constexpr std::size_t kPooledReaders = 2;
constexpr std::uint64_t kNoFloor = std::numeric_limits<std::uint64_t>::max();
constexpr auto kDiskCacheFor = std::chrono::seconds(30);

using errors::from_db;

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : path; }

std::expected<db::Connection, db::DbError> open_unkeyed_in_memory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) return std::unexpected(db::sqlite_error(raw, rc));
  return conn;
}

// Whether a COMMIT that failed may have left its frames whole in the log, for the next start to replay. The engine
// writes a commit's frames in order, the commit frame last, then flushes the log, then indexes the frames in
// memory. A write that failed or did not fit leaves the commit frame unwritten or torn (a frame counts only when
// its checksum matches its page, which the cipher writes with a fresh IV each time), so none of it is replayed; a
// failed flush, or memory running out after it, leaves it whole. Any other failure counts as one that may have.
bool may_have_reached_log(const db::DbError& error) {
  const auto* engine = error.get<db::dberr::Sqlite>();
  if (engine == nullptr) return true;
  if (engine->code == SQLITE_FULL) return false;
  switch (engine->extended_code) {
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
      return false;
    default:
      return true;
  }
}

// After such a failure: empties the log into the store, cuts it to nothing and flushes it, all through the engine.
// Then no frame of the failed commit is left for a later start to replay. False when any of it fails, or a reader
// still uses the log.
bool log_emptied(db::Connection& writer) {
  int frames = -1;
  int copied = -1;
  if (sqlite3_wal_checkpoint_v2(writer.raw(), "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied) != SQLITE_OK ||
      frames != 0)
    return false;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(writer.raw(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr)
    return false;
  sqlite3_int64 size = -1;
  return log->pMethods->xFileSize(log, &size) == SQLITE_OK && size == 0 &&
         log->pMethods->xSync(log, SQLITE_SYNC_FULL) == SQLITE_OK;
}

// The receipt of the first sale past the row `last_sale`, read inside the write that recorded it.
std::expected<std::optional<std::string>, db::DbError> receipt_written(db::Connection& writer, std::int64_t last_sale) {
  auto stmt = writer.prepare("SELECT receipt_number FROM sales WHERE rowid > ?1 ORDER BY rowid LIMIT 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind(1, last_sale); !bound) return std::unexpected(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  return stmt->text(0);
}

}  // namespace

// The idle reader connections. A returned reader bumps `returns` so that a waiter can tell a return
// that came while it was not yet waiting from a plain time-out.
class ReaderPool {
 public:
  guarded::PoisonMutex mutex;  // guards idle
  std::vector<db::Connection> idle;

  // Called with `mutex` held.
  std::uint64_t returns_so_far() {
    std::lock_guard lock(signal_mutex_);
    return returns_;
  }
  // Called with `mutex` held, after a connection joined `idle`.
  void signal_return() {
    {
      std::lock_guard lock(signal_mutex_);
      ++returns_;
    }
    reader_returned_.notify_one();
  }
  // Called without `mutex`. True when a reader was returned since `seen`, false on a time-out.
  bool wait_for_return(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(signal_mutex_);
    return reader_returned_.wait_for(lock, limit, [&] { return returns_ != seen; });
  }

 private:
  std::mutex signal_mutex_;  // guards returns_
  std::condition_variable reader_returned_;
  std::uint64_t returns_ = 0;
};

ReaderGuard::ReaderGuard(std::shared_ptr<ReaderPool> pool, db::Connection conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

void ReaderGuard::drop() noexcept {
  if (!pool_) return;
  auto pool = std::move(pool_);
  if (!conn_) return;
  auto locked = pool->mutex.lock();
  if (!locked) {
    conn_ = db::Connection();  // the pool cannot be trusted; close instead
    return;
  }
  pool->idle.push_back(std::move(conn_));
  pool->signal_return();
}

struct Database::State {
  fs::path path;
  std::array<std::uint8_t, 32> key{};
  Options options;

  WriterGuard::Lock writer_mutex;  // guards writer; handed over in turn, so that a sale does not wait out a stream of sync writes
  std::optional<db::Connection> writer;

  struct Disk {
    std::optional<Clock::time_point> checked_at;  // none: not measured yet
    std::optional<std::uint64_t> last_free;        // none after a measurement: unknown
    std::uint64_t floor_bytes = 0;
  };
  guarded::PoisonMutex disk_mutex;  // guards disk
  Disk disk;

  struct Kept {
    fs::path file;
    CounterMarks marks;
    MarkSlots slots;  // where the marks go after each commit
  };
  guarded::PoisonMutex marks_mutex;  // guards marks; only ever taken with writer_mutex held
  std::optional<Kept> marks;

  // A commit whose outcome is unknown: the writer is refused until the store is opened again.
  struct Uncertain {
    std::optional<std::string> receipt_number;
  };
  std::optional<Uncertain> uncertain;  // guarded by writer_mutex

  bool standby = false;  // the unkeyed in-memory pair of open_in_memory
  // What a failure on the file's connections claims of it is read again with its key, once it opened the file.
  std::optional<db::StoreOnRecord> on_record;

  ~State() { secure::wipe(key.data(), key.size()); }
};

Database::Database(std::unique_ptr<State> state, std::shared_ptr<ReaderPool> pool)
    : state_(std::move(state)), pool_(std::move(pool)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

db::DatabaseKey Database::key() const { return db::DatabaseKey(state_->key); }

std::expected<Database, errors::PosError> Database::open(const fs::path& path, db::DatabaseKey key,
                                                         std::uint64_t floor_bytes, Options options) {
  return open_as(path, key, floor_bytes, std::move(options), db::Access::write);
}

std::expected<Database, errors::PosError> Database::create(const fs::path& path, db::DatabaseKey key,
                                                           std::uint64_t floor_bytes, Options options) {
  return open_as(path, key, floor_bytes, std::move(options), db::Access::create);
}

std::expected<Database, errors::PosError> Database::open_as(const fs::path& path, db::DatabaseKey key,
                                                            std::uint64_t floor_bytes, Options options,
                                                            db::Access access) {
  auto writer = db::open_connection(path, key, access);
  if (!writer)
    return std::unexpected(errors::open_failure(db::read_again(std::move(writer.error()), path, key), folder_of(path),
                                                options.free_disk_bytes));
  auto state = std::make_unique<State>();
  state->path = path;
  std::ranges::copy(key, state->key.begin());
  state->on_record.emplace(path, key);
  state->options = std::move(options);
  state->writer.emplace(std::move(*writer));
  state->disk.floor_bytes = floor_bytes;
  return Database(std::move(state), std::make_shared<ReaderPool>());
}

std::expected<Database, errors::PosError> Database::open_in_memory(const fs::path& path, db::DatabaseKey key,
                                                                   Options options) {
  auto writer = open_unkeyed_in_memory();
  if (!writer) return std::unexpected(from_db(std::move(writer.error())));
  auto reader = open_unkeyed_in_memory();
  if (!reader) return std::unexpected(from_db(std::move(reader.error())));
  auto state = std::make_unique<State>();
  state->path = path;
  std::ranges::copy(key, state->key.begin());
  state->options = std::move(options);
  state->writer.emplace(std::move(*writer));
  state->disk.floor_bytes = kNoFloor;
  state->standby = true;
  auto pool = std::make_shared<ReaderPool>();
  pool->idle.push_back(std::move(*reader));
  return Database(std::move(state), std::move(pool));
}

std::expected<void, errors::PosError> Database::fill_reader_pool() {
  auto locked = pool_->mutex.lock();
  if (!locked) return std::unexpected(lock_poisoned_error());
  bool added = false;
  while (pool_->idle.size() < kPooledReaders) {
    auto conn = db::open_connection(state_->path, state_->key, db::Access::read);
    if (!conn)
      return std::unexpected(errors::open_failure(db::read_again(std::move(conn.error()), state_->path, state_->key),
                                                  folder_of(state_->path), state_->options.free_disk_bytes));
    pool_->idle.push_back(std::move(*conn));
    added = true;
  }
  if (added) pool_->signal_return();
  return {};
}

std::expected<ReaderGuard, errors::PosError> Database::reader() {
  auto first = pool_->mutex.lock();
  if (!first) return std::unexpected(lock_poisoned_error());
  std::optional<guarded::PoisonMutex::Guard> held(std::move(*first));
  for (;;) {
    if (!pool_->idle.empty()) {
      db::Connection conn = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      held.reset();
      return ReaderGuard(pool_, std::move(conn));
    }
    const std::uint64_t seen = pool_->returns_so_far();
    held.reset();
    const bool returned = pool_->wait_for_return(seen, state_->options.reader_wait);
    auto again = pool_->mutex.lock();
    if (!again) return std::unexpected(lock_poisoned_error());
    held.emplace(std::move(*again));
    // Woken by a return that another reader took first: a full wait again.
    if (!pool_->idle.empty() || returned) continue;
    held.reset();
    auto conn = db::open_connection(state_->path, state_->key, db::Access::read);
    if (!conn) return std::unexpected(from_db(std::move(conn.error())));
    return ReaderGuard(pool_, std::move(*conn));
  }
}

std::optional<ReaderGuard> Database::idle_reader() {
  if (state_->standby) return std::nullopt;
  auto locked = pool_->mutex.lock();
  if (!locked || pool_->idle.empty()) return std::nullopt;
  db::Connection conn = std::move(pool_->idle.back());
  pool_->idle.pop_back();
  return ReaderGuard(pool_, std::move(conn));
}

std::expected<WriterGuard, errors::PosError> Database::lock_writer() {
  auto locked = state_->writer_mutex.lock();
  if (!locked) return std::unexpected(lock_poisoned_error());
  if (state_->uncertain)
    return std::unexpected(errors::PosError{errors::kinds::RestartRequired{state_->uncertain->receipt_number}});
  return WriterGuard(std::move(*locked), *state_->writer);
}

std::expected<std::optional<std::int64_t>, errors::PosError> Database::last_sale_row(db::Connection& writer) {
  auto stmt = writer.prepare("SELECT max(rowid) FROM sales");
  auto row = stmt ? stmt->step() : std::expected<bool, db::DbError>(std::unexpected(std::move(stmt.error())));
  if (!row) {
    // A read that ended the transaction fails the write; a store without sales names no receipt.
    if (!writer.in_transaction()) return std::unexpected(from_db(std::move(row.error())));
    return std::nullopt;
  }
  return *row && !stmt->is_null(0) ? stmt->integer(0) : 0;
}

std::expected<void, errors::PosError> Database::commit_write(db::Connection& writer,
                                                             std::optional<std::int64_t> last_sale,
                                                             const std::optional<CounterMarks>& counters) {
  std::optional<std::string> receipt;
  if (last_sale) {
    auto read = receipt_written(writer, *last_sale);
    if (read) {
      receipt = std::move(*read);
    } else if (!writer.in_transaction()) {
      return std::unexpected(from_db(std::move(read.error())));
    }
  }
  // A transaction that changed nothing leaves nothing in the log, whatever its COMMIT answers.
  const bool changes = sqlite3_txn_state(writer.raw(), "main") == SQLITE_TXN_WRITE;
  auto committed = writer.execute_batch("COMMIT");
  if (committed) return {};
  // Still open after it, the transaction was not committed (a deferred check failed, another holder of the store).
  const bool refused = writer.in_transaction() || !changes || !may_have_reached_log(committed.error());
  detail::rollback_if_open(writer);
  errors::PosError failure = from_db(std::move(committed.error()));
  if (refused || log_emptied(writer)) return std::unexpected(std::move(failure));
  // The receipt number it took is not handed out again, whichever way the next start decides.
  save_counter_marks(counters);
  state_->uncertain = State::Uncertain{receipt};
  SPDLOG_ERROR("a commit may have been kept; no write until the store is opened again receipt={} error={}",
               receipt.value_or("none"), failure.message());
  return std::unexpected(
      errors::PosError{errors::kinds::MayHaveBeenKept{failure.serialize(), std::move(receipt)}});
}

namespace detail {

std::expected<void, errors::PosError> begin(db::Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(from_db(std::move(r.error())));
  return {};
}

std::expected<void, errors::PosError> commit(db::Connection& conn) {
  auto r = conn.execute_batch("COMMIT");
  if (r) return {};
  rollback_if_open(conn);
  return std::unexpected(from_db(std::move(r.error())));
}

void rollback_if_open(db::Connection& conn) noexcept {
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

}  // namespace detail

std::expected<void, errors::PosError> Database::check_disk_space() {
  auto locked = state_->disk_mutex.lock();
  if (!locked) return std::unexpected(lock_poisoned_error());
  auto& disk = state_->disk;
  const fs::path folder = folder_of(state_->path);
  const auto now = state_->options.now();

  bool measure = !disk.checked_at.has_value();
  if (!measure) {
    const auto elapsed = now < *disk.checked_at ? Clock::duration::zero() : now - *disk.checked_at;
    measure = std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kDiskCacheFor;
  }
  if (!measure && disk.last_free) {
    // Twice a floor above the signed range would overflow: such a floor always measures again.
    const bool huge_floor = disk.floor_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    measure = huge_floor || *disk.last_free <= 2 * disk.floor_bytes;
  }
  if (measure) {
    disk.last_free = state_->options.free_disk_bytes(folder);
    disk.checked_at = now;
  }

  if (!disk.last_free) {
    if (disk.floor_bytes == kNoFloor) return std::unexpected(errors::PosError{errors::kinds::DiskFull{0}});
    return {};
  }
  if (*disk.last_free < disk.floor_bytes) {
    errors::kinds::DiskFull full{*disk.last_free};
    // The stand-by's floor refuses every write; its text stays the host's.
    if (disk.floor_bytes != kNoFloor) full.floor_bytes = disk.floor_bytes;
    return std::unexpected(errors::PosError{full});
  }
  return {};
}

std::expected<CounterMarks, errors::PosError> Database::reconcile_counters(const fs::path& counters_file) {
  // Run as a device opens: a full or failing disk is the open's failure.
  const fs::path folder = folder_of(counters_file);
  const auto store_failure = [&](db::DbError error) {
    return errors::open_failure(db::read_again(std::move(error), state_->path, state_->key), folder,
                                state_->options.free_disk_bytes);
  };
  const auto file_failure = [&](MarksFileError failed) {
    return errors::file_failure(failed.error, failed.file, state_->options.free_disk_bytes);
  };
  if (auto unreadable = unreadable_marks(counters_file)) return std::unexpected(file_failure(std::move(*unreadable)));
  const CounterMarks file_marks = load_kept_marks(counters_file).value_or(CounterMarks{});
  MarkSlots slots = MarkSlots::read(counters_file);
  auto writer = lock_writer();
  if (!writer) return std::unexpected(std::move(writer.error()));
  db::Connection& conn = writer->connection();
  if (auto raised = raise_counters(conn, file_marks); !raised) return std::unexpected(store_failure(raised.error()));
  auto current = read_counters(conn);
  if (!current) return std::unexpected(store_failure(std::move(current.error())));
  // A counter the database cannot hold (its row is missing) must not take its mark down with it.
  const CounterMarks marks = highest(*current, file_marks);
  if (auto written = write_counter_marks(counters_file, marks); !written)
    return std::unexpected(file_failure(std::move(written.error())));
  // Both slots get these marks, so each exists at its size before the first commit writes one in place.
  for (int i = 0; i < 2; ++i)
    if (auto written = slots.write(marks); !written) return std::unexpected(file_failure(std::move(written.error())));
  auto locked = state_->marks_mutex.lock();
  if (!locked) return std::unexpected(lock_poisoned_error());
  state_->marks = State::Kept{counters_file, marks, std::move(slots)};
  return *current;
}

void Database::save_counter_marks(db::Connection& writer) { save_counter_marks(counters_to_mark(writer)); }

std::optional<CounterMarks> Database::counters_to_mark(db::Connection& writer) {
  {
    auto locked = state_->marks_mutex.lock();
    if (!locked || !state_->marks) return std::nullopt;
  }
  auto current = read_counters(writer);
  if (!current) return std::nullopt;
  return *current;
}

void Database::save_counter_marks(const std::optional<CounterMarks>& current) {
  if (!current) return;
  auto locked = state_->marks_mutex.lock();
  if (!locked || !state_->marks) return;
  if (!passes(*current, state_->marks->marks)) return;
  const CounterMarks next = highest(*current, state_->marks->marks);
  if (auto written = state_->marks->slots.write(next); !written) {
    SPDLOG_ERROR("could not save the receipt and sequence high-water marks file={} error={}",
                 written.error().file.string(), written.error().error.message());
    return;
  }
  state_->marks->marks = next;
}

std::expected<void, errors::PosError> Database::close() && {
  // Taken out first, so the locks below are released before the state goes.
  const std::unique_ptr<State> state = std::move(state_);
  const std::shared_ptr<ReaderPool> pool = std::move(pool_);
  auto forget = [&] {
    state->writer.reset();
    secure::wipe(state->key.data(), state->key.size());
  };

  {
    auto locked = pool->mutex.lock();
    if (!locked) {
      forget();
      return std::unexpected(lock_poisoned_error());
    }
    std::vector<db::Connection> idle = std::move(pool->idle);
    pool->idle.clear();
  }  // the idle readers close here; lent ones close when their guards drop

  auto writer = state->writer_mutex.lock();
  if (!writer) {
    forget();
    return std::unexpected(lock_poisoned_error());
  }
  (void)state->writer->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");

  // sqlite3_close (not the wrapper's deferred close) so that a failure to close can be reported.
  sqlite3* raw = state->writer->release();
  const int rc = sqlite3_close(raw);
  if (rc != SQLITE_OK) {
    db::DbError failure = db::sqlite_error(raw, rc);
    sqlite3_close_v2(raw);  // closes once its last statement is finalized
    forget();
    return std::unexpected(from_db(std::move(failure)));
  }
  forget();
  return {};
}

}  // namespace database
