#pragma once
// Starts a program with its standard output on a pipe of the caller's.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

struct Spawned {
  pid_t pid = -1;   // -1 when the program did not start
  int output = -1;  // the pipe's reading end, which the caller closes
};

inline Spawned spawn_with_output(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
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
  if (spawned != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// What the program writes until it ends or `enough` holds for what came so far; the pipe is closed then.
inline std::string read_output(Spawned& program, const std::function<bool(const std::string&)>& enough) {
  std::string out;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(program.output, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.push_back(c);
    if (enough(out)) break;
  }
  ::close(program.output);
  program.output = -1;
  return out;
}

}  // namespace testing_support
