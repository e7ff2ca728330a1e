#pragma once
// Runs the backup copier program (backup_copier.cpp) and kills it where it stopped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testing_support {

struct CopierRun {
  char first = '\0';  // 'k' held at its point and killed, 'd' done, 'f' failed, '\0' it wrote nothing
  long progress_calls = 0;  // when done: how many progress calls the whole copy took
  long copy_writes = 0;     // when done, for "vacuum-into": how many writes reached the copy's file
};

inline CopierRun run_backup_copier(const std::vector<std::string>& args) {
  std::vector<std::string> all{VORLEK_BACKUP_COPIER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  CopierRun run;
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  std::string out;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.push_back(c);
    if (c == 'k') {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
