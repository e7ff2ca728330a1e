#include "tests/support/failing_disk.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t, off_t);
using WriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using OpenCall = int (*)(const char*, int, int);

const FailingDisk::Target* failing = nullptr;  // set and cleared on the test's thread, around the engine's calls
ReadCall engine_read = nullptr;
WriteCall engine_write = nullptr;
OpenCall engine_open = nullptr;
off_t opens_let_through = 0;

bool hits(int fd, size_t count, off_t offset, FailingDisk::Call call) {
  if (failing == nullptr || failing->call != call || offset + static_cast<off_t>(count) <= failing->from) return false;
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  return n > 0 && std::string(link, static_cast<std::size_t>(n)) == failing->path;
}

ssize_t failing_read(int fd, void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::read)) {
    errno = failing->error;
    return -1;
  }
  return engine_read(fd, buffer, count, offset);
}

ssize_t failing_write(int fd, const void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::write)) {
    errno = failing->error;
    return -1;
  }
  return engine_write(fd, buffer, count, offset);
}

int failing_open(const char* path, int flags, int mode) {
  if (failing != nullptr && failing->call == FailingDisk::Call::open && failing->path == path &&
      opens_let_through++ >= failing->from) {
    errno = failing->error;
    return -1;
  }
  return engine_open(path, flags, mode);
}

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from)
    : target_{std::filesystem::weakly_canonical(file).string(), call, error, from} {
  EXPECT_EQ(failing, nullptr) << "one failing disk at a time";
  sqlite3_vfs* vfs = unix_vfs();
  engine_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "pread"));
  engine_write = reinterpret_cast<WriteCall>(vfs->xGetSystemCall(vfs, "pwrite"));
  engine_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  opens_let_through = 0;
  failing = &target_;
  vfs->xSetSystemCall(vfs, "pread", reinterpret_cast<sqlite3_syscall_ptr>(failing_read));
  vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(failing_write));
  vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(failing_open));
}

FailingDisk::~FailingDisk() {
  sqlite3_vfs* vfs = unix_vfs();
  vfs->xSetSystemCall(vfs, "pread", reinterpret_cast<sqlite3_syscall_ptr>(engine_read));
  vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(engine_write));
  vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(engine_open));
  failing = nullptr;
}

}  // namespace testing_support
