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
int opens_seen = 0;  // of the failing file
int through_fd = -1;  // the descriptor of the open Target::through_open names
int failed_calls = 0;
int passed_calls = 0;  // of those that would have failed, for Target::let_through

bool names_target(const std::string& path) {
  if (failing->folder) return std::filesystem::path(path).parent_path() == failing->path;
  return path == failing->path;
}

bool spent() { return failing->times == FailingDisk::Times::once && failed_calls > 0; }

bool hits(int fd, size_t count, off_t offset, FailingDisk::Call call) {
  if (failing == nullptr || failing->call != call || offset + static_cast<off_t>(count) <= failing->from || spent())
    return false;
  if (failing->through_open != 0 && fd != through_fd) return false;
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  if (n <= 0 || !names_target(std::string(link, static_cast<std::size_t>(n)))) return false;
  if (passed_calls < failing->let_through) {
    ++passed_calls;
    return false;
  }
  ++failed_calls;
  return true;
}

// -1 with the target's error, or no bytes and no error.
ssize_t fail() {
  errno = failing->error;
  return failing->error == FailingDisk::kNoBytes ? 0 : -1;
}

ssize_t failing_read(int fd, void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::read)) return fail();
  return engine_read(fd, buffer, count, offset);
}

ssize_t failing_write(int fd, const void* buffer, size_t count, off_t offset) {
  if (hits(fd, count, offset, FailingDisk::Call::write)) return fail();
  return engine_write(fd, buffer, count, offset);
}

int failing_open(const char* path, int flags, int mode) {
  if (failing == nullptr || !names_target(path)) return engine_open(path, flags, mode);
  const int nth = ++opens_seen;
  if (failing->call == FailingDisk::Call::open && nth > failing->from && !spent()) {
    ++failed_calls;
    errno = failing->error;
    return -1;
  }
  const int fd = engine_open(path, flags, mode);
  if (nth == failing->through_open) through_fd = fd;
  return fd;
}

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from, Times times)
    : target_{std::filesystem::weakly_canonical(file).string(), call, error, from, times,
              std::filesystem::is_directory(file)} {
  EXPECT_EQ(failing, nullptr) << "one failing disk at a time";
  EXPECT_TRUE(error != kNoBytes || call != Call::open) << "an open answers a descriptor or an error";
  sqlite3_vfs* vfs = unix_vfs();
  engine_read = reinterpret_cast<ReadCall>(vfs->xGetSystemCall(vfs, "pread"));
  engine_write = reinterpret_cast<WriteCall>(vfs->xGetSystemCall(vfs, "pwrite"));
  engine_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  opens_seen = 0;
  through_fd = -1;
  failed_calls = 0;
  passed_calls = 0;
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

int FailingDisk::failed() const { return failed_calls; }

}  // namespace testing_support
