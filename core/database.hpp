#pragma once
// The till core's handle on the device database: one writable connection that every write goes through,
// a pool of reader connections (which refuse every change) that only grows, write transactions followed by the counter-mark save,
// and a cached free-disk check.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/counter_marks.hpp"
#include "core/errors.hpp"
#include "core/host.hpp"
#include "db/connection.hpp"
#include "records/fifo_mutex.hpp"
#include "records/poison_mutex.hpp"

namespace settings {
struct Settings;
}
namespace db {
struct Finding;
}

namespace database {

struct HubTarget;

// The `database` error that every poisoned lock of the handle answers with.
errors::PosError lock_poisoned_error();

// How long a read waits for a pooled reader before it opens one of its own, where the free-disk check takes its
// clock and its figure from, and who is told when the counter marks could not be saved after a commit (the
// commit stands). Tests put in shorter waits and fakes.
struct Options {
  std::chrono::milliseconds reader_wait{5000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_disk_bytes = host::free_disk_bytes;
  std::function<void(const errors::PosError&)> marks_not_saved;
};

class ReaderPool;

// One reader connection lent by the pool (or opened for this read); dropping it gives it back.
class ReaderGuard {
 public:
  ReaderGuard(std::shared_ptr<ReaderPool> pool, db::Connection conn);
  ReaderGuard(ReaderGuard&&) noexcept = default;
  ReaderGuard& operator=(ReaderGuard&&) = delete;
  ReaderGuard(const ReaderGuard&) = delete;
  ~ReaderGuard() { drop(); }

  db::Connection& connection() { return conn_; }
  void drop() noexcept;

 private:
  std::shared_ptr<ReaderPool> pool_;
  db::Connection conn_;
};

// The writable connection, with the writer lock held for as long as this lives.
class WriterGuard {
 public:
  db::Connection& connection() { return *conn_; }

 private:
  friend class Database;
  using Lock = guarded::BasicPoisonMutex<guarded::FifoMutex>;
  WriterGuard(Lock::Guard lock, db::Connection& conn) : lock_(std::move(lock)), conn_(&conn) {}
  Lock::Guard lock_;
  db::Connection* conn_;
};

namespace detail {
std::expected<void, errors::PosError> begin(db::Connection& conn);
// db::commit, as a till error.
std::expected<void, errors::PosError> commit(db::Connection& conn);
void rollback_if_open(db::Connection& conn) noexcept;

template <class R>
inline constexpr bool is_core_result = false;
template <class T>
inline constexpr bool is_core_result<std::expected<T, errors::PosError>> = true;
}  // namespace detail

class Database {
 public:
  // The free-disk floor the till service passes: 200 MiB.
  static constexpr std::uint64_t kDefaultFloorBytes = errors::kinds::kDefaultDiskFloor;

  // Opens the writer on a file that holds a store; the pool stays empty until fill_reader_pool.
  static std::expected<Database, errors::PosError> open(const std::filesystem::path& path, db::DatabaseKey key,
                                                        std::uint64_t floor_bytes, Options options = {});
  // The same while a device is set up: the file is made when missing.
  static std::expected<Database, errors::PosError> create(const std::filesystem::path& path, db::DatabaseKey key,
                                                          std::uint64_t floor_bytes, Options options = {});
  // Two empty, unkeyed in-memory databases (a writer and one pooled reader) so that the core can start and
  // report a database that would not open. Every free-disk check on it fails.
  static std::expected<Database, errors::PosError> open_in_memory(const std::filesystem::path& path,
                                                                  db::DatabaseKey key, Options options = {});

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Opens reader connections until the pool holds 2.
  std::expected<void, errors::PosError> fill_reader_pool();

  std::expected<ReaderGuard, errors::PosError> reader();
  // A pooled reader that is idle now, the one given back last; none when all are lent, without waiting or
  // opening another. Never one of the standby pair of open_in_memory, whose reader holds other data than
  // its writer.
  std::optional<ReaderGuard> idle_reader();
  std::expected<WriterGuard, errors::PosError> lock_writer();

  // Runs the operation on a reader, outside any transaction. Its failure is judged once the reader is let go.
  template <class F>
    requires std::invocable<F&, db::Connection&>
  auto read(F&& operation) -> std::invoke_result_t<F&, db::Connection&> {
    using Result = std::invoke_result_t<F&, db::Connection&>;
    static_assert(detail::is_core_result<Result>, "a read answers std::expected<T, errors::PosError>");
    Result result = [&]() -> Result {
      auto guard = reader();
      if (!guard) return std::unexpected(std::move(guard.error()));
      return std::invoke(operation, guard->connection());
    }();
    if (!result) return std::unexpected(judged(std::move(result.error())));
    return result;
  }

