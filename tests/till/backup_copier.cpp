// A process that copies a till's database as the timed backup does and stops dead at a chosen point of the
// copy, for a test to kill it there.
//
//   vorlek_backup_copier backup <live db> <backups folder> <time ms> <point>
//   vorlek_backup_copier vacuum-into <live db> <copy path> <point>
//
// "backup" runs the backup on a connection of its own; "vacuum-into" only copies into the given name, as
// earlier versions did. A <point> of n stops at the n-th progress call; for "vacuum-into" also
// "write-<n>", before the n-th write to the copy's file, and "commit", where SQLite deletes the copy's
// journal: every page is written and flushed, and the copy is whole. There it writes "k" to stdout and waits to
// be killed; a copy that ends first writes "d" (done), the number of progress calls it took, a space and the
// number of writes to the copy, or "f" (failed).
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/backup.hpp"
#include "tests/support/test_db.hpp"

namespace {

long progress_calls = 0;
long stop_at = 0;
long copy_writes = 0;
long stop_at_write = 0;
bool stop_at_commit = false;
std::string copy_name;  // "/" + the copy's file name

void answer(char c) { (void)!::write(STDOUT_FILENO, &c, 1); }

[[noreturn]] void hold() {
  answer('k');
  for (;;) ::pause();
}

bool keep_going() {
  if (++progress_calls == stop_at) hold();
  return true;
}

int on_progress(void*) { return keep_going() ? 0 : 1; }

// The store's file layer, with the copy's writes counted and its journal's deletion watched.
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs watch_vfs;

struct Watched {
  sqlite3_io_methods methods;
  const sqlite3_io_methods* real;
};

std::size_t real_file_size() { return (static_cast<std::size_t>(real_vfs->szOsFile) + 7) & ~std::size_t{7}; }

Watched& watched(sqlite3_file* file) {
  return *reinterpret_cast<Watched*>(reinterpret_cast<char*>(file) + real_file_size());
}

int write_copy(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
  if (++copy_writes == stop_at_write) hold();
  return watched(file).real->xWrite(file, data, n, at);
}

int open_watched(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  if (rc == SQLITE_OK && file->pMethods != nullptr && name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 &&
      std::string_view(name).ends_with(copy_name)) {
    Watched& w = watched(file);
    w.real = file->pMethods;
    w.methods = *file->pMethods;
    w.methods.xWrite = write_copy;
    file->pMethods = &w.methods;
  }
  return rc;
}

int delete_watched(sqlite3_vfs*, const char* name, int sync_dir) {
  if (stop_at_commit && std::string_view(name).ends_with(copy_name + "-journal")) hold();
  return real_vfs->xDelete(real_vfs, name, sync_dir);
}

void watch_copy(const std::filesystem::path& copy) {
  copy_name = "/" + copy.filename().string();
  real_vfs = sqlite3_vfs_find("unix-excl");
  watch_vfs = *real_vfs;
  watch_vfs.zName = "vorlek-copier-watch";
  watch_vfs.pNext = nullptr;
  watch_vfs.szOsFile = static_cast<int>(real_file_size() + sizeof(Watched));
  watch_vfs.xOpen = open_watched;
  watch_vfs.xDelete = delete_watched;
  sqlite3_vfs_register(&watch_vfs, 0);
}

// The store opened through the watched file layer, which the copy's file then takes too.
std::expected<db::Connection, db::DbError> open_watched_store(const char* path, db::DatabaseKey key) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE, watch_vfs.zName);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) return std::unexpected(db::sqlite_error(raw, rc));
  if (auto keyed = db::apply_key(conn, key); !keyed) return std::unexpected(keyed.error());
  return conn;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // Stdout is the test's pipe.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("copier"));
  const std::string_view mode = argv[1];
  if (mode == "vacuum-into") watch_copy(argv[3]);
  const auto key = testing_support::test_key();
  auto conn = mode == "vacuum-into" ? open_watched_store(argv[2], key)
                                    : db::open_connection(argv[2], key, db::Access::backup);
  if (!conn) return 3;
  // A page cache far smaller than the store, as on a shop's till: the copy reaches the disk as it goes.
  if (!conn->execute_batch("PRAGMA cache_size = 16").has_value()) return 3;
  bool ok = false;
  if (mode == "backup" && argc == 6) {
    stop_at = std::atol(argv[5]);
    backup::CopyLimits limits;
    limits.keep_going = keep_going;
    ok = backup::take_backup(argv[3], *conn, key, backup::BackupReason::Timed, std::atoll(argv[4]), limits)
             .has_value();
  } else if (mode == "vacuum-into" && argc == 5) {
    const std::string_view point = argv[4];
    if (point == "commit")
      stop_at_commit = true;
    else if (point.starts_with("write-"))
      stop_at_write = std::atol(argv[4] + 6);
    else
      stop_at = std::atol(argv[4]);
    sqlite3_progress_handler(conn->raw(), 4096, on_progress, nullptr);
    ok = conn->run("VACUUM INTO ?1", std::string(argv[3])).has_value();
  } else {
    return 2;
  }
  answer(ok ? 'd' : 'f');
  if (ok) {
    const std::string counts = std::to_string(progress_calls) + " " + std::to_string(copy_writes);
    (void)!::write(STDOUT_FILENO, counts.data(), counts.size());
  }
  return ok ? 0 : 1;
}
