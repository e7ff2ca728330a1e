#pragma once
// Runs the second program of store_holder.cpp on a store: one that holds it as a till does, for as long as the
// object lives, or one that reads it once through the engine's default files. Needs VORLEK_STORE_HOLDER (see
// vorlek_uses_store_holder in tests/CMakeLists.txt).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/spawned.hpp"

namespace testing_support {

class StoreHolder {
 public:
  // Starts the program and waits for its first answer; `key` in hex, the test key when empty.
  StoreHolder(const std::string& mode, const std::filesystem::path& store, const std::string& key = "") {
    std::vector<std::string> args = {VORLEK_STORE_HOLDER, mode, store.string()};
    if (!key.empty()) args.push_back(key);
    Spawned holder = spawn_with_output(std::move(args));
    pid_ = holder.pid;
    if (pid_ < 0) return;
    // "hold" answers one letter and stays; "probe" answers and ends.
    answer_ = read_output(holder, [&](const std::string& out) { return mode == "hold" && out == "h"; });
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
