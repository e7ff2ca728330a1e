// A process that copies a till's database as the timed backup does and stops dead at a chosen point of the
// copy, for a test to kill it there.
//
//   vorlek_backup_copier backup <live db> <backups folder> <time ms> <point>
//   vorlek_backup_copier vacuum-into <live db> <copy path> <point>
//
// "backup" runs the backup on a read-only connection of its own; "vacuum-into" only copies into the given
// name, as earlier versions did. At the <point>-th progress call it writes "k" to stdout and waits to be
// killed; a copy that ends first writes "d" (done) and the number of progress calls it took, or "f" (failed).
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "db/backup.hpp"
#include "tests/support/test_db.hpp"

namespace {

long progress_calls = 0;
long stop_at = 0;

void answer(char c) { (void)!::write(STDOUT_FILENO, &c, 1); }

bool keep_going() {
  if (++progress_calls == stop_at) {
    answer('k');
    for (;;) ::pause();
  }
  return true;
}

int on_progress(void*) { return keep_going() ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // Stdout is the test's pipe.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("copier"));
  const std::string_view mode = argv[1];
  const auto key = testing_support::test_key();
  auto conn = db::open_connection(argv[2], key, true);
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
    stop_at = std::atol(argv[4]);
    sqlite3_progress_handler(conn->raw(), 4096, on_progress, nullptr);
    ok = conn->run("VACUUM INTO ?1", std::string(argv[3])).has_value();
  } else {
    return 2;
  }
  answer(ok ? 'd' : 'f');
  if (ok) {
    const std::string calls = std::to_string(progress_calls);
    (void)!::write(STDOUT_FILENO, calls.data(), calls.size());
  }
  return ok ? 0 : 1;
}