  // Runs the operation inside one deferred write transaction on the writer, then saves the counter marks.
  // An operation that throws leaves the writer lock poisoned. A commit that failed once its frames may have
  // reached the log answers may_have_been_kept (db::commit), and from then on the writer is refused
  // (restart_required): only the next start, replaying the log or not, decides whether it was kept. A failure is
  // judged once the writer is let go.
  template <class F>
    requires std::invocable<F&, db::Connection&>
  auto write(F&& operation) -> std::invoke_result_t<F&, db::Connection&> {
    using Result = std::invoke_result_t<F&, db::Connection&>;
    static_assert(detail::is_core_result<Result>, "a write answers std::expected<T, errors::PosError>");
    Result result = [&]() -> Result {
      auto writer = lock_writer();
      if (!writer) return std::unexpected(std::move(writer.error()));
      db::Connection& conn = writer->connection();
      if (auto begun = detail::begin(conn); !begun) return std::unexpected(std::move(begun.error()));
      auto last_sale = last_sale_row(conn);
      if (!last_sale) return std::unexpected(std::move(last_sale.error()));
      Result done = std::invoke(operation, conn);
      if (!done) {
        detail::rollback_if_open(conn);
        return done;
      }
      // Read inside the transaction, where they already are what it commits, rather than in a read
      // transaction of their own after it.
      const std::optional<CounterMarks> counters = counters_to_mark(conn);
      if (auto committed = commit_write(conn, *last_sale, counters); !committed)
        return std::unexpected(std::move(committed.error()));
      save_counter_marks(counters);
      return done;
    }();
    if (!result) return std::unexpected(judged(std::move(result.error())));
    return result;
  }

  // A failure met on this store's connections. What the engine claimed of the store's pages and no second
  // reading proved yet (kinds::Database::unproven_file) is set against one (db/second_reading.hpp): the finding
  // kept for the store while its files stand as they did when it was made, else a new reading, made with no lock
  // of the store held; the claim stands where it proves it, otherwise the answer is the disk's failure or the
  // reading's. Every other failure as it is. read and write judge their operations' failures; a caller that holds
  // a reader or the writer itself judges after letting it go.
  errors::PosError judged(errors::PosError failure);
  // The same for a store error as the engine gave it: a claim of the store's pages set against the second reading,
  // every other error as it is.
  db::DbError judged_claim(db::DbError claim);

  // disk_full when the data folder's disk has less free space than the floor.
  std::expected<void, errors::PosError> check_disk_space();

  // Raises the database counters to the marks kept in counters.json and its slots, rewrites the file and
  // both slots and keeps the marks.
  std::expected<CounterMarks, errors::PosError> reconcile_counters(const std::filesystem::path& counters_file);
  // After a commit, with the writer held: moves the marks forward in a slot when a counter passed its mark.
  void save_counter_marks(db::Connection& writer);
  // With the writer held: the counters as a commit leaves them, when marks are kept and they can be read.
  std::optional<CounterMarks> counters_to_mark(db::Connection& writer);
  // After the commit that left `counters` (counters_to_mark), as save_counter_marks.
  void save_counter_marks(const std::optional<CounterMarks>& counters);

  // Shared reads on one reader (core/shared_reads.hpp).
  std::expected<::settings::Settings, errors::PosError> settings();
  // The store hub this till should use; none when no address is known. Fails without a device record.
  std::expected<std::optional<HubTarget>, errors::PosError> store_hub();

  // The database key, valid while this handle lives (a restore reopens the file with it).
  db::DatabaseKey key() const;

  // Closes the readers, checkpoints the log into the file and closes the writer; the key is wiped.
  std::expected<void, errors::PosError> close() &&;

 private:
  struct State;
  Database(std::unique_ptr<State> state, std::shared_ptr<ReaderPool> pool);
  static std::expected<Database, errors::PosError> open_as(const std::filesystem::path& path, db::DatabaseKey key,
                                                           std::uint64_t floor_bytes, Options options,
                                                           db::Access access);

  // In a write, before its operation: the row of the newest sale, so that a commit whose outcome is unknown can
  // name the sale it records. None when the store has no sales to read.
  std::expected<std::optional<std::int64_t>, errors::PosError> last_sale_row(db::Connection& writer);
  // COMMIT of a write, judged: see write.
  std::expected<void, errors::PosError> commit_write(db::Connection& writer, std::optional<std::int64_t> last_sale,
                                                     const std::optional<CounterMarks>& counters);
  // The finding of a second reading of the store as its files stand: the kept one, or a new one.
  std::expected<db::Finding, db::DbError> second_reading();

  std::unique_ptr<State> state_;
  std::shared_ptr<ReaderPool> pool_;
};

}  // namespace database
