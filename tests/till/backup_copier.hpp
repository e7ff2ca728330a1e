#pragma once
// Runs the backup copier program (backup_copier.cpp) and kills it where it stopped.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/spawned.hpp"

namespace testing_support {

struct CopierRun {
  char first = '\0';  // 'k' held at its point and killed, 'd' done, 'f' failed, '\0' it wrote nothing
  long progress_calls = 0;  // when done: how many progress calls the whole copy took
  long copy_writes = 0;     // when done, for "vacuum-into": how many writes reached the copy's file
};

inline CopierRun run_backup_copier(const std::vector<std::string>& args) {
  std::vector<std::string> all{VORLEK_BACKUP_COPIER};
  all.insert(all.end(), args.begin(), args.end());
  Spawned copier = spawn_with_output(std::move(all));
  CopierRun run;
  if (copier.pid < 0) return run;
  const std::string out = read_output(copier, [](const std::string& so_far) { return so_far.back() == 'k'; });
  if (out.ends_with('k')) ::kill(copier.pid, SIGKILL);
  int status = 0;
  while (::waitpid(copier.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!out.empty()) {
    run.first = out[0];
    if (out.size() > 1) {
      std::size_t used = 0;
      run.progress_calls = std::stol(out.substr(1), &used);
      if (1 + used < out.size()) run.copy_writes = std::stol(out.substr(1 + used));
    }
  }
  return run;
}

}  // namespace testing_support
