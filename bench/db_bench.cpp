// Opening the store: keying and checking a migrated database, and migrating a new one.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "db/connection.hpp"
#include "db/migrations.hpp"

namespace {

namespace fs = std::filesystem;

// Shared by creating, migrating and reopening, because a store written under one key can't be read
// back with another.
constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct BenchDir {
  fs::path path;
  BenchDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string that outlives the call; the
    // finished name is read back from it.
    std::string t = (fs::temp_directory_path() / "vorlek-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~BenchDir() { fs::remove_all(path); }
};

// Throws on failure instead of returning an error, so a caller that gets past it has a fully
// migrated file.
void migrate(const fs::path& file, const fs::path& backups) {
  auto conn = db::open_connection(file, kKey, db::Access::create);
  if (!conn) throw std::runtime_error(conn.error().message());
  auto report = migrations::run_migrations(*conn, backups, kKey, migrations::migration_list());
  if (!report) throw std::runtime_error(report.error().message());
}

void open_and_check(benchmark::State& state) {
  BenchDir dir;
  // Runs before the loop, so creating and migrating the store stays out of the timing.
  migrate(dir.path / "till.db", dir.path / "backups");
  for (auto _ : state) {
    // Scoped to the iteration, so each pass opens afresh and the connection's teardown is timed
    // too.
    auto conn = db::open_connection(dir.path / "till.db", kKey, db::Access::write);
    if (!conn) {
      state.SkipWithError(conn.error().message().c_str());
      break;
    }
    auto check = db::run_check_pragma(*conn, "PRAGMA quick_check");
    if (!check || !check->sound) {
      state.SkipWithError("quick_check failed");
      break;
    }
  }
}
BENCHMARK(open_and_check)->Name("db.open_and_check")->Unit(benchmark::kMillisecond);

void migrate_empty_to_newest(benchmark::State& state) {
  BenchDir dir;
  // Gives each iteration its own file, till-0.db, then till-1.db; a repeated name would reopen a
  // store that is already migrated.
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = dir.path / ("till-" + std::to_string(n++) + ".db");
    state.ResumeTiming();
    migrate(file, dir.path / "backups");
  }
}
BENCHMARK(migrate_empty_to_newest)->Name("db.migrate_empty_to_newest")->Unit(benchmark::kMillisecond);

}  // namespace
