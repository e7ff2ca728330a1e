#include "tests/support/failing_disk.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace testing_support {

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t, off_t);
using WriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using OpenCall = int (*)(const char*, int, int);

// Set and cleared on the test's thread, around the engine's calls; flushes may come from any thread.
std::atomic<const FailingDisk::Target*> failing{nullptr};
ReadCall engine_read = nullptr;
WriteCall engine_write = nullptr;
OpenCall engine_open = nullptr;
std::atomic<off_t> calls_let_through{0};  // opens or flushes of the file
std::atomic<int> calls_failed{0};

bool names_target(const FailingDisk::Target& target, int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  return n > 0 && std::string(link, static_cast<std::size_t>(n)) == target.path;
}

// Counts the failure, unless the failures asked for are all done.
bool fails_now(const FailingDisk::Target& target) {
  if (target.times != FailingDisk::kEvery && calls_failed.load() >= target.times) return false;
  ++calls_failed;
  errno = target.error;
  return true;
}

bool hits(int fd, size_t count, off_t offset, FailingDisk::Call call) {
  const FailingDisk::Target* target = failing.load();
  if (target == nullptr || target->call != call || offset + static_cast<off_t>(count) <= target->from) return false;
  return names_target(*target, fd) && fails_now(*target);
}

ssize_t failing_read(int fd, void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::read)) return -1;
  return engine_read(fd, buffer, count, offset);
}

ssize_t failing_write(int fd, const void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::write)) return -1;
  return engine_write(fd, buffer, count, offset);
}

int failing_open(const char* path, int flags, int mode) {
  const FailingDisk::Target* target = failing.load();
  if (target != nullptr && target->call == FailingDisk::Call::open && target->path == path &&
      calls_let_through++ >= target->from && fails_now(*target))
    return -1;
  return engine_open(path, flags, mode);
}

bool flush_fails(int fd) {
  const FailingDisk::Target* target = failing.load();
  return target != nullptr && target->call == FailingDisk::Call::flush && names_target(*target, fd) &&
         calls_let_through++ >= target->from && fails_now(*target);
}

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from, int times)
    : target_{std::filesystem::weakly_canonical(file).string(), call, error, from, times} {
  EXPECT_EQ(failing.load(), nullptr) << "one failing disk at a time";
  sqlite3_vfs* vfs = unix_vfs();
  engine_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "pread"));
  engine_write = reinterpret_cast<WriteCall>(vfs->xGetSystemCall(vfs, "pwrite"));
  engine_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  calls_let_through = 0;
  calls_failed = 0;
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

int FailingDisk::failed() const { return calls_failed.load(); }

}  // namespace testing_support

// The engine flushes with fsync (its fdatasync is fsync here), and so do the till's own file helpers: these
// take the place of the C library's for the whole test program, and go to the kernel when no flush is to fail.
extern "C" int fsync(int fd) {
  if (testing_support::flush_fails(fd)) return -1;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  if (testing_support::flush_fails(fd)) return -1;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
