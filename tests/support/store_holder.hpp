#pragma once
// Runs the second program of store_holder.cpp on a store: one that holds it as a till does, for as long as the
// object lives, or one that reads it once through the engine's default files. Needs VORLEK_STORE_HOLDER (see
// vorlek_uses_store_holder in tests/CMakeLists.txt).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

class StoreHolder {
 public:
  // Starts the program and waits for its first answer.
  StoreHolder(const std::string& mode, const std::filesystem::path& store) {
    std::vector<std::string> args{VORLEK_STORE_HOLDER, mode, store.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) pid_ = -1;
    // "hold" answers one letter and stays; "probe" answers and ends.
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer_.push_back(c);
      if (mode == "hold" && answer_ == "h") break;
    }
    ::close(fds[0]);
  }
  ~StoreHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StoreHolder(const StoreHolder&) = delete;
  StoreHolder& operator=(const StoreHolder&) = delete;

  // "h" while it holds the store; for "probe" the engine's result code of its read.
  const std::string& answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  std::string answer_;
};

}  // namespace testing_support
