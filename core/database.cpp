#include "core/database.hpp"

#include <sqlite3.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/mark_slots.hpp"
#include "db/commit.hpp"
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

// How a file of the store stands: a second reading's finding holds while the store and its log stand as they did.
struct FileMark {
  bool there = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileMark&) const = default;
};
using StoreMarks = std::array<FileMark, 2>;  // the store, its log

// None when a file cannot be looked at.
std::optional<StoreMarks> store_marks(const fs::path& store) {
  StoreMarks marks;
  const std::array<fs::path, 2> files{store, fs::path(store.string() + "-wal")};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st {};
    if (::stat(files[i].c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    marks[i] = FileMark{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return marks;
}

// Whether the engine's name for a file and the store's path name the same file.
bool same_file(const std::string& named, const fs::path& store) {
  std::error_code ec;
  return fs::equivalent(named, store, ec) && !ec;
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
  guarded::PoisonMutex mutex;  // guards idle and filled
  std::vector<db::Connection> idle;
  // Filled once: a read then waits for a lent reader to come back. A pool never filled (a store found damaged
  // at open) has none to wait for, and each read opens its own when none is idle.
  bool filled = false;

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

  // The receipt of the sale a commit whose outcome is unknown recorded; from then on the writer is refused (its
  // connection says so) until the store is opened again.
  std::optional<std::string> uncertain_receipt;  // guarded by writer_mutex

  bool standby = false;  // the unkeyed in-memory pair of open_in_memory

  struct Judged {
    StoreMarks marks;
    db::Finding finding;
  };
  guarded::PoisonMutex reading_mutex;  // guards judged; held through a second reading, so that one runs at a time
  std::optional<Judged> judged;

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
  pool->filled = true;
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
  pool_->filled = true;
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
    if (pool_->filled) {
      const std::uint64_t seen = pool_->returns_so_far();
      held.reset();
      const bool returned = pool_->wait_for_return(seen, state_->options.reader_wait);
      auto again = pool_->mutex.lock();
      if (!again) return std::unexpected(lock_poisoned_error());
      held.emplace(std::move(*again));
      // Woken by a return that another reader took first: a full wait again.
      if (!pool_->idle.empty() || returned) continue;
    }
    held.reset();
    auto conn = db::open_connection(state_->path, state_->key, db::Access::read);
    if (!conn) return std::unexpected(from_db(judged_claim(std::move(conn.error()))));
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
  if (state_->writer->commit_unknown())
    return std::unexpected(errors::PosError{errors::kinds::RestartRequired{state_->uncertain_receipt}});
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
  auto committed = db::commit(writer);
  if (committed) return {};
  const auto* kept = committed.error().get<db::dberr::MayHaveBeenKept>();
  if (kept == nullptr) return std::unexpected(from_db(std::move(committed.error())));
  // The receipt number it took is not handed out again, whichever way the next start decides.
  save_counter_marks(counters);
  state_->uncertain_receipt = receipt;
  const errors::PosError cause = from_db(db::DbError{kept->cause});
  SPDLOG_ERROR("a commit may have been kept; no write until the store is opened again receipt={} error={}",
               receipt.value_or("none"), cause.message());
  return std::unexpected(errors::PosError{errors::kinds::MayHaveBeenKept{cause.serialize(), std::move(receipt)}});
}

errors::PosError Database::judged(errors::PosError failure) {
  const auto* claim = failure.get<errors::kinds::Database>();
  if (claim == nullptr || claim->unproven_file.empty() || state_->standby ||
      !same_file(claim->unproven_file, state_->path))
    return failure;
  auto finding = second_reading();
  if (!finding) return from_db(std::move(finding.error()));
  if (finding->kind == db::Finding::Kind::unsound) {
    errors::kinds::Database proven = *claim;
    proven.unproven_file.clear();
    return proven;
  }
  db::DbError engine_claim =
      db::DbError::sqlite(SQLITE_CORRUPT, SQLITE_CORRUPT, claim->detail, 0, claim->unproven_file);
  return from_db(db::judge_claim(std::move(engine_claim), *finding, state_->path));
}

db::DbError Database::judged_claim(db::DbError claim) {
  if (!db::claims_of_file(claim) || state_->standby) return claim;
  auto finding = second_reading();
  if (!finding) return std::move(finding.error());
  return db::judge_claim(std::move(claim), *finding, state_->path);
}

std::expected<db::Finding, db::DbError> Database::second_reading() {
  auto locked = state_->reading_mutex.lock();
  if (!locked) return std::unexpected(db::DbError::access("a database lock was poisoned by a crash"));
  // Taken before the reading: a store that changes while it is read is read again at the next claim.
  const std::optional<StoreMarks> marks = store_marks(state_->path);
  if (marks && state_->judged && state_->judged->marks == *marks) return state_->judged->finding;
  auto finding = db::read_file(state_->path, state_->key, db::Reading::live, "PRAGMA quick_check");
  if (!finding) {
    SPDLOG_WARN("a second reading of the store could not judge it error={}", finding.error().message());
    return finding;
  }
  constexpr std::size_t kShown = 300;  // a check's answer lists up to a hundred rows
  SPDLOG_WARN("a second reading of the store found it {} detail={}",
              finding->kind == db::Finding::Kind::sound ? "sound" : "unsound", finding->detail.substr(0, kShown));
  if (marks) state_->judged = State::Judged{*marks, *finding};
  return finding;
}

namespace detail {

std::expected<void, errors::PosError> begin(db::Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(from_db(std::move(r.error())));
  return {};
}

std::expected<void, errors::PosError> commit(db::Connection& conn) {
  if (auto r = db::commit(conn); !r) return std::unexpected(from_db(std::move(r.error())));
  return {};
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
  // One transaction, committed as every write is: a raise whose flush failed may have been kept.
  auto raised = conn.execute_batch("BEGIN DEFERRED");
  if (raised) raised = raise_counters(conn, file_marks);
  if (raised) raised = db::commit(conn);
  if (!raised) {
    detail::rollback_if_open(conn);
    return std::unexpected(store_failure(raised.error()));
  }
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
  std::optional<MarksFileError> failed;
  {
    auto locked = state_->marks_mutex.lock();
    if (!locked || !state_->marks) return;
    if (!passes(*current, state_->marks->marks)) return;
    const CounterMarks next = highest(*current, state_->marks->marks);
    auto written = state_->marks->slots.write(next);
    if (written) {
      state_->marks->marks = next;
      return;
    }
    failed = std::move(written.error());
  }
  SPDLOG_ERROR("could not save the receipt and sequence high-water marks file={} error={}", failed->file.string(),
               failed->error.message());
  // The commit stands; without its marks, receipt numbers may repeat after a restore.
  if (state_->options.marks_not_saved)
    state_->options.marks_not_saved(errors::file_failure(failed->error, failed->file, state_->options.free_disk_bytes));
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
