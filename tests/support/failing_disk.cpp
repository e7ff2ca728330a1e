#include "tests/support/failing_disk.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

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
std::mutex counts_mutex;  // guards the counts below, which flushes of other threads move too
int opens_seen = 0;       // of the failing file
int flushes_seen = 0;     // of the failing file
int through_fd = -1;      // the descriptor of the open Target::through_open names
int failed_calls = 0;
int passed_calls = 0;  // of those that would have failed, for Target::let_through

bool names_target(const FailingDisk::Target& target, const std::string& path) {
  if (target.folder) return std::filesystem::path(path).parent_path() == target.path;
  return path == target.path;
}

bool names_target(const FailingDisk::Target& target, int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  return n > 0 && names_target(target, std::string(link, static_cast<std::size_t>(n)));
}

// With counts_mutex held: whether a call that would fail does, counting it.
bool fails_now(const FailingDisk::Target& target) {
  if (target.times == FailingDisk::Times::once && failed_calls > 0) return false;
  if (passed_calls < target.let_through) {
    ++passed_calls;
    return false;
  }
  ++failed_calls;
  return true;
}

bool hits(int fd, size_t count, off_t offset, FailingDisk::Call call) {
  const FailingDisk::Target* target = failing.load();
  if (target == nullptr || target->call != call || offset + static_cast<off_t>(count) <= target->from) return false;
  if (target->through_open != 0 && fd != through_fd) return false;
  if (!names_target(*target, fd)) return false;
  std::lock_guard lock(counts_mutex);
  return fails_now(*target);
}

// -1 with the target's error, or no bytes and no error.
ssize_t fail() {
  const int error = failing.load()->error;
  errno = error;
  return error == FailingDisk::kNoBytes ? 0 : -1;
}

ssize_t failing_read(int fd, void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::read)) return fail();
  return engine_read(fd, buffer, count, offset);
}

ssize_t failing_write(int fd, const void* buffer, size_t count, off_t offset) {
  if (!hits(fd, count, offset, FailingDisk::Call::write)) return engine_write(fd, buffer, count, offset);
  if (failing.load()->done) (void)engine_write(fd, buffer, count, offset);
  return fail();
}

int failing_open(const char* path, int flags, int mode) {
  const FailingDisk::Target* target = failing.load();
  if (target == nullptr || !names_target(*target, std::string(path))) return engine_open(path, flags, mode);
  int nth = 0;
  {
    std::lock_guard lock(counts_mutex);
    nth = ++opens_seen;
    if (target->call == FailingDisk::Call::open && nth > target->from && fails_now(*target)) {
      errno = target->error;
      return -1;
    }
  }
  const int fd = engine_open(path, flags, mode);
  if (nth == target->through_open) through_fd = fd;
  return fd;
}

bool flush_fails(int fd) {
  const FailingDisk::Target* target = failing.load();
  if (target == nullptr || target->call != FailingDisk::Call::flush || !names_target(*target, fd)) return false;
  std::lock_guard lock(counts_mutex);
  if (++flushes_seen <= target->from || !fails_now(*target)) return false;
  errno = target->error;
  return true;
}

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from, Times times)
    : target_{std::filesystem::weakly_canonical(file).string(), call, error, from, times,
              std::filesystem::is_directory(file)} {
  EXPECT_EQ(failing.load(), nullptr) << "one failing disk at a time";
  EXPECT_TRUE(error != kNoBytes || call == Call::read || call == Call::write)
      << "an open or a flush answers success or an error";
  sqlite3_vfs* vfs = unix_vfs();
  engine_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "pread"));
  engine_write = reinterpret_cast<WriteCall>(vfs->xGetSystemCall(vfs, "pwrite"));
  engine_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  {
    std::lock_guard lock(counts_mutex);
    opens_seen = 0;
    flushes_seen = 0;
    through_fd = -1;
    failed_calls = 0;
    passed_calls = 0;
  }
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

void FailingDisk::only_through_open(int nth) { target_.through_open = nth; }

void FailingDisk::let_through(int calls) { target_.let_through = calls; }

void FailingDisk::done_then_failed() { target_.done = true; }

int FailingDisk::failed() const {
  std::lock_guard lock(counts_mutex);
  return failed_calls;
}

int FailingDisk::passed() const {
  std::lock_guard lock(counts_mutex);
  return passed_calls;
}


}  // namespace testing_support

// The engine flushes with fsync (its fdatasync is fsync here), and so do the till's own file helpers: these
// take the place of the C library's for the whole test program, and go to the kernel when no flush is to fail.
// Weak, so that a program with flushes of its own to fail (the store sweep's) keeps those.
extern "C" __attribute__((weak)) int fsync(int fd) {
  if (testing_support::flush_fails(fd)) return -1;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" __attribute__((weak)) int fdatasync(int fd) {
  if (testing_support::flush_fails(fd)) return -1;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
