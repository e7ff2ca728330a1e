#include "db/failed_opens.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace db {

namespace {

using OpenCall = int (*)(const char*, int, int);

OpenCall engine_open = nullptr;  // the engine's own open; set once, before the first connection

// Kept without allocating: the engine calls in from C.
struct Refusal {
  bool kept = false;
  int error = 0;
  char path[PATH_MAX];
};
thread_local Refusal refusal;

int open_keeping_refusals(const char* path, int flags, int mode) {
  const int fd = engine_open(path, flags, mode);
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
  if (fd < 0 && writes && !refusal.kept) {
    const int err = errno;
    refusal.kept = true;
    refusal.error = err;
    std::strncpy(refusal.path, path, sizeof refusal.path - 1);
    refusal.path[sizeof refusal.path - 1] = '\0';
    errno = err;
  }
  return fd;
}

}  // namespace

void keep_failed_opens() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Every unix file layer of the engine makes its system calls through one table.
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    engine_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    if (engine_open == nullptr) return;
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_keeping_refusals));
  });
}

void forget_failed_open() { refusal.kept = false; }

std::optional<FailedOpen> take_failed_open() {
  if (!refusal.kept) return std::nullopt;
  refusal.kept = false;
  return FailedOpen{refusal.path, refusal.error};
}

}  // namespace db
