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

const FailingDisk::Target* failing = nullptr;  // set and cleared on the test's thread, around the engine's calls
ReadCall engine_read = nullptr;
WriteCall engine_write = nullptr;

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

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from)
    : target_{std::filesystem::weakly_canonical(file).string(), call, error, from} {
  EXPECT_EQ(failing, nullptr) << "one failing disk at a time";
  sqlite3_vfs* vfs = unix_vfs();
  engine_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "pread"));
  engine_write = reinterpret_cast<WriteCall>(vfs->xGetSystemCall(vfs, "pwrite"));
  failing = &target_;
  vfs->xSetSystemCall(vfs, "pread", reinterpret_cast<sqlite3_syscall_ptr>(failing_read));
  vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(failing_write));
}

FailingDisk::~FailingDisk() {
  sqlite3_vfs* vfs = unix_vfs();
  vfs->xSetSystemCall(vfs, "pread", reinterpret_cast<sqlite3_syscall_ptr>(engine_read));
  vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(engine_write));
  failing = nullptr;
}

}  // namespace testing_support
